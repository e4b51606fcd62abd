/* Process identifiers: number allocation per pid-namespace level (cyclic,
 * with the reserved low range, or a number the caller asks for), the
 * binding of tasks to pids, and the lookups between numbers, pids and
 * tasks.  pidmap_lock, taken with interrupts off, guards every namespace's
 * number allocator and allocation count; the task lists of a pid change
 * only under the task-list lock and are read under RCU. */
#include <vemar/pid.h>
#include <vemar/syscalls.h>
#include <vemar/pid_namespace.h>
#include <vemar/signal_group.h>
#include <vemar/user_namespace.h>
#include <vemar/capability.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/idr.h>
#include <vemar/rculist.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/cpumask.h>

static_assert(PIDTYPE_MAX == sizeof(((struct task_struct *)nullptr)->pid_links) / sizeof(struct hlist_node),
	      "one task link per pid type");

struct pid init_struct_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.lock = __SPIN_LOCK_UNLOCKED(init_struct_pid.lock),
	.tasks = { { &init_task.pid_links[PIDTYPE_PID] },
		   { &init_task.pid_links[PIDTYPE_TGID] },
		   { &init_task.pid_links[PIDTYPE_PGID] },
		   { &init_task.pid_links[PIDTYPE_SID] } },
	.inodes = { nullptr },
	.wait_pidfd = __WAIT_QUEUE_HEAD_INITIALIZER(init_struct_pid.wait_pidfd),
	.rcu = { nullptr, nullptr },
	.numbers = { { 0, &init_pid_ns } },
};

int pid_max = PID_MAX_DEFAULT;
int pid_max_min = RESERVED_PIDS + 1;
int pid_max_max = PID_MAX_LIMIT;

DEFINE_SPINLOCK(pidmap_lock);

namespace {

struct hlist_node *task_pid_link(struct task_struct *task, enum pid_type type)
{
	return &task->pid_links[type];
}

struct pid **task_pid_ptr(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? &task->thread_pid : &task->signal->pids[type];
}

void delayed_put_pid(struct rcu_head *rhp)
{
	struct pid *pid = container_of(rhp, struct pid, rcu);
	put_pid(pid);
}

void __change_pid(struct task_struct *task, enum pid_type type, struct pid *new_pid)
{
	struct pid **pid_ptr = task_pid_ptr(task, type);
	struct pid *pid = *pid_ptr;

	hlist_del_rcu(task_pid_link(task, type));
	*pid_ptr = new_pid;

	if (type == PIDTYPE_PID) {
		WARN_ON_ONCE(pid_has_task(pid, PIDTYPE_PID));
		wake_up_all(&pid->wait_pidfd);
	}

	for (int tmp = PIDTYPE_MAX; --tmp >= 0;)
		if (pid_has_task(pid, (enum pid_type)tmp))
			return;
	free_pid(pid);
}

/* The new node takes the old one's place in its list. */
void hlist_replace_rcu(struct hlist_node *old, struct hlist_node *new_node)
{
	struct hlist_node *next = old->next;

	new_node->next = next;
	WRITE_ONCE(new_node->pprev, old->pprev);
	rcu_assign_pointer(*(struct hlist_node __rcu **)new_node->pprev, new_node);
	if (next)
		WRITE_ONCE(new_node->next->pprev, &new_node->next);
	WRITE_ONCE(old->pprev, (struct hlist_node **)LIST_POISON2);
}

/* Exchanges the two lists' first entries, fixing both back links. */
void hlists_swap_heads_rcu(struct hlist_head *left, struct hlist_head *right)
{
	struct hlist_node *node1 = left->first;
	struct hlist_node *node2 = right->first;

	rcu_assign_pointer(left->first, node2);
	rcu_assign_pointer(right->first, node1);
	WRITE_ONCE(node2->pprev, &left->first);
	WRITE_ONCE(node1->pprev, &right->first);
}

/* Releases the numbers of levels [i + 1, pid->level] reserved so far. */
void release_reserved(struct pid *pid, struct pid_namespace *ns, int i)
{
	spin_lock_irq(&pidmap_lock);
	while (++i <= (int)pid->level) {
		struct upid *upid = pid->numbers + i;
		idr_remove(&upid->ns->idr, (unsigned long)upid->nr);
	}
	/* A namespace whose first fork failed starts again at 1. */
	if (ns->pid_allocated == PIDNS_ADDING)
		idr_set_cursor(&ns->idr, 0);
	spin_unlock_irq(&pidmap_lock);
}

} // namespace

void put_pid(struct pid *pid)
{
	struct pid_namespace *ns;

	if (!pid)
		return;
	ns = pid->numbers[pid->level].ns;
	if (refcount_dec_and_test(&pid->count)) {
		kmem_cache_free(ns->pid_cachep, pid);
		put_pid_ns(ns);
	}
}

