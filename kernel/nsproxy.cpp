/* Namespace bundles: shared by clone without namespace flags, built anew
 * when a task creation, unshare or setns changes any namespace, replaced
 * under the task lock and dropped at exit.  A bundle is never changed
 * after publication. */
#include <vemar/nsproxy.h>
#include <vemar/pid_namespace.h>
#include <vemar/utsname.h>
#include <vemar/user_namespace.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/idr.h>
#include <vemar/err.h>
#include <vemar/errno.h>

/* Only the namespace kinds that exist are in the bundle: UTS and pid.  The
 * mount, IPC, network, time and cgroup slots stay empty until their kinds
 * are built, and clone flags that ask for them are refused. */
struct nsproxy init_nsproxy = {
	.count = ATOMIC_INIT(1),
	.uts_ns = &init_uts_ns,
	.ipc_ns = nullptr,
	.mnt_ns = nullptr,
	.pid_ns_for_children = &init_pid_ns,
	.net_ns = nullptr,
	.time_ns = nullptr,
	.time_ns_for_children = nullptr,
	.cgroup_ns = nullptr,
};

/* The namespace kinds built here. */
#define CL_NS_BUILT (CL_NEW_UTS_NS | CL_NEW_PID_NS)

namespace {

struct kmem_cache *nsproxy_cachep;

struct nsproxy *create_nsproxy(void)
{
	struct nsproxy *nsproxy = (struct nsproxy *)kmem_cache_zalloc(nsproxy_cachep, GFP_KERNEL);
	if (nsproxy)
		atomic_set(&nsproxy->count, 1);
	return nsproxy;
}

/* Proc inode numbers for namespaces, below which the initial ones sit. */
DEFINE_IDA(ns_inum_ida);
constexpr unsigned int NS_INUM_FIRST = 0xF0000000U;

} // namespace

/* Interim: the proc file system hands out these numbers once it exists. */
int ns_alloc_inum(struct ns_header *ns) __weak;
int ns_alloc_inum(struct ns_header *ns)
{
	int i = ida_alloc_max(&ns_inum_ida, 0xffffffffU - NS_INUM_FIRST, GFP_KERNEL);
	if (i < 0)
		return i;
	ns->inum = NS_INUM_FIRST + (unsigned int)i;
	return 0;
}

void ns_free_inum(struct ns_header *ns) __weak;
void ns_free_inum(struct ns_header *ns)
{
	ida_free(&ns_inum_ida, ns->inum - NS_INUM_FIRST);
}

struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk,
				      struct user_namespace *user_ns, struct fs_struct *new_fs)
{
	struct nsproxy *new_nsp = create_nsproxy();
	int err;

	if (!new_nsp)
		return (struct nsproxy *)ERR_PTR(-ENOMEM);

	/* Kinds not built yet have nothing to copy: refuse rather than give
	 * a task a namespace it did not get. */
	err = -EINVAL;
	if (flags & CL_NS_ALL_BUT_USER & ~CL_NS_BUILT)
		goto out_free;

	new_nsp->uts_ns = copy_utsname(flags, user_ns, tsk->nsproxy->uts_ns);
	if (IS_ERR(new_nsp->uts_ns)) {
		err = (int)PTR_ERR(new_nsp->uts_ns);
		goto out_free;
	}

	new_nsp->pid_ns_for_children = copy_pid_ns(flags, user_ns, tsk->nsproxy->pid_ns_for_children);
	if (IS_ERR(new_nsp->pid_ns_for_children)) {
		err = (int)PTR_ERR(new_nsp->pid_ns_for_children);
		goto out_pid;
	}
	return new_nsp;

out_pid:
	put_uts_ns(new_nsp->uts_ns);
out_free:
	kmem_cache_free(nsproxy_cachep, new_nsp);
	return (struct nsproxy *)ERR_PTR(err);
}

int copy_namespaces(unsigned long flags, struct task_struct *tsk)
{
	struct nsproxy *old_ns = tsk->nsproxy;
	struct user_namespace *user_ns = task_cred_xxx(tsk, user_ns);
	struct nsproxy *new_ns;

	if (likely(!(flags & CL_NS_ALL_BUT_USER)) && old_ns->time_ns_for_children == old_ns->time_ns) {
		get_nsproxy(old_ns);
		return 0;
	}

	if (flags & CL_NS_ALL_BUT_USER) {
		if (!ns_capable(user_ns, CAP_SYS_ADMIN))
			return -EPERM;
	}

	/* Semaphore undo lists cannot be shared across IPC namespaces. */
	if ((flags & (CL_NEW_IPC_NS | CL_SHARE_SYSVSEM)) == (CL_NEW_IPC_NS | CL_SHARE_SYSVSEM))
		return -EINVAL;

	new_ns = create_new_namespaces(flags, tsk, user_ns, nullptr);
	if (IS_ERR(new_ns))
		return (int)PTR_ERR(new_ns);

	/* The time namespace of the child is settled with the time
	 * namespaces' own code. */
	tsk->nsproxy = new_ns;
	return 0;
}

void free_nsproxy(struct nsproxy *ns)
{
	if (ns->uts_ns)
		put_uts_ns(ns->uts_ns);
	if (ns->pid_ns_for_children)
		put_pid_ns(ns->pid_ns_for_children);
	kmem_cache_free(nsproxy_cachep, ns);
}

int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp, struct cred *new_cred,
			       struct fs_struct *new_fs)
{
	if (!(unshare_flags & CL_NS_ALL_BUT_USER))
		return 0;

	struct user_namespace *user_ns = new_cred ? new_cred->user_ns : current_user_ns();
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;

	*new_nsp = create_new_namespaces(unshare_flags, current, user_ns, new_fs);
	if (IS_ERR(*new_nsp))
		return (int)PTR_ERR(*new_nsp);
	return 0;
}

void switch_task_namespaces(struct task_struct *p, struct nsproxy *new_ns)
{
	struct nsproxy *ns;

	task_lock(p);
	ns = p->nsproxy;
	p->nsproxy = new_ns;
	task_unlock(p);

	if (ns)
		put_nsproxy(ns);
}

void exit_task_namespaces(struct task_struct *p)
{
	switch_task_namespaces(p, nullptr);
}

/* setns reaches namespaces through namespace files and pidfds, both
 * descriptors: it arrives with the open-file table.  Until then no
 * descriptor names anything. */
long sys_setns(int fd, int flags)
{
	return -EBADF;
}

void nsproxy_cache_init(void)
{
	nsproxy_cachep = kmem_cache_create("nsproxy", sizeof(struct nsproxy), 8, SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}
