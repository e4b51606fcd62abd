/* Credential records: the prepare, edit and commit protocol, overrides,
 * the fork and exit copies, and the boot task's record.  A published
 * record is never written again (except its count and the non-RCU flag),
 * so readers need no lock; the task itself is the only one that changes
 * its two pointers. */
#include <vemar/cred.h>
#include <vemar/user_namespace.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/panic.h>
#include <vemar/errno.h>
#include <vemar/clone_flags.h>
#include <vemar/security.h>

struct mm_struct;

__BEGIN_DECLS
/* The address space's dump mode and the system's set-id dump policy belong
 * to program execution; until it exists no user address space can dump. */
void set_dumpable(struct mm_struct *mm, int value) __weak;
int get_suid_dumpable(void) __weak;
/* Process-event notifications (the process-event connector). */
void proc_id_connector(struct task_struct *task, int which_id) __weak;
__END_DECLS

#define PROC_EVENT_UID 0x00000004
#define PROC_EVENT_GID 0x00000040

struct group_info init_groups = { .usage = ATOMIC_INIT(2), .ngroups = 0 };

struct cred init_cred = {
	.usage = ATOMIC_INIT(4),
	.uid = GLOBAL_ROOT_UID,
	.gid = GLOBAL_ROOT_GID,
	.suid = GLOBAL_ROOT_UID,
	.sgid = GLOBAL_ROOT_GID,
	.euid = GLOBAL_ROOT_UID,
	.egid = GLOBAL_ROOT_GID,
	.fsuid = GLOBAL_ROOT_UID,
	.fsgid = GLOBAL_ROOT_GID,
	.securebits = 0,
	.cap_inheritable = CAP_EMPTY_SET,
	.cap_permitted = CAP_FULL_SET,
	.cap_effective = CAP_FULL_SET,
	.cap_bset = CAP_FULL_SET,
	.cap_ambient = CAP_EMPTY_SET,
	.jit_keyring = 0,
	.session_keyring = nullptr,
	.process_keyring = nullptr,
	.thread_keyring = nullptr,
	.request_key_auth = nullptr,
	.security = nullptr,
	.user = &root_user,
	.user_ns = &init_user_ns,
	.ucounts = &init_ucounts,
	.group_info = &init_groups,
	.non_rcu = 0,
};

