/* The capability security module: a capability is held in a namespace by
 * credentials of that namespace whose effective set has it, and by the
 * owner of a namespace over everything below it. */
#include <vemar/security.h>
#include <vemar/cred.h>
#include <vemar/user_namespace.h>
#include <vemar/sched.h>
#include <vemar/errno.h>

int cap_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap, unsigned int opts)
{
	struct user_namespace *ns = targ_ns;

	for (;;) {
		if (ns == cred->user_ns)
			return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
		/* Only namespaces below the credentials' own can be owned by them. */
		if (ns->level <= cred->user_ns->level)
			return -EPERM;
		if (ns->parent == cred->user_ns && uid_eq(ns->owner, cred->euid))
			return 0;
		ns = ns->parent;
	}
}

int cap_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted)
{
	rcu_read_lock();
	const struct cred *cred = __task_cred(target);
	*effective = cred->cap_effective;
	*inheritable = cred->cap_inheritable;
	*permitted = cred->cap_permitted;
	rcu_read_unlock();
	return 0;
}

namespace {
/* Whether the caller may change how p is scheduled: p's permitted set is
 * within the caller's, or the caller has the nice capability in p's user
 * namespace. */
int cap_safe_nice(struct task_struct *p)
{
	rcu_read_lock();
	const struct cred *pcred = __task_cred(p);
	bool within = cap_issubset(pcred->cap_permitted, current_cred()->cap_permitted);
	struct user_namespace *ns = pcred->user_ns;
	rcu_read_unlock();
	if (!within && !ns_capable(ns, CAP_SYS_NICE))
		return -EPERM;
	return 0;
}
} // namespace

int cap_task_setscheduler(struct task_struct *p)
{
	return cap_safe_nice(p);
}

int cap_task_setnice(struct task_struct *p, int)
{
	return cap_safe_nice(p);
}

namespace {
/* Without the set-capability privilege, the inheritable set may only grow
 * into what the task already permits. */
bool cap_inh_is_capped(const struct cred *old)
{
	return cap_capable(old, old->user_ns, CAP_SETPCAP, CAP_OPT_NONE) != 0;
}
} // namespace

int cap_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
	       const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	kernel_cap_t inh_limit = { old->cap_inheritable.val | old->cap_permitted.val };
	kernel_cap_t bset_limit = { old->cap_inheritable.val | old->cap_bset.val };

	if (cap_inh_is_capped(old) && !cap_issubset(*inheritable, inh_limit))
		return -EPERM;
	/* Nothing outside the bounding set enters the inheritable one. */
	if (!cap_issubset(*inheritable, bset_limit))
		return -EPERM;
	/* The permitted set never grows. */
	if (!cap_issubset(*permitted, old->cap_permitted))
		return -EPERM;
	/* The effective set stays within the new permitted one. */
	if (!cap_issubset(*effective, *permitted))
		return -EPERM;

	new_cred->cap_effective = *effective;
	new_cred->cap_inheritable = *inheritable;
	new_cred->cap_permitted = *permitted;
	/* Ambient capabilities must stay both permitted and inheritable. */
	new_cred->cap_ambient.val &= permitted->val & inheritable->val;
	return 0;
}

/* The capabilities that follow the file-system user: 0 to 4, 9, 27, 32. */
constexpr u64 CAP_FS_MASK = 0x1fULL | (1ULL << 9) | (1ULL << 27) | (1ULL << 32);

/* Capabilities after an identity change of kind 1, 2 or 4 (single id,
 * real and effective, all three) or 8 (file-system id). */
int cap_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags)
{
	/* Secure bit 2: no fix-ups at all. */
	bool no_fixup = old->securebits & (1U << 2);
	kuid_t root_uid = make_kuid(old->user_ns, 0);
	switch (flags) {
	case 1:
	case 2:
	case 4:
		if (no_fixup)
			break;
		if ((uid_eq(old->uid, root_uid) || uid_eq(old->euid, root_uid) || uid_eq(old->suid, root_uid)) &&
		    !uid_eq(new_cred->uid, root_uid) && !uid_eq(new_cred->euid, root_uid) &&
		    !uid_eq(new_cred->suid, root_uid)) {
			/* Leaving root altogether; secure bit 4 keeps them. */
			if (!(old->securebits & (1U << 4))) {
				new_cred->cap_permitted = CAP_EMPTY_SET;
				new_cred->cap_effective = CAP_EMPTY_SET;
			}
			new_cred->cap_ambient = CAP_EMPTY_SET;
		}
		if (uid_eq(old->euid, root_uid) && !uid_eq(new_cred->euid, root_uid))
			new_cred->cap_effective = CAP_EMPTY_SET;
		if (!uid_eq(old->euid, root_uid) && uid_eq(new_cred->euid, root_uid))
			new_cred->cap_effective = new_cred->cap_permitted;
		break;
	case 8:
		if (no_fixup)
			break;
		if (uid_eq(old->fsuid, root_uid) && !uid_eq(new_cred->fsuid, root_uid))
			new_cred->cap_effective.val &= ~CAP_FS_MASK;
		if (!uid_eq(old->fsuid, root_uid) && uid_eq(new_cred->fsuid, root_uid))
			new_cred->cap_effective.val |= new_cred->cap_permitted.val & CAP_FS_MASK;
		break;
	default:
		return -EINVAL;
	}
	return 0;
}
