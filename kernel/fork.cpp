// SPDX-License-Identifier: GPL-2.0
/* Task creation: the descriptor and its kernel stack (with the per-CPU
 * cache of freed stacks), the release paths, the thread limit, and
 * copy_process with its per-resource copy steps; the starters kernel_clone,
 * kernel_thread, create_io_thread and fork_idle.
 *
 * Lock order: tasklist_lock (write, interrupts off) outside the caller's
 * siglock. */
#include <vemar/anon_inodes.h>
#include <vemar/uaccess.h>
#include <vemar/task.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/slab.h>
#include <vemar/vmalloc.h>
#include <vemar/percpu.h>
#include <vemar/mm.h>
#include <vemar/mmzone.h>
#include <vemar/vmstat.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/bug.h>
#include <vemar/printk.h>
#include <vemar/random.h>
#include <vemar/rculist.h>
#include <vemar/rcupdate.h>
#include <vemar/ktime.h>
#include <vemar/cpumask.h>
#include <vemar/init.h>
#include <asm/memory.h>
#include <asm/pgtable-prot.h>
#include <asm/irqflags.h>

#include <vemar/cred.h>
#include <vemar/nsproxy.h>
#include <vemar/pid_namespace.h>
#include <vemar/user_namespace.h>
#include <vemar/capability.h>
#include <vemar/mm_space.h>
#include <vemar/fs_struct.h>
#include <vemar/signal.h>
#include <vemar/rseq.h>
#include <vemar/seccomp.h>
#include <vemar/signalfd.h>
#include <vemar/tty.h>
#include "fork_interim.h"
#include <vemar/resource.h>

DEFINE_RWLOCK(tasklist_lock);
int nr_threads;
unsigned long total_forks;
int max_threads;

DEFINE_PER_CPU(long, process_counts);

/* Exec makes a private copy of a shared handler table from this cache. */
struct kmem_cache *sighand_cachep;

