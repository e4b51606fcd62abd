/* UTS namespaces: a new one starts as a copy of its creator's strings,
 * which later change independently in each. */
#include <vemar/utsname.h>
#include <vemar/nsproxy.h>
#include <vemar/user_namespace.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>

DECLARE_RWSEM(uts_sem);

namespace {

struct kmem_cache *uts_ns_cache;

struct uts_namespace *to_uts_ns(struct ns_header *ns)
{
	return container_of(ns, struct uts_namespace, ns);
}

struct uts_namespace *clone_uts_ns(struct user_namespace *user_ns, struct uts_namespace *old_ns)
{
	struct uts_namespace *ns;
	struct ucounts *ucounts;
	int err;

	ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_UTS_NAMESPACES);
	if (!ucounts)
		return (struct uts_namespace *)ERR_PTR(-ENOSPC);

	err = -ENOMEM;
	ns = (struct uts_namespace *)kmem_cache_zalloc(uts_ns_cache, GFP_KERNEL);
	if (!ns)
		goto fail_dec;
	refcount_set(&ns->ns.count, 1);
	ns->ns.stashed = nullptr;

	err = ns_alloc_inum(&ns->ns);
	if (err)
		goto fail_free;
	ns->ucounts = ucounts;
	ns->ns.ops = &utsns_operations;

	/* Never a half-written host name. */
	down_read(&uts_sem);
	memcpy(&ns->name, &old_ns->name, sizeof(ns->name));
	ns->user_ns = get_user_ns(user_ns);
	up_read(&uts_sem);
	return ns;

fail_free:
	kmem_cache_free(uts_ns_cache, ns);
fail_dec:
	dec_ucount(ucounts, UCOUNT_UTS_NAMESPACES);
	return (struct uts_namespace *)ERR_PTR(err);
}

struct ns_header *utsns_get(struct task_struct *task)
{
	struct uts_namespace *ns = nullptr;

	task_lock(task);
	if (task->nsproxy) {
		ns = task->nsproxy->uts_ns;
		get_uts_ns(ns);
	}
	task_unlock(task);
	return ns ? &ns->ns : nullptr;
}

void utsns_put(struct ns_header *ns)
{
	put_uts_ns(to_uts_ns(ns));
}

int utsns_install(struct nsset *nsset, struct ns_header *new_ns)
{
	struct nsproxy *nsproxy = nsset->nsproxy;
	struct uts_namespace *ns = to_uts_ns(new_ns);

	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(nsset->cred->user_ns, CAP_SYS_ADMIN))
		return -EPERM;

	get_uts_ns(ns);
	put_uts_ns(nsproxy->uts_ns);
	nsproxy->uts_ns = ns;
	return 0;
}

struct user_namespace *utsns_owner(struct ns_header *ns)
{
	return to_uts_ns(ns)->user_ns;
}

} // namespace

const struct ns_operations utsns_operations = {
	.name = "uts",
	.real_ns_name = nullptr,
	.type = (int)CL_NEW_UTS_NS,
	.get = utsns_get,
	.put = utsns_put,
	.install = utsns_install,
	.owner = utsns_owner,
	.get_parent = nullptr,
};

struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns)
{
	BUG_ON(!old_ns);
	get_uts_ns(old_ns);
	if (!(flags & CL_NEW_UTS_NS))
		return old_ns;

	struct uts_namespace *new_ns = clone_uts_ns(user_ns, old_ns);
	put_uts_ns(old_ns);
	return new_ns;
}

void free_uts_ns(struct uts_namespace *ns)
{
	dec_ucount(ns->ucounts, UCOUNT_UTS_NAMESPACES);
	put_user_ns(ns->user_ns);
	ns_free_inum(&ns->ns);
	kmem_cache_free(uts_ns_cache, ns);
}

struct new_utsname *utsname(void)
{
	return &current->nsproxy->uts_ns->name;
}

struct new_utsname *init_utsname(void)
{
	return &init_uts_ns.name;
}

void uts_ns_init(void)
{
	uts_ns_cache = kmem_cache_create_usercopy("uts_namespace", sizeof(struct uts_namespace), 0,
						  SLAB_PANIC | SLAB_ACCOUNT, __builtin_offsetof(struct uts_namespace, name),
						  sizeof(struct new_utsname), nullptr);
}
