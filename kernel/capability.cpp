/* Capability checks: every privileged operation asks here, the security
 * modules decide, and a check that succeeds through the current task's own
 * credentials marks the task as having used privilege.  Also capget and
 * capset with their versioned user-space record. */
#include <vemar/capability.h>
#include <vemar/cred.h>
#include <vemar/user_namespace.h>
#include <vemar/security.h>
#include <vemar/sched.h>
#include <vemar/pid.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/fs.h>

extern "C" {
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);
unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n);
}

namespace {

[[noreturn]] void bad_cap(int cap)
{
	pr_crit("capability: capable() called with invalid cap=%u\n", cap);
	BUG();
}

bool ns_capable_common(struct user_namespace *ns, int cap, unsigned int opts)
{
	if (unlikely(!cap_valid(cap)))
		bad_cap(cap);
	if (security_capable(current_cred(), ns, cap, opts) == 0) {
		current->flags |= PF_SUPERPRIV;
		return true;
	}
	return false;
}

bool has_ns_capability_opts(struct task_struct *t, struct user_namespace *ns, int cap, unsigned int opts)
{
	rcu_read_lock();
	int ret = security_capable(__task_cred(t), ns, cap, opts);
	rcu_read_unlock();
	return ret == 0;
}

void warn_legacy_capability_use(void)
{
	static bool warned;
	if (!warned) {
		warned = true;
		pr_info("capability: warning: `%s' uses 32-bit capabilities (legacy support in use)\n",
			current->comm);
	}
}

void warn_deprecated_v2(void)
{
	static bool warned;
	if (!warned) {
		warned = true;
		pr_info("capability: warning: `%s' uses deprecated v2 capabilities in a way that may be insecure\n",
			current->comm);
	}
}

/* Reads and checks the header's version; *entries is the number of data
 * entries it carries.  An unknown version is answered with ours. */
int cap_validate_magic(cap_user_header_t header, unsigned *entries)
{
	u32 version;

	if (__arch_copy_from_user(&version, &header->version, sizeof(version)))
		return -EFAULT;

	switch (version) {
	case CAP_VERSION_1:
		warn_legacy_capability_use();
		*entries = CAP_U32S_1;
		break;
	case CAP_VERSION_2:
		warn_deprecated_v2();
		*entries = CAP_U32S_2;
		break;
	case CAP_VERSION_3:
		*entries = CAP_U32S_3;
		break;
	default:
		version = CAP_VERSION_3;
		if (__arch_copy_to_user(&header->version, &version, sizeof(version)))
			return -EFAULT;
		return -EINVAL;
	}
	return 0;
}

} // namespace

bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_opts(t, ns, cap, CAP_OPT_NONE);
}

bool has_capability(struct task_struct *t, int cap)
{
	return has_ns_capability(t, &init_user_ns, cap);
}

bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_opts(t, ns, cap, CAP_OPT_NOAUDIT);
}

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return has_ns_capability_noaudit(t, &init_user_ns, cap);
}

bool ns_capable(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NONE);
}

bool ns_capable_noaudit(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NOAUDIT);
}

bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_INSETID);
}

bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}

/* Against the credentials that opened the file, not the caller's: a
 * descriptor opened by a privileged process keeps its rights when passed
 * on. */
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap)
{
	if (!cap_valid(cap)) {
		WARN_ONCE(1, "capability: file_ns_capable() called with invalid cap=%u\n", cap);
		return false;
	}
	return security_capable(file->f_cred, ns, cap, CAP_OPT_NONE) == 0;
}

bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns)
{
	bool ret = true;

	rcu_read_lock();
	const struct cred *cred = rcu_dereference(tsk->ptracer_cred);
	if (cred)
		ret = security_capable(cred, ns, CAP_SYS_PTRACE, CAP_OPT_NOAUDIT) == 0;
	rcu_read_unlock();
	return ret;
}

long sys_capget(cap_user_header_t header, cap_user_data_t dataptr)
{
	unsigned entries = 0;
	int ret = cap_validate_magic(header, &entries);
	pid_t pid;

	if (!dataptr) {
		/* A probe for the preferred version. */
		if (ret == 0 || ret == -EINVAL)
			return 0;
		return ret;
	}
	if (ret)
		return ret;

	if (__arch_copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;

	kernel_cap_t effective, inheritable, permitted;
	if (pid && pid != task_pid_vnr(current)) {
		rcu_read_lock();
		struct task_struct *target = find_task_by_vpid(pid);
		ret = target ? security_capget(target, &effective, &inheritable, &permitted) : -ESRCH;
		rcu_read_unlock();
	} else {
		ret = security_capget(current, &effective, &inheritable, &permitted);
	}
	if (ret)
		return ret;

	struct cap_user_data kdata[CAP_U32S_3];
	for (unsigned i = 0; i < CAP_U32S_3; i++) {
		kdata[i].effective = (u32)(effective.val >> (32 * i));
		kdata[i].permitted = (u32)(permitted.val >> (32 * i));
		kdata[i].inheritable = (u32)(inheritable.val >> (32 * i));
	}
	if (__arch_copy_to_user(dataptr, kdata, entries * sizeof(kdata[0])))
		return -EFAULT;
	return 0;
}

long sys_capset(cap_user_header_t header, const cap_user_data_t data)
{
	unsigned entries = 0;
	int ret = cap_validate_magic(header, &entries);
	pid_t pid;

	if (ret)
		return ret;
	if (__arch_copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	/* Only the caller's own sets can be changed. */
	if (pid != 0 && pid != task_pid_vnr(current))
		return -EPERM;

	struct cap_user_data kdata[CAP_U32S_3] = {};
	if (__arch_copy_from_user(kdata, data, entries * sizeof(kdata[0])))
		return -EFAULT;

	kernel_cap_t effective = { kdata[0].effective | ((u64)(kdata[1].effective & 0x1ff) << 32) };
	kernel_cap_t permitted = { kdata[0].permitted | ((u64)(kdata[1].permitted & 0x1ff) << 32) };
	kernel_cap_t inheritable = { kdata[0].inheritable | ((u64)(kdata[1].inheritable & 0x1ff) << 32) };
	static_assert((0x1ffULL << 32 | 0xffffffffULL) == CAP_VALID_MASK);

	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	ret = security_capset(new_cred, current_cred(), &effective, &inheritable, &permitted);
	if (ret < 0) {
		abort_creds(new_cred);
		return ret;
	}
	/* The audit record of the change joins with the audit subsystem. */
	return commit_creds(new_cred);
}