namespace {

struct kmem_cache *task_struct_cachep;
struct kmem_cache *signal_cachep;

/* The boot task's handler table. */
struct sighand init_sighand;

struct pid_namespace *task_pid_ns_for_children(struct task_struct *p)
{
	return p->nsproxy->pid_ns_for_children;
}

bool pid_ns_accepts_pids(struct pid *pid)
{
	return READ_ONCE(ns_of_pid(pid)->pid_allocated) & PIDNS_ADDING;
}

bool is_child_reaper(struct pid *pid)
{
	return pid->numbers[pid->level].nr == 1;
}

/* ---- kernel stacks ------------------------------------------------------- */

constexpr int NR_CACHED_STACKS = 2;
struct stack_slots {
	struct vm_struct *slot[NR_CACHED_STACKS];
};
DEFINE_PER_CPU(struct stack_slots, cached_stacks);

constexpr unsigned int STACK_PAGES = THREAD_SIZE / PAGE_SIZE;
static_assert(STACK_PAGES == 4);

int alloc_thread_stack_node(struct task_struct *tsk, int node)
{
	struct stack_slots *slots = raw_cpu_ptr(&cached_stacks);
	for (int i = 0; i < NR_CACHED_STACKS; i++) {
		struct vm_struct *s = __atomic_exchange_n(&slots->slot[i], nullptr, __ATOMIC_ACQ_REL);
		if (!s)
			continue;
		memset((void *)s->addr, 0, THREAD_SIZE);
		tsk->stack_vm_area = s;
		tsk->stack = (void *)s->addr;
		return 0;
	}
	void *stack = __vmalloc_node_range(THREAD_SIZE, THREAD_ALIGN, VMALLOC_START, VMALLOC_END,
					   GFP_KERNEL | __GFP_ZERO, KPROT_RW, 0, node,
					   __builtin_return_address(0));
	if (!stack)
		return -ENOMEM;
	struct vm_struct *vm = find_vm_area(stack);
	tsk->stack_vm_area = vm;
	tsk->stack = stack;
	return 0;
}

void release_task_stack(struct task_struct *tsk)
{
	if (WARN_ON(READ_ONCE(tsk->__state) != TASK_DEAD))
		return;
	account_kernel_stack(tsk->stack, tsk->stack_vm_area, -1);
	free_thread_stack(tsk);
}

/* ---- signal handlers and the thread group -------------------------------- */

void sighand_ctor(void *data)
{
	auto *sighand = static_cast<struct sighand *>(data);
	spin_lock_init(&sighand->siglock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}

int copy_sighand(unsigned long clone_flags, struct task_struct *tsk)
{
	if (clone_flags & CL_SHARE_SIGHAND) {
		__atomic_fetch_add(&current->sighand->count, 1, __ATOMIC_RELAXED);
		return 0;
	}
	auto *sig = static_cast<struct sighand *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	RCU_INIT_POINTER(tsk->sighand, sig);
	if (!sig)
		return -ENOMEM;
	sig->count = 1;
	spin_lock_irq(&current->sighand->siglock);
	memcpy(sig->action, current->sighand->action, sizeof(sig->action));
	spin_unlock_irq(&current->sighand->siglock);
	if (clone_flags & CL_CLEAR_SIGHAND)
		flush_signal_handlers(tsk, 0);
	return 0;
}

int copy_signal(unsigned long clone_flags, struct task_struct *tsk)
{
	if (clone_flags & CL_THREAD)
		return 0;
	auto *sig = static_cast<struct signal_group *>(kmem_cache_zalloc(signal_cachep, GFP_KERNEL));
	tsk->signal = sig;
	if (!sig)
		return -ENOMEM;
	sig->sigcnt = 1;
	sig->live = 1;
	sig->nr_threads = 1;
	INIT_LIST_HEAD(&sig->thread_head);
	list_add_tail_rcu(&tsk->thread_node, &sig->thread_head);
	init_waitqueue_head(&sig->wait_chldexit);
	sig->curr_target = tsk;
	init_sigpending(&sig->shared_pending);
	INIT_LIST_HEAD(&sig->multiprocess);
	INIT_LIST_HEAD(&sig->posix_timers);
	spin_lock(&current->group_leader->alloc_lock);
	memcpy(sig->rlim, current->signal->rlim, sizeof(sig->rlim));
	spin_unlock(&current->group_leader->alloc_lock);
	/* No CPU timer is inherited; the CPU-time limit is. */
	posix_cputimers_group_init(&sig->posix_cputimers, sig->rlim[RLIMIT_CPU].rlim_cur);
	sig->oom_score_adj = current->signal->oom_score_adj;
	sig->oom_score_adj_min = current->signal->oom_score_adj_min;
	mutex_init(&sig->cred_guard_mutex);
	init_rwsem(&sig->exec_update_lock);
	return 0;
}

void free_signal_struct(struct signal_group *sig)
{
	kmem_cache_free(signal_cachep, sig);
}

void put_signal_struct(struct signal_group *sig)
{
	if (__atomic_sub_fetch(&sig->sigcnt, 1, __ATOMIC_ACQ_REL) == 0)
		free_signal_struct(sig);
}

/* ---- the descriptor ------------------------------------------------------ */

struct task_struct *dup_task_struct(struct task_struct *orig, int node)
{
	if (node == NUMA_NO_NODE)
		node = tsk_fork_get_node(orig);
	auto *tsk = static_cast<struct task_struct *>(kmem_cache_alloc_node(task_struct_cachep, GFP_KERNEL, node));
	if (!tsk)
		return nullptr;
	if (alloc_thread_stack_node(tsk, node)) {
		kmem_cache_free(task_struct_cachep, tsk);
		return nullptr;
	}
	void *stack = tsk->stack;
	struct vm_struct *vm = tsk->stack_vm_area;
	/* The whole descriptor, architecture state included. */
	memcpy(tsk, orig, sizeof(*tsk));
	tsk->stack = stack;
	tsk->stack_vm_area = vm;
	tsk->stack_refcount = 1;

	clear_tsk_need_resched(tsk);
	set_task_stack_end_magic(tsk);
	u64 canary;
	get_random_bytes(&canary, sizeof(canary));
	tsk->stack_canary = canary & ~0xffUL;

	if (orig->cpus_ptr == &orig->cpus_mask)
		tsk->cpus_ptr = &tsk->cpus_mask;
	tsk->user_cpus_ptr = nullptr;

	tsk->rcu_users = 2;
	tsk->usage = 1;
	tsk->wake_q.next = nullptr;
	account_kernel_stack(tsk->stack, tsk->stack_vm_area, 1);
	return tsk;
}

void delayed_free_on_failure(struct task_struct *p)
{
	WRITE_ONCE(p->__state, TASK_DEAD);
	put_task_stack(p);
	call_rcu(&p->rcu, __delayed_free_task);
}

} // namespace

/* The RCU user count shares storage with the callback, used once it is 0. */
static_assert(sizeof(((struct task_struct *)nullptr)->rcu) >= sizeof(int));

void account_kernel_stack(void *, void *area, int account)
{
	auto *vm = static_cast<struct vm_struct *>(area);
	if (!vm || !vm->pages)
		return;
	unsigned long flags = local_irq_save();
	for (unsigned int i = 0; i < STACK_PAGES && i < vm->nr_pages; i++)
		__mod_node_page_state(NODE_DATA(page_to_nid(vm->pages[i])), NR_KERNEL_STACK_KB,
				      account * (long)(PAGE_SIZE / 1024));
	local_irq_restore(flags);
}

void free_thread_stack(struct task_struct *tsk)
{
	struct vm_struct *vm = tsk->stack_vm_area;
	struct stack_slots *slots = raw_cpu_ptr(&cached_stacks);
	bool cached = false;
	for (int i = 0; vm && i < NR_CACHED_STACKS && !cached; i++) {
		struct vm_struct *expected = nullptr;
		cached = __atomic_compare_exchange_n(&slots->slot[i], &expected, vm, false, __ATOMIC_ACQ_REL,
						     __ATOMIC_RELAXED);
	}
	if (!cached)
		vfree_atomic(tsk->stack);
	tsk->stack = nullptr;
	tsk->stack_vm_area = nullptr;
}

int free_vm_stack_cache(unsigned int cpu)
{
	struct stack_slots *slots = per_cpu_ptr(&cached_stacks, cpu);
	for (auto &slot : slots->slot) {
		struct vm_struct *vm = __atomic_exchange_n(&slot, nullptr, __ATOMIC_ACQ_REL);
		if (vm)
			vfree((void *)vm->addr);
	}
	return 0;
}

void put_task_stack(struct task_struct *tsk)
{
	if (__atomic_sub_fetch(&tsk->stack_refcount, 1, __ATOMIC_ACQ_REL) == 0)
		release_task_stack(tsk);
}

void free_task(struct task_struct *tsk)
{
	WARN_ON_ONCE(READ_ONCE(tsk->stack_refcount) != 0);
	if (tsk->flags & PF_KTHREAD)
		free_kthread_struct(tsk);
	seccomp_filter_release(tsk);
	kmem_cache_free(task_struct_cachep, tsk);
}

void __put_task_struct(struct task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(READ_ONCE(tsk->usage));
	WARN_ON(tsk == current);
	exit_creds(tsk);
	if (tsk->signal)
		put_signal_struct(tsk->signal);
	free_task(tsk);
}

void __delayed_free_task(struct rcu_head *rhp)
{
	struct task_struct *tsk = container_of(rhp, struct task_struct, rcu);
	free_task(tsk);
}

void __cleanup_sighand(struct sighand *sighand)
{
	if (__atomic_sub_fetch(&sighand->count, 1, __ATOMIC_ACQ_REL) == 0) {
		signalfd_cleanup(sighand);
		kmem_cache_free(sighand_cachep, sighand);
	}
}

/* ---- copy_process -------------------------------------------------------- */

struct task_struct *copy_process(struct pid *pid, int trace, int node, struct clone_request *args)
{
	const u64 clone_flags = args->flags;
	struct fork_signal_record delayed;
	struct task_struct *p;
	int retval;
	int pidfd = -1;
	struct file *pidfile = nullptr;

