/* Interim: credential and capability answers for the VFS until the process
 * code provides them (weak, so theirs replace these).  The ids are the
 * effective ones of the running task's credentials when they exist; without
 * credentials every task is the kernel's own, with id 0 and every
 * capability.  There is only the initial user namespace. */
#include "ids_interim.h"
#include <vemar/cred.h>
#include <vemar/sched.h>

__BEGIN_DECLS
const struct cred *current_cred(void) __weak;
bool has_capability_noaudit(struct task_struct *t, int cap) __weak;
__END_DECLS

struct user_namespace {
	int level;
};

__weak struct user_namespace init_user_ns = { 0 };

namespace {
const struct cred *cred_now()
{
	return current_cred ? current_cred() : nullptr;
}
} // namespace

__weak uid_t current_fsuid(void)
{
	const struct cred *c = cred_now();
	return c ? c->euid : 0;
}

__weak gid_t current_fsgid(void)
{
	const struct cred *c = cred_now();
	return c ? c->egid : 0;
}

__weak bool in_group_p(gid_t grp)
{
	return grp == current_fsgid();
}

__weak bool capable(int cap)
{
	if (!has_capability_noaudit)
		return true;
	return has_capability_noaudit(current, cap);
}

__weak bool ns_capable(struct user_namespace *, int cap)
{
	return capable(cap);
}

__weak bool capable_wrt_inode_uidgid(struct user_namespace *, const struct inode *, int cap)
{
	return capable(cap);
}

__weak struct user_namespace *current_user_ns(void)
{
	return &init_user_ns;
}
