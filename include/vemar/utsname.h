/* UTS namespaces: the system identification strings uname reports and the
 * host and domain names a namespace may change on its own. */
#pragma once

#include <vemar/types.h>
#include <vemar/ns_common.h>
#include <vemar/rwsem.h>

#define __NEW_UTS_LEN 64

struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};
static_assert(sizeof(struct new_utsname) == 390);

struct user_namespace;
struct ucounts;

struct uts_namespace {
	struct new_utsname name;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct ns_header ns;
};

__BEGIN_DECLS
extern struct uts_namespace init_uts_ns;
extern struct rw_semaphore uts_sem;
extern const struct ns_operations utsns_operations;

void uts_ns_init(void);
struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns);
void free_uts_ns(struct uts_namespace *ns);
/* The current task's strings (its namespace's). */
struct new_utsname *utsname(void);
struct new_utsname *init_utsname(void);
/* Wakes the pollers of /proc/sys/kernel/hostname (3) or domainname (4). */
void uts_proc_notify(int proc);
__END_DECLS

static inline void get_uts_ns(struct uts_namespace *ns)
{
	refcount_inc(&ns->ns.count);
}
static inline void put_uts_ns(struct uts_namespace *ns)
{
	if (refcount_dec_and_test(&ns->ns.count))
		free_uts_ns(ns);
}