	if ((clone_flags & (CL_NEW_MNT_NS | CL_SHARE_FS)) == (CL_NEW_MNT_NS | CL_SHARE_FS))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if ((clone_flags & (CL_NEW_USER_NS | CL_SHARE_FS)) == (CL_NEW_USER_NS | CL_SHARE_FS))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if ((clone_flags & CL_THREAD) && !(clone_flags & CL_SHARE_SIGHAND))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if ((clone_flags & CL_SHARE_SIGHAND) && !(clone_flags & CL_SHARE_VM))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if ((clone_flags & CL_SAME_PARENT) && (current->signal->flags & SIGNAL_UNKILLABLE))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if (clone_flags & CL_THREAD) {
		if (clone_flags & (CL_NEW_USER_NS | CL_NEW_PID_NS))
			return (struct task_struct *)ERR_PTR(-EINVAL);
		if (task_pid_ns_for_children(current) != task_active_pid_ns(current))
			return (struct task_struct *)ERR_PTR(-EINVAL);
	}
	if ((clone_flags & CL_PIDFD) && (clone_flags & (CL_DETACHED | CL_THREAD)))
		return (struct task_struct *)ERR_PTR(-EINVAL);

	/* The fence: group-wide signals from here on reach the child. */
	delayed.signal = 0;
	INIT_LIST_HEAD(&delayed.node);
	spin_lock_irq(&current->sighand->siglock);
	if (!(clone_flags & CL_THREAD))
		list_add(&delayed.node, &current->signal->multiprocess);
	spin_unlock_irq(&current->sighand->siglock);
	retval = -ERESTARTNOINTR;
	if (signal_pending(current))
		goto fork_out;