void free_pid(struct pid *pid)
{
	unsigned long flags;

	spin_lock_irqsave(&pidmap_lock, flags);
	for (unsigned int i = 0; i <= pid->level; i++) {
		struct upid *upid = pid->numbers + i;
		struct pid_namespace *ns = upid->ns;
		switch (--ns->pid_allocated) {
		case 2:
		case 1:
			/* The reaper may be waiting to be the last task left. */
			if (ns->child_reaper)
				wake_up_process(ns->child_reaper);
			break;
		case PIDNS_ADDING:
			/* The namespace's first fork failed: it is closed for good. */
			WARN_ON(ns->child_reaper);
			ns->pid_allocated = 0;
			break;
		}
		idr_remove(&ns->idr, (unsigned long)upid->nr);
	}
	spin_unlock_irqrestore(&pidmap_lock, flags);

	call_rcu(&pid->rcu, delayed_put_pid);
}

struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size)
{
	struct pid *pid;
	struct pid_namespace *tmp;
	struct upid *upid;
	int i, nr, retval = -ENOMEM;

	if (set_tid_size > ns->level + 1)
		return (struct pid *)ERR_PTR(-EINVAL);

	pid = (struct pid *)kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL);
	if (!pid)
		return (struct pid *)ERR_PTR(retval);

	tmp = ns;
	pid->level = ns->level;

	for (i = (int)ns->level; i >= 0; i--) {
		int tid = 0;

		if (set_tid_size) {
			tid = set_tid[ns->level - (unsigned)i];
			retval = -EINVAL;
			if (tid < 1 || tid >= pid_max)
				goto out_free;
			/* The first process of a namespace is its number 1. */
			if (tid != 1 && !tmp->child_reaper)
				goto out_free;
			retval = -EPERM;
			if (!ns_capable(tmp->user_ns, CAP_CHECKPOINT_RESTORE) && !ns_capable(tmp->user_ns, CAP_SYS_ADMIN))
				goto out_free;
			set_tid_size--;
		}

		idr_preload(GFP_KERNEL);
		spin_lock_irq(&pidmap_lock);
		if (tid) {
			nr = idr_alloc(&tmp->idr, nullptr, tid, tid + 1, GFP_ATOMIC);
			/* The number is taken. */
			if (nr == -ENOSPC)
				nr = -EEXIST;
		} else {
			int pid_min = 1;
			/* Once the cursor has passed the reserved range, wrapping
			 * never hands out its numbers again. */
			if (idr_get_cursor(&tmp->idr) > RESERVED_PIDS)
				pid_min = RESERVED_PIDS;
			nr = idr_alloc_cyclic(&tmp->idr, nullptr, pid_min, pid_max, GFP_ATOMIC);
		}
		spin_unlock_irq(&pidmap_lock);
		idr_preload_end();

		if (nr < 0) {
			retval = (nr == -ENOSPC) ? -EAGAIN : nr;
			goto out_free;
		}

		pid->numbers[i].nr = nr;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}

	get_pid_ns(ns);
	refcount_set(&pid->count, 1);
	spin_lock_init(&pid->lock);
	for (int type = 0; type < PIDTYPE_MAX; ++type)
		INIT_HLIST_HEAD(&pid->tasks[type]);
	init_waitqueue_head(&pid->wait_pidfd);
	INIT_HLIST_HEAD(&pid->inodes);

	upid = pid->numbers + ns->level;
	spin_lock_irq(&pidmap_lock);
	if (!(ns->pid_allocated & PIDNS_ADDING))
		goto out_unlock;
	/* The numbers become visible only now that the pid is complete. */
	for (; upid >= pid->numbers; --upid) {
		idr_replace(&upid->ns->idr, pid, (unsigned long)upid->nr);
		upid->ns->pid_allocated++;
	}
	spin_unlock_irq(&pidmap_lock);
	return pid;

out_unlock:
	spin_unlock_irq(&pidmap_lock);
	put_pid_ns(ns);
	i = -1;
	retval = -ENOMEM;

out_free:
	release_reserved(pid, ns, i);
	kmem_cache_free(ns->pid_cachep, pid);
	return (struct pid *)ERR_PTR(retval);
}

void disable_pid_allocation(struct pid_namespace *ns)
{
	spin_lock_irq(&pidmap_lock);
	ns->pid_allocated &= ~PIDNS_ADDING;
	spin_unlock_irq(&pidmap_lock);
}

struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	return (struct pid *)idr_find(&ns->idr, (unsigned long)nr);
}

struct pid *find_vpid(int nr)
{
	return find_pid_ns(nr, task_active_pid_ns(current));
}

