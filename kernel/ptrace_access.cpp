/* Whether the calling task may inspect or attach to another one: its own
 * thread group always; otherwise the chosen credentials of the caller must
 * match every identity of the target, or the caller must hold the tracing
 * capability over the target's user namespace, and a target that is not
 * dumpable by its user needs that capability over its address space's
 * namespace as well. */
#include <vemar/ptrace.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/binfmts.h>
#include <vemar/mm_space.h>
#include <vemar/rcupdate.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/atomic.h>

namespace {
bool may_ptrace_ns(const struct cred *tcred, unsigned int mode)
{
	if (mode & PTRACE_MODE_NOAUDIT)
		return ns_capable_noaudit(tcred->user_ns, CAP_SYS_PTRACE);
	return ns_capable(tcred->user_ns, CAP_SYS_PTRACE);
}
} // namespace

int __ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	const struct cred *cred = current_cred(), *tcred;
	kuid_t caller_uid;
	kgid_t caller_gid;

	if (!(mode & PTRACE_MODE_FSCREDS) == !(mode & PTRACE_MODE_REALCREDS)) {
		pr_warn("denying ptrace access check without PTRACE_MODE_*CREDS\n");
		return -EPERM;
	}
	if (same_thread_group(task, current))
		return 0;
	if (mode & PTRACE_MODE_FSCREDS) {
		caller_uid = cred->fsuid;
		caller_gid = cred->fsgid;
	} else {
		caller_uid = cred->uid;
		caller_gid = cred->gid;
	}
	rcu_read_lock();
	tcred = __task_cred(task);
	bool same = uid_eq(caller_uid, tcred->euid) && uid_eq(caller_uid, tcred->suid) &&
		    uid_eq(caller_uid, tcred->uid) && gid_eq(caller_gid, tcred->egid) &&
		    gid_eq(caller_gid, tcred->sgid) && gid_eq(caller_gid, tcred->gid);
	if (!same && !may_ptrace_ns(tcred, mode)) {
		rcu_read_unlock();
		return -EPERM;
	}
	rcu_read_unlock();
	smp_rmb();
	struct mm_struct *mm = task->mm;
	if (mm && get_dumpable(mm) != SUID_DUMP_USER &&
	    !((mode & PTRACE_MODE_NOAUDIT) ? ns_capable_noaudit(mm->user_ns, CAP_SYS_PTRACE)
					    : ns_capable(mm->user_ns, CAP_SYS_PTRACE)))
		return -EPERM;
	return 0;
}

bool ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	task_lock(task);
	int err = __ptrace_may_access(task, mode);
	task_unlock(task);
	return !err;
}