	retval = -ENOMEM;
	p = dup_task_struct(current, node);
	if (!p)
		goto fork_out;
	if (args->io_thread) {
		p->flags |= PF_IO_WORKER;
		p->blocked = ~((1ULL << (SIGKILL - 1)) | (1ULL << (SIGSTOP - 1)));
	}
	p->set_child_tid = (clone_flags & CL_CHILD_SETTID) ? args->child_tid : nullptr;
	p->clear_child_tid = (clone_flags & CL_CHILD_CLEARTID) ? args->child_tid : nullptr;
	p->robust_list = nullptr;
	rseq_fork(p, clone_flags);
	/* The parent's seccomp chain is shared under the handler lock below;
	 * until then the child holds none (a failure has nothing to drop). */
	p->seccomp = {};
	clear_tsk_thread_flag(p, TIF_SECCOMP);

	retval = copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;

	retval = -EAGAIN;
	if (is_ucounts_overlimit(task_ucounts(p), UCOUNT_RLIMIT_NPROC, current->signal->rlim[RLIMIT_NPROC].rlim_cur)) {
		if (p->real_cred->user != &root_user && !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN))
			goto bad_fork_cleanup_count;
	}
	current->flags &= ~PF_NPROC_EXCEEDED;

	retval = -EAGAIN;
	if (READ_ONCE(nr_threads) >= READ_ONCE(max_threads))
		goto bad_fork_cleanup_count;

	p->flags &= ~(PF_IDLE | PF_WQ_WORKER | PF_SUPERPRIV | PF_NO_SETAFFINITY);
	p->flags |= PF_FORKNOEXEC;
	/* The parent's cached resident-set changes belong to the parent's
	 * address space: the copy starts with none, or the child would add
	 * them to its own. */
	memset(&p->rss_stat, 0, sizeof(p->rss_stat));
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	INIT_LIST_HEAD(&p->ptraced);
	INIT_LIST_HEAD(&p->ptrace_entry);
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	/* The copy took the parent's lock words as they were: a waker on
	 * another CPU holding or queued on the parent's pi_lock left them
	 * locked, and the child's would never open. */
	raw_spin_lock_init(&p->pi_lock);
	p->nr_voluntary_switches = p->nr_involuntary_switches = 0;
	p->ioac = {};
	p->timer_slack_ns = current->timer_slack_ns;
	p->default_timer_slack_ns = current->timer_slack_ns;
	p->io_context = nullptr;
	p->exit_state = 0;
	p->exit_code = 0;
	init_sigpending(&p->pending);
	p->real_blocked = 0;
	p->jobctl = 0;
	p->ptrace = 0;
	p->last_siginfo = nullptr;
	posix_cputimers_init(&p->posix_cputimers);

