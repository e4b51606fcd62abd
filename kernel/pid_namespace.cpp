/* Pid namespaces: creation at clone and unshare, the per-level caches of
 * pids that carry one number per level, the counted teardown up the
 * parent chain, the last-pid cursor, and the namespace operations. */
#include <vemar/pid_namespace.h>
#include <vemar/pid.h>
#include <vemar/nsproxy.h>
#include <vemar/user_namespace.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/mutex.h>
#include <vemar/sprintf.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/signal.h>
#include <vemar/exit.h>
#include <vemar/task.h>

struct pid_namespace init_pid_ns = {
	.idr = IDR_INIT_BASE(init_pid_ns.idr, 0),
	.rcu = { nullptr, nullptr },
	.pid_allocated = PIDNS_ADDING,
	.child_reaper = &init_task,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
	.bacct = nullptr,
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.reboot = 0,
	.ns = { .stashed = nullptr, .ops = &pidns_operations, .inum = PROC_PID_INIT_INO, .count = REFCOUNT_INIT(2) },
};

namespace {

struct kmem_cache *pid_ns_cachep;
DEFINE_MUTEX(pid_caches_mutex);
/* Caches for pids of levels 1 to 32, made on first use and kept. */
struct kmem_cache *pid_cache[MAX_PID_NS_LEVEL];

struct kmem_cache *create_pid_cachep(unsigned int level)
{
	struct kmem_cache **pkc = &pid_cache[level - 1];
	struct kmem_cache *kc = READ_ONCE(*pkc);
	if (kc)
		return kc;

	char name[16];
	snprintf(name, sizeof(name), "pid_%u", level + 1);
	unsigned int len = (unsigned int)(sizeof(struct pid) + level * sizeof(struct upid));
	mutex_lock(&pid_caches_mutex);
	/* Another task may have made it meanwhile. */
	if (!*pkc)
		*pkc = kmem_cache_create(name, len, 0, SLAB_HWCACHE_ALIGN | SLAB_ACCOUNT, nullptr);
	mutex_unlock(&pid_caches_mutex);
	return READ_ONCE(*pkc);
}

struct pid_namespace *create_pid_namespace(struct user_namespace *user_ns, struct pid_namespace *parent_pid_ns)
{
	struct pid_namespace *ns;
	unsigned int level = parent_pid_ns->level + 1;
	struct ucounts *ucounts;
	int err;

	if (!in_userns(parent_pid_ns->user_ns, user_ns))
		return (struct pid_namespace *)ERR_PTR(-EINVAL);
	if (level > MAX_PID_NS_LEVEL)
		return (struct pid_namespace *)ERR_PTR(-ENOSPC);
	ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_PID_NAMESPACES);
	if (!ucounts)
		return (struct pid_namespace *)ERR_PTR(-ENOSPC);

	err = -ENOMEM;
	ns = (struct pid_namespace *)kmem_cache_zalloc(pid_ns_cachep, GFP_KERNEL);
	if (!ns)
		goto out_dec;
	idr_init(&ns->idr);

	ns->pid_cachep = create_pid_cachep(level);
	if (!ns->pid_cachep)
		goto out_free_idr;

	err = ns_alloc_inum(&ns->ns);
	if (err)
		goto out_free_idr;
	ns->ns.ops = &pidns_operations;

	refcount_set(&ns->ns.count, 1);
	ns->level = level;
	ns->parent = get_pid_ns(parent_pid_ns);
	ns->user_ns = get_user_ns(user_ns);
	ns->ucounts = ucounts;
	ns->pid_allocated = PIDNS_ADDING;
	return ns;

out_free_idr:
	idr_destroy(&ns->idr);
	kmem_cache_free(pid_ns_cachep, ns);
out_dec:
	dec_ucount(ucounts, UCOUNT_PID_NAMESPACES);
	return (struct pid_namespace *)ERR_PTR(err);
}

void delayed_free_pidns(struct rcu_head *p)
{
	struct pid_namespace *ns = container_of(p, struct pid_namespace, rcu);

	dec_ucount(ns->ucounts, UCOUNT_PID_NAMESPACES);
	put_user_ns(ns->user_ns);
	kmem_cache_free(pid_ns_cachep, ns);
}

void destroy_pid_namespace(struct pid_namespace *ns)
{
	ns_free_inum(&ns->ns);
	idr_destroy(&ns->idr);
	call_rcu(&ns->rcu, delayed_free_pidns);
}

struct pid_namespace *to_pid_ns(struct ns_header *ns)
{
	return container_of(ns, struct pid_namespace, ns);
}

struct ns_header *pidns_get(struct task_struct *task)
{
	struct pid_namespace *ns;

	rcu_read_lock();
	ns = task_active_pid_ns(task);
	if (ns)
		get_pid_ns(ns);
	rcu_read_unlock();
	return ns ? &ns->ns : nullptr;
}

struct ns_header *pidns_for_children_get(struct task_struct *task)
{
	struct pid_namespace *ns = nullptr;

	task_lock(task);
	if (task->nsproxy) {
		ns = task->nsproxy->pid_ns_for_children;
		get_pid_ns(ns);
	}
	task_unlock(task);

	/* A namespace whose first process does not exist yet cannot be
	 * opened.  The reaper is set under the task-list lock at fork. */
	if (ns && !READ_ONCE(ns->child_reaper)) {
		put_pid_ns(ns);
		ns = nullptr;
	}
	return ns ? &ns->ns : nullptr;
}

void pidns_put(struct ns_header *ns)
{
	put_pid_ns(to_pid_ns(ns));
}