void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = *task_pid_ptr(task, type);
	hlist_add_head_rcu(task_pid_link(task, type), &pid->tasks[type]);
}

void detach_pid(struct task_struct *task, enum pid_type type)
{
	__change_pid(task, type, nullptr);
}

void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	__change_pid(task, type, pid);
	attach_pid(task, type);
}

void exchange_tids(struct task_struct *left, struct task_struct *right)
{
	struct pid *pid1 = left->thread_pid;
	struct pid *pid2 = right->thread_pid;
	struct hlist_head *head1 = &pid1->tasks[PIDTYPE_PID];
	struct hlist_head *head2 = &pid2->tasks[PIDTYPE_PID];

	hlists_swap_heads_rcu(head1, head2);
	rcu_assign_pointer(left->thread_pid, pid2);
	rcu_assign_pointer(right->thread_pid, pid1);
	WRITE_ONCE(left->pid, pid_nr(pid2));
	WRITE_ONCE(right->pid, pid_nr(pid1));
}

void transfer_pid(struct task_struct *old, struct task_struct *new_task, enum pid_type type)
{
	if (type == PIDTYPE_PID)
		new_task->thread_pid = old->thread_pid;
	hlist_replace_rcu(&old->pid_links[type], &new_task->pid_links[type]);
}

struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	struct task_struct *result = nullptr;
	if (pid) {
		struct hlist_node *first = rcu_dereference(pid->tasks[type].first);
		if (first)
			result = (struct task_struct *)((char *)first - __builtin_offsetof(struct task_struct, pid_links) -
							(size_t)type * sizeof(struct hlist_node));
	}
	return result;
}

struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

struct task_struct *find_task_by_vpid(pid_t vnr)
{
	return find_task_by_pid_ns(vnr, task_active_pid_ns(current));
}

struct task_struct *find_get_task_by_vpid(pid_t nr)
{
	rcu_read_lock();
	struct task_struct *task = find_task_by_vpid(nr);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	rcu_read_lock();
	struct pid *pid = get_pid(rcu_dereference(*task_pid_ptr(task, type)));
	rcu_read_unlock();
	return pid;
}

struct task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	rcu_read_lock();
	struct task_struct *result = pid_task(pid, type);
	if (result)
		get_task_struct(result);
	rcu_read_unlock();
	return result;
}

struct pid *find_get_pid(pid_t nr)
{
	rcu_read_lock();
	struct pid *pid = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return pid;
}

pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	pid_t nr = 0;
	if (pid && ns->level <= pid->level) {
		struct upid *upid = &pid->numbers[ns->level];
		if (upid->ns == ns)
			nr = upid->nr;
	}
	return nr;
}

pid_t pid_vnr(struct pid *pid)
{
	return pid_nr_ns(pid, task_active_pid_ns(current));
}

pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	pid_t nr = 0;

	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(current);
	if (ns && (type == PIDTYPE_PID || task->signal))
		nr = pid_nr_ns(rcu_dereference(*task_pid_ptr(task, type)), ns);
	rcu_read_unlock();
	return nr;
}

struct pid_namespace *task_active_pid_ns(struct task_struct *tsk)
{
	return ns_of_pid(rcu_dereference(tsk->thread_pid));
}

/* The null system call, here so that the lookup above is inlined into its
 * handler: the caller's thread-group number in its own namespace. */
SYSCALL_DEFINE0(getpid)
{
	return task_tgid_vnr(current);
}

struct pid *find_ge_pid(int nr, struct pid_namespace *ns)
{
	return (struct pid *)idr_get_next(&ns->idr, &nr);
}

void pid_idr_init(void)
{
	/* Room for a thousand tasks per CPU, within the hard limit. */
	int cpus = (int)num_possible_cpus();
	if (pid_max < PIDS_PER_CPU_DEFAULT * cpus)
		pid_max = PIDS_PER_CPU_DEFAULT * cpus;
	if (pid_max > pid_max_max)
		pid_max = pid_max_max;
	if (pid_max_min < PIDS_PER_CPU_MIN * cpus)
		pid_max_min = PIDS_PER_CPU_MIN * cpus;
	pr_info("pid_max: default: %u minimum: %u\n", pid_max, pid_max_min);

	idr_init(&init_pid_ns.idr);
	init_pid_ns.pid_cachep = kmem_cache_create("pid", sizeof(struct pid), 0,
						   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

long sys_pidfd_open(pid_t upid, unsigned int flags)
{
	if (flags & ~PIDFD_NONBLOCK)
		return -EINVAL;
	if (upid <= 0)
		return -EINVAL;
	struct pid *p = find_get_pid(upid);
	if (!p)
		return -ESRCH;
	int fd = pidfd_create(p, flags);
	put_pid(p);
	return fd;
}