namespace {

struct kmem_cache *cred_jar;

struct cred *cred_alloc(gfp_t gfp)
{
	return (struct cred *)kmem_cache_alloc(cred_jar, gfp);
}

void put_cred_rcu(struct rcu_head *rcu)
{
	struct cred *cred = container_of(rcu, struct cred, rcu);

	if (atomic_read(&cred->usage) != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %d\n", cred, atomic_read(&cred->usage));

	security_cred_free(cred);
	key_put(cred->session_keyring);
	key_put(cred->process_keyring);
	key_put(cred->thread_keyring);
	key_put(cred->request_key_auth);
	if (cred->group_info)
		put_group_info(cred->group_info);
	free_uid(cred->user);
	if (cred->ucounts)
		put_ucounts(cred->ucounts);
	put_user_ns(cred->user_ns);
	kmem_cache_free(cred_jar, cred);
}

/* Takes the references a copy of a record holds besides the ucounts. */
void get_copy_refs(struct cred *c)
{
	if (c->group_info)
		get_group_info(c->group_info);
	if (c->user)
		get_uid(c->user);
	get_user_ns(c->user_ns);
	key_get(c->session_keyring);
	key_get(c->process_keyring);
	key_get(c->thread_keyring);
	key_get(c->request_key_auth);
}

/* Whether set is within the old one, across user namespaces: a set in a
 * namespace the old owner created below the old one counts as contained. */
bool cred_cap_issubset(const struct cred *set, const struct cred *subset)
{
	const struct user_namespace *set_ns = set->user_ns;
	const struct user_namespace *subset_ns = subset->user_ns;

	if (set_ns == subset_ns)
		return cap_issubset(subset->cap_permitted, set->cap_permitted);

	for (; subset_ns != &init_user_ns; subset_ns = subset_ns->parent) {
		if (subset_ns->parent == set_ns && uid_eq(subset_ns->owner, set->euid))
			return true;
	}
	return false;
}

} // namespace

void cred_init(void)
{
	cred_jar = kmem_cache_create("cred_jar", sizeof(struct cred), 0,
				     SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

const struct cred *current_cred(void)
{
	return rcu_dereference(current->cred);
}

void __put_cred(struct cred *cred)
{
	BUG_ON(atomic_read(&cred->usage) != 0);
	BUG_ON(cred == current->cred);
	BUG_ON(cred == current->real_cred);

	if (cred->non_rcu)
		put_cred_rcu(&cred->rcu);
	else
		call_rcu(&cred->rcu, put_cred_rcu);
}

const struct cred *get_task_cred(struct task_struct *task)
{
	const struct cred *cred;

	rcu_read_lock();
	do {
		cred = rcu_dereference(task->real_cred);
		BUG_ON(!cred);
	} while (!get_cred_rcu(cred));
	rcu_read_unlock();
	return cred;
}

struct cred *cred_alloc_blank(void)
{
	struct cred *new_cred = (struct cred *)kmem_cache_zalloc(cred_jar, GFP_KERNEL);
	if (!new_cred)
		return nullptr;
	atomic_set(&new_cred->usage, 1);
	if (security_cred_alloc_blank(new_cred, GFP_KERNEL_ACCOUNT) < 0) {
		abort_creds(new_cred);
		return nullptr;
	}
	return new_cred;
}

struct cred *prepare_creds(void)
{
	struct task_struct *task = current;
	const struct cred *old;
	struct cred *new_cred = cred_alloc(GFP_KERNEL);

	if (!new_cred)
		return nullptr;

	old = task->cred;
	memcpy(new_cred, old, sizeof(struct cred));
	new_cred->non_rcu = 0;
	atomic_set(&new_cred->usage, 1);
	get_copy_refs(new_cred);
	new_cred->security = nullptr;

	/* From here abort_creds releases what the copy holds. */
	new_cred->ucounts = get_ucounts(new_cred->ucounts);
	if (!new_cred->ucounts)
		goto error;
	if (security_prepare_creds(new_cred, old, GFP_KERNEL_ACCOUNT) < 0)
		goto error;
	return new_cred;

error:
	abort_creds(new_cred);
	return nullptr;
}

struct cred *prepare_exec_creds(void)
{
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return new_cred;

	key_put(new_cred->thread_keyring);
	new_cred->thread_keyring = nullptr;
	key_put(new_cred->process_keyring);
	new_cred->process_keyring = nullptr;

	new_cred->suid = new_cred->fsuid = new_cred->euid;
	new_cred->sgid = new_cred->fsgid = new_cred->egid;
	return new_cred;
}

struct cred *prepare_kernel_cred(struct task_struct *daemon)
{
	const struct cred *old;
	struct cred *new_cred = cred_alloc(GFP_KERNEL);

	if (!new_cred)
		return nullptr;

	old = daemon ? get_task_cred(daemon) : get_cred(&init_cred);

	*new_cred = *old;
	new_cred->non_rcu = 0;
	atomic_set(&new_cred->usage, 1);
	get_uid(new_cred->user);
	get_user_ns(new_cred->user_ns);
	get_group_info(new_cred->group_info);
	new_cred->jit_keyring = 1;	/* the thread keyring's default */
	new_cred->session_keyring = nullptr;
	new_cred->process_keyring = nullptr;
	new_cred->thread_keyring = nullptr;
	new_cred->request_key_auth = nullptr;
	new_cred->security = nullptr;
	new_cred->ucounts = get_ucounts(new_cred->ucounts);
	if (!new_cred->ucounts)
		goto error;
	if (security_prepare_creds(new_cred, old, GFP_KERNEL_ACCOUNT) < 0)
		goto error;

	put_cred(old);
	return new_cred;

error:
	put_cred(new_cred);
	put_cred(old);
	return nullptr;
}

int commit_creds(struct cred *new_cred)
{
	struct task_struct *task = current;
	const struct cred *old = task->real_cred;

	BUG_ON(task->cred != old);
	BUG_ON(atomic_read(&new_cred->usage) < 1);

	get_cred(new_cred);	/* the second pointer's reference */

	/* A change of identity, or wider permitted capabilities, ends the
	 * right to dump. */
	if (!uid_eq(old->euid, new_cred->euid) || !gid_eq(old->egid, new_cred->egid) ||
	    !uid_eq(old->fsuid, new_cred->fsuid) || !gid_eq(old->fsgid, new_cred->fsgid) ||
	    !cred_cap_issubset(old, new_cred)) {
		if (task->mm && set_dumpable)
			set_dumpable(task->mm, get_suid_dumpable ? get_suid_dumpable() : 0);
		task->pdeath_signal = 0;
		smp_wmb();
	}

	if (!uid_eq(new_cred->fsuid, old->fsuid))
		key_fsuid_changed(new_cred);
	if (!gid_eq(new_cred->fsgid, old->fsgid))
		key_fsgid_changed(new_cred);

	/* The new owner is charged before the old one is released. */
	bool moved = new_cred->user != old->user || new_cred->user_ns != old->user_ns;
	if (moved)
		inc_rlimit_ucounts(new_cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	rcu_assign_pointer(task->real_cred, (const struct cred *)new_cred);
	rcu_assign_pointer(task->cred, (const struct cred *)new_cred);
	if (moved)
		dec_rlimit_ucounts(old->ucounts, UCOUNT_RLIMIT_NPROC, 1);

	if (proc_id_connector) {
		if (!uid_eq(new_cred->uid, old->uid) || !uid_eq(new_cred->euid, old->euid) ||
		    !uid_eq(new_cred->suid, old->suid) || !uid_eq(new_cred->fsuid, old->fsuid))
			proc_id_connector(task, PROC_EVENT_UID);
		if (!gid_eq(new_cred->gid, old->gid) || !gid_eq(new_cred->egid, old->egid) ||
		    !gid_eq(new_cred->sgid, old->sgid) || !gid_eq(new_cred->fsgid, old->fsgid))
			proc_id_connector(task, PROC_EVENT_GID);
	}

	/* The task's two references on the old record. */
	put_cred(old);
	put_cred(old);
	return 0;
}

void abort_creds(struct cred *new_cred)
{
	BUG_ON(atomic_read(&new_cred->usage) < 1);
	put_cred(new_cred);
}

const struct cred *override_creds(const struct cred *new_cred)
{
	const struct cred *old = current->cred;

	get_cred(new_cred);
	rcu_assign_pointer(current->cred, new_cred);
	return old;
}

void revert_creds(const struct cred *old)
{
	const struct cred *override = current->cred;

	rcu_assign_pointer(current->cred, old);
	put_cred(override);
}

int set_cred_ucounts(struct cred *new_cred)
{
	struct ucounts *new_ucounts, *old_ucounts = new_cred->ucounts;

	if (old_ucounts && old_ucounts->ns == new_cred->user_ns && uid_eq(old_ucounts->uid, new_cred->uid))
		return 0;

	new_ucounts = alloc_ucounts(new_cred->user_ns, new_cred->uid);
	if (!new_ucounts)
		return -EAGAIN;
	new_cred->ucounts = new_ucounts;
	put_ucounts(old_ucounts);
	return 0;
}

int copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	struct cred *new_cred;
	int ret;

	p->cached_requested_key = nullptr;

	if ((clone_flags & CL_THREAD) && !p->cred->thread_keyring) {
		p->real_cred = get_cred(p->cred);
		get_cred(p->cred);
		inc_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
		return 0;
	}

	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;

	if (clone_flags & CL_NEW_USER_NS) {
		ret = create_user_ns(new_cred);
		if (ret < 0)
			goto error_put;
		ret = set_cred_ucounts(new_cred);
		if (ret < 0)
			goto error_put;
	}

	if (new_cred->thread_keyring) {
		key_put(new_cred->thread_keyring);
		new_cred->thread_keyring = nullptr;
		if (clone_flags & CL_THREAD)
			install_thread_keyring_to_cred(new_cred);
	}
	if (!(clone_flags & CL_THREAD)) {
		key_put(new_cred->process_keyring);
		new_cred->process_keyring = nullptr;
	}

	p->cred = p->real_cred = get_cred(new_cred);
	inc_rlimit_ucounts(new_cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;

error_put:
	put_cred(new_cred);
	return ret;
}

void exit_creds(struct task_struct *task)
{
	const struct cred *real_cred = task->real_cred, *cred = task->cred;

	task->real_cred = nullptr;
	put_cred(real_cred);
	task->cred = nullptr;
	put_cred(cred);
	key_put(task->cached_requested_key);
	task->cached_requested_key = nullptr;
}

int set_security_override(struct cred *new_cred, u32 secid)
{
	return security_kernel_act_as(new_cred, secid);
}

int set_security_override_from_ctx(struct cred *new_cred, const char *secctx)
{
	u32 secid;
	int ret = security_secctx_to_secid(secctx, strlen(secctx), &secid);
	if (ret < 0)
		return ret;
	return set_security_override(new_cred, secid);
}

int cred_fscmp(const struct cred *a, const struct cred *b)
{
	if (a == b)
		return 0;
	if (uid_lt(a->fsuid, b->fsuid))
		return -1;
	if (uid_gt(a->fsuid, b->fsuid))
		return 1;
	if (gid_lt(a->fsgid, b->fsgid))
		return -1;
	if (gid_gt(a->fsgid, b->fsgid))
		return 1;

	const struct group_info *ga = a->group_info, *gb = b->group_info;
	if (ga == gb)
		return 0;
	if (!ga)
		return -1;
	if (!gb)
		return 1;
	if (ga->ngroups < gb->ngroups)
		return -1;
	if (ga->ngroups > gb->ngroups)
		return 1;
	for (int g = 0; g < ga->ngroups; g++) {
		if (gid_lt(ga->gid[g], gb->gid[g]))
			return -1;
		if (gid_gt(ga->gid[g], gb->gid[g]))
			return 1;
	}
	return 0;
}