	retval = sched_fork(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_count;

	retval = copy_files(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_count;
	retval = copy_fs(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_files;
	retval = copy_sighand(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_fs;
	retval = copy_signal(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = copy_mm(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_signal;
	retval = copy_namespaces(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_mm;
	retval = copy_io(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_namespaces;
	retval = copy_thread(clone_flags, args->stack, args->stack_size, p, args->tls);
	if (retval)
		goto bad_fork_cleanup_io;
	/* A thread sharing the address space must not share the stack. */
	if ((clone_flags & (CL_SHARE_VM | CL_VFORK)) == CL_SHARE_VM)
		sas_ss_reset(p);

	if (pid != &init_struct_pid) {
		pid = alloc_pid(task_pid_ns_for_children(p), args->set_tid, args->set_tid_size);
		if (IS_ERR(pid)) {
			retval = (int)PTR_ERR(pid);
			goto bad_fork_cleanup_io;
		}
	}

	/* The child's pidfd: reserved and made now, installed only once the
	 * child can no longer fail. */
	if (clone_flags & CL_PIDFD) {
		retval = get_unused_fd_flags(0x80002);
		if (retval < 0)
			goto bad_fork_free_pid;
		pidfd = retval;
		pidfile = anon_inode_getfile("[pidfd]", &pidfd_fops, pid, 0x80002);
		if (IS_ERR(pidfile)) {
			put_unused_fd((unsigned int)pidfd);
			retval = (int)PTR_ERR(pidfile);
			goto bad_fork_free_pid;
		}
		get_pid(pid);
		retval = put_user_u32((u32)pidfd, args->pidfd);
		if (retval)
			goto bad_fork_put_pidfd;
	}

	p->pid = pid_nr(pid);
	if (clone_flags & CL_THREAD) {
		p->group_leader = current->group_leader;
		p->tgid = current->tgid;
	} else {
		p->group_leader = p;
		p->tgid = p->pid;
	}
	p->pdeath_signal = 0;
	p->task_works = nullptr;
	p->splice_pipe = nullptr;
	/* A new group's first thread is on its list already (copy_signal). */
	if (clone_flags & CL_THREAD)
		INIT_LIST_HEAD(&p->thread_node);

	sched_cgroup_fork(p, args);
	p->start_time = ktime_get_ns();
	p->start_boottime = (u64)ktime_get_boottime();

	write_lock_irq(&tasklist_lock);
	if (clone_flags & (CL_SAME_PARENT | CL_THREAD)) {
		p->real_parent = current->real_parent;
		p->parent_exec_id = current->parent_exec_id;
		p->exit_signal = (clone_flags & CL_THREAD) ? -1 : current->group_leader->exit_signal;
	} else {
		p->real_parent = current;
		p->parent_exec_id = current->self_exec_id;
		p->exit_signal = args->exit_signal;
	}
	spin_lock(&current->sighand->siglock);
	copy_seccomp(p);

	if (!pid_ns_accepts_pids(pid)) {
		retval = -ENOMEM;
		goto bad_fork_cancel;
	}
	if (fatal_signal_pending(current)) {
		retval = -EINTR;
		goto bad_fork_cancel;
	}

	for (auto &link : p->pid_links)
		INIT_HLIST_NODE(&link);
	if (pid_nr(pid)) {
		p->parent = p->real_parent;
		p->thread_pid = pid;
		if (p == p->group_leader) {
			p->signal->pids[PIDTYPE_TGID] = pid;
			p->signal->pids[PIDTYPE_PGID] = current->signal->pids[PIDTYPE_PGID];
			p->signal->pids[PIDTYPE_SID] = current->signal->pids[PIDTYPE_SID];
			if (is_child_reaper(pid)) {
				ns_of_pid(pid)->child_reaper = p;
				p->signal->flags |= SIGNAL_UNKILLABLE;
			}
			p->signal->shared_pending.signal = delayed.signal;
			/* The controlling terminal is the new group's too. */
			p->signal->tty = tty_kref_get(static_cast<struct tty_struct *>(current->signal->tty));
			p->signal->has_child_subreaper = p->real_parent->signal->has_child_subreaper ||
							 p->real_parent->signal->is_child_subreaper;
			list_add_tail(&p->sibling, &p->real_parent->children);
			list_add_tail_rcu(&p->tasks, &init_task.tasks);
			attach_pid(p, PIDTYPE_TGID);
			attach_pid(p, PIDTYPE_PGID);
			attach_pid(p, PIDTYPE_SID);
			this_cpu_inc(process_counts);
		} else {
			current->signal->nr_threads++;
			current->signal->live++;
			current->signal->sigcnt++;
			/* A thread born during a group stop stops too. */
			task_join_group_stop(p);
			list_add_tail_rcu(&p->thread_node, &p->signal->thread_head);
		}
		attach_pid(p, PIDTYPE_PID);
		nr_threads++;
	}
	total_forks++;
	list_del_init(&delayed.node);
	spin_unlock(&current->sighand->siglock);
	write_unlock_irq(&tasklist_lock);

	if (pidfile)
		fd_install((unsigned int)pidfd, pidfile);
	sched_post_fork(p);
	return p;

bad_fork_cancel:
	spin_unlock(&current->sighand->siglock);
	write_unlock_irq(&tasklist_lock);
bad_fork_put_pidfd:
	if (pidfile) {
		fput(pidfile);
		put_unused_fd((unsigned int)pidfd);
	}
bad_fork_free_pid:
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_io:
	exit_io_context(p);
bad_fork_cleanup_namespaces:
	exit_task_namespaces(p);
bad_fork_cleanup_mm:
	if (p->mm)
		mmput(p->mm);
bad_fork_cleanup_signal:
	if (!(clone_flags & CL_THREAD))
		free_signal_struct(p->signal);
bad_fork_cleanup_sighand:
	__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
	exit_fs(p);
bad_fork_cleanup_files:
	exit_files(p);
bad_fork_cleanup_count:
	dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
	exit_creds(p);
bad_fork_free:
	delayed_free_on_failure(p);
fork_out:
	spin_lock_irq(&current->sighand->siglock);
	list_del_init(&delayed.node);
	spin_unlock_irq(&current->sighand->siglock);
	return (struct task_struct *)ERR_PTR(retval);
}

/* ---- the starters -------------------------------------------------------- */

pid_t kernel_clone(struct clone_request *args)
{
	u64 clone_flags = args->flags;
	struct completion vfork;
	int trace = 0;

	if ((clone_flags & CL_PIDFD) && (clone_flags & CL_PARENT_SETTID) && args->parent_tid == args->pidfd)
		return -EINVAL;

	struct task_struct *p = copy_process(nullptr, trace, NUMA_NO_NODE, args);
	if (IS_ERR(p))
		return (pid_t)PTR_ERR(p);

	struct pid *pid = get_task_pid(p, PIDTYPE_PID);
	pid_t nr = pid_vnr(pid);
	if (clone_flags & CL_PARENT_SETTID)
		put_user_int(nr, args->parent_tid);
	if (clone_flags & CL_VFORK) {
		p->vfork_done = &vfork;
		init_completion(&vfork);
		get_task_struct(p);
	}
	wake_up_new_task(p);
	if (clone_flags & CL_VFORK) {
		wait_for_completion(&vfork);
		put_task_struct(p);
	}
	put_pid(pid);
	return nr;
}

pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct clone_request args = {};
	args.flags = ((flags & 0xffffffffUL) & ~CL_SIGNAL_MASK) | CL_SHARE_VM | CL_UNTRACED;
	args.exit_signal = (int)(flags & CL_SIGNAL_MASK);
	args.stack = (unsigned long)fn;
	args.stack_size = (unsigned long)arg;
	return kernel_clone(&args);
}

struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node)
{
	struct clone_request args = {};
	args.flags = CL_SHARE_VM | CL_SHARE_FS | CL_SHARE_FILES | CL_SHARE_SIGHAND | CL_THREAD | CL_UNTRACED |
		     CL_SHARE_IO;
	args.stack = (unsigned long)fn;
	args.stack_size = (unsigned long)arg;
	args.io_thread = 1;
	return copy_process(nullptr, 0, node, &args);
}

struct task_struct *fork_idle(int cpu)
{
	struct clone_request args = {};
	args.flags = CL_SHARE_VM;
	struct task_struct *task = copy_process(&init_struct_pid, 0, cpu_to_node(cpu), &args);
	if (!IS_ERR(task)) {
		task->thread_pid = &init_struct_pid;
		if (task->signal != init_task.signal)
			for (auto &pid : task->signal->pids)
				pid = &init_struct_pid;
		init_idle(task, cpu);
	}
	return task;
}

int nr_processes(void)
{
	long total = 0;
	for (unsigned int cpu = cpumask_first(cpu_possible_mask); cpu < nr_cpu_ids;
	     cpu = cpumask_next((int)cpu, cpu_possible_mask))
		total += per_cpu(process_counts, cpu);
	return (int)total;
}

void walk_process_tree(struct task_struct *top, int (*visitor)(struct task_struct *, void *), void *data)
{
	struct task_struct *leader = top->group_leader, *parent = leader;
	read_lock(&tasklist_lock);
	struct list_head *pos = parent->children.next;
	for (;;) {
		if (pos != &parent->children) {
			struct task_struct *child = list_entry(pos, struct task_struct, sibling);
			int res = visitor(child, data);
			if (res < 0)
				break;
			if (res > 0 && !list_empty(&child->children)) {
				parent = child;
				pos = child->children.next;
				continue;
			}
			pos = pos->next;
			continue;
		}
		/* A subtree is done: go on after its root. */
		if (parent == leader)
			break;
		pos = parent->sibling.next;
		parent = parent->real_parent;
	}
	read_unlock(&tasklist_lock);
}

/* ---- boot ---------------------------------------------------------------- */

void fork_init(void)
{
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(struct task_struct), 64,
					       SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	unsigned long pages = totalram_pages();
	u64 threads;
	if (!pages)
		threads = 0;
	else if (64 - __builtin_clzl(pages) + 13 > 64)
		threads = 0x3fffffff;
	else
		threads = (u64)pages * PAGE_SIZE / (THREAD_SIZE * 8);
	if (threads > 0x3fffffff)
		threads = 0x3fffffff;
	if (threads < 20)
		threads = 20;
	max_threads = (int)threads;

	/* The boot task's thread group and handler table. */
	struct task_struct *t = &init_task;
	init_sighand.count = 1;
	spin_lock_init(&init_sighand.siglock);
	init_waitqueue_head(&init_sighand.signalfd_wqh);
	init_signals.sigcnt = 1;
	init_signals.live = 1;
	init_signals.nr_threads = 1;
	INIT_LIST_HEAD(&init_signals.thread_head);
	init_waitqueue_head(&init_signals.wait_chldexit);
	mutex_init(&init_signals.cred_guard_mutex);
	init_rwsem(&init_signals.exec_update_lock);
	init_signals.curr_target = t;
	init_sigpending(&init_signals.shared_pending);
	INIT_LIST_HEAD(&init_signals.multiprocess);
	INIT_LIST_HEAD(&init_signals.posix_timers);
	for (auto &r : init_signals.rlim)
		r.rlim_cur = r.rlim_max = ~0ULL;
	for (auto &pid : init_signals.pids)
		pid = &init_struct_pid;
	init_signals.rlim[RLIMIT_NPROC].rlim_cur = init_signals.rlim[RLIMIT_NPROC].rlim_max = (u64)max_threads / 2;
	init_signals.rlim[RLIMIT_SIGPENDING] = init_signals.rlim[RLIMIT_NPROC];
	for (int i = 0; i < UCOUNT_RLIMIT_FIRST; i++)
		init_user_ns.ucount_max[i] = max_threads / 2;
	for (int i = UCOUNT_RLIMIT_FIRST; i < UCOUNT_COUNTS; i++)
		set_userns_rlimit_max(&init_user_ns, (enum ucount_type)i, ~0UL);
	t->signal = &init_signals;
	t->sighand = &init_sighand;
	INIT_LIST_HEAD(&t->children);
	INIT_LIST_HEAD(&t->sibling);
	INIT_LIST_HEAD(&t->ptraced);
	INIT_LIST_HEAD(&t->ptrace_entry);
	INIT_LIST_HEAD(&t->tasks);
	INIT_LIST_HEAD(&t->thread_node);
	list_add_tail(&t->thread_node, &init_signals.thread_head);
	t->real_parent = t->parent = t->group_leader = t;
	t->thread_pid = &init_struct_pid;
	t->exit_signal = 0;
	t->stack_refcount = 1;
	t->timer_slack_ns = t->default_timer_slack_ns = 50000;
	spin_lock_init(&t->alloc_lock);
}

/* The address-space step of task creation: a caller without one (a kernel
 * thread) makes a child without one; CL_SHARE_VM shares the caller's,
 * otherwise the child gets a copy. */
int copy_mm(unsigned long clone_flags, struct task_struct *tsk)
{
	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nr_voluntary_switches = tsk->nr_involuntary_switches = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;
	vmacache_flush(tsk);

	struct mm_struct *oldmm = current->mm;
	if (!oldmm)
		return 0;
	struct mm_struct *mm = oldmm;
	if (clone_flags & CL_SHARE_VM) {
		mmget(oldmm);
	} else {
		mm = dup_mm(tsk, oldmm);
		if (!mm)
			return -ENOMEM;
	}
	tsk->mm = mm;
	tsk->active_mm = mm;
	return 0;
}

void proc_caches_init(void)
{
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand), 0,
					   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_TYPESAFE_BY_RCU | SLAB_ACCOUNT,
					   sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_group), 0,
					  SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	/* "files_cache" comes with the file table. */
	mm_caches_init();
	nsproxy_cache_init();
	mmap_init();
}
