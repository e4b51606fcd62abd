/* Task credentials: the ids and capabilities a privilege check reads.  The
 * credential code itself belongs to the process subsystem; this is the part
 * library code calls. */
#pragma once

#include <vemar/types.h>

#define CAP_SYSLOG 34

struct task_struct;

struct cred {
	uid_t uid;
	gid_t gid;
	uid_t euid;
	gid_t egid;
};

__BEGIN_DECLS
const struct cred *current_cred(void);
/* Whether the task holds the capability, without writing an audit record. */
bool has_capability_noaudit(struct task_struct *t, int cap);
__END_DECLS