int pidns_install(struct nsset *nsset, struct ns_header *ns)
{
	struct nsproxy *nsproxy = nsset->nsproxy;
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *ancestor, *new_ns = to_pid_ns(ns);

	if (!ns_capable(new_ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(nsset->cred->user_ns, CAP_SYS_ADMIN))
		return -EPERM;

	/* Only the caller's own namespace or one below it: the caller's own
	 * pid does not change, so a namespace outside its view would give
	 * children it cannot see. */
	if (new_ns->level < active->level)
		return -EINVAL;
	ancestor = new_ns;
	while (ancestor->level > active->level)
		ancestor = ancestor->parent;
	if (ancestor != active)
		return -EINVAL;

	put_pid_ns(nsproxy->pid_ns_for_children);
	nsproxy->pid_ns_for_children = get_pid_ns(new_ns);
	return 0;
}

struct ns_header *pidns_get_parent(struct ns_header *ns)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *pid_ns, *p;

	pid_ns = p = to_pid_ns(ns)->parent;
	for (;;) {
		if (!p)
			return (struct ns_header *)ERR_PTR(-EPERM);
		if (p == active)
			break;
		p = p->parent;
	}
	return &get_pid_ns(pid_ns)->ns;
}

struct user_namespace *pidns_owner(struct ns_header *ns)
{
	return to_pid_ns(ns)->user_ns;
}

} // namespace

const struct ns_operations pidns_operations = {
	.name = "pid",
	.real_ns_name = nullptr,
	.type = (int)CL_NEW_PID_NS,
	.get = pidns_get,
	.put = pidns_put,
	.install = pidns_install,
	.owner = pidns_owner,
	.get_parent = pidns_get_parent,
};

const struct ns_operations pidns_for_children_operations = {
	.name = "pid_for_children",
	.real_ns_name = "pid",
	.type = (int)CL_NEW_PID_NS,
	.get = pidns_for_children_get,
	.put = pidns_put,
	.install = pidns_install,
	.owner = pidns_owner,
	.get_parent = pidns_get_parent,
};

struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns)
{
	if (!(flags & CL_NEW_PID_NS))
		return get_pid_ns(old_ns);
	if (task_active_pid_ns(current) != old_ns)
		return (struct pid_namespace *)ERR_PTR(-EINVAL);
	return create_pid_namespace(user_ns, old_ns);
}

void put_pid_ns(struct pid_namespace *ns)
{
	struct pid_namespace *parent;

	while (ns != &init_pid_ns) {
		parent = ns->parent;
		if (!refcount_dec_and_test(&ns->ns.count))
			break;
		destroy_pid_namespace(ns);
		ns = parent;
	}
}

int pid_ns_last_pid(struct pid_namespace *ns)
{
	return (int)idr_get_cursor(&ns->idr) - 1;
}

int pid_ns_set_last_pid(struct pid_namespace *ns, int value)
{
	if (!ns_capable(ns->user_ns, CAP_CHECKPOINT_RESTORE) && !ns_capable(ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (value < 0 || value > pid_max)
		return -EINVAL;
	idr_set_cursor(&ns->idr, (unsigned int)value + 1);
	return 0;
}

void pid_namespaces_init(void)
{
	pid_ns_cachep = kmem_cache_create("pid_namespace", sizeof(struct pid_namespace), 8,
					  SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

extern "C" int __init pid_namespaces_initcall(void)
{
	pid_namespaces_init();
	return 0;
}
subsys_initcall(pid_namespaces_initcall);

/* Run by the namespace's reaper as it exits: no more pids, every other
 * process killed and reaped, then wait until only the reaper's own pids
 * are left. */
void zap_pid_ns_processes(struct pid_namespace *pid_ns)
{
	struct task_struct *me = current;
	unsigned int init_pids = thread_group_leader(me) ? 1 : 2;

	disable_pid_allocation(pid_ns);

	/* Exiting children are reaped at once from here on. */
	spin_lock_irq(&me->sighand->siglock);
	me->sighand->action[SIGCHLD - 1].handler = SIG_IGN_HANDLER;
	spin_unlock_irq(&me->sighand->siglock);

	rcu_read_lock();
	read_lock(&tasklist_lock);
	int nr = 2;
	struct pid *pid;
	while ((pid = static_cast<struct pid *>(idr_get_next(&pid_ns->idr, &nr)))) {
		struct task_struct *task = pid_task(pid, PIDTYPE_PID);
		if (task && !__fatal_signal_pending(task))
			group_send_sig_info(SIGKILL, SEND_SIG_PRIV, task, PIDTYPE_MAX);
		nr++;
	}
	read_unlock(&tasklist_lock);
	rcu_read_unlock();

	long rc;
	do {
		clear_thread_flag(TIF_SIGPENDING);
		rc = kernel_wait4(-1, nullptr, __WALL, nullptr);
	} while (rc != -ECHILD);

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if ((READ_ONCE(pid_ns->pid_allocated) & ~PIDNS_ADDING) == init_pids)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);

	if (pid_ns->reboot)
		current->signal->group_exit_code = pid_ns->reboot;
	/* Process accounting is not built: nothing to tell it. */
}

int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd)
{
	if (pid_ns == &init_pid_ns)
		return 0;
	switch ((unsigned int)cmd) {
	case 0x01234567U:	/* restart */
	case 0xa1b2c3d4U:	/* restart with a command */
		pid_ns->reboot = SIGHUP;
		break;
	case 0x4321fedcU:	/* power off */
	case 0xcdef0123U:	/* halt */
		pid_ns->reboot = SIGINT;
		break;
	default:
		return -EINVAL;
	}
	read_lock(&tasklist_lock);
	send_sig(SIGKILL, pid_ns->child_reaper, 1);
	read_unlock(&tasklist_lock);
	do_exit(0);
}
