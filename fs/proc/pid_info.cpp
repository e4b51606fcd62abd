/* Process information files of the process directories: "limits",
 * "personality", "schedstat", "wchan", "io", "syscall", "stack" and
 * "oom_score" (single-show files), a thread's "children"; "comm", the
 * process name that a thread of the same group may also rename, and the
 * out-of-memory adjustments "oom_adj" and "oom_score_adj". */
#include "internal.h"
#include <vemar/seq_file.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/signal_group.h>
#include <vemar/resource.h>
#include <vemar/ptrace.h>
#include <vemar/rwsem.h>
#include <vemar/kallsyms.h>
#include <vemar/binfmts.h>
#include <vemar/string.h>
#include <vemar/fs.h>
#include <vemar/oom.h>
#include <vemar/mm.h>
#include <vemar/mm_space.h>
#include <vemar/mutex.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/kstrtox.h>
#include <vemar/sprintf.h>
#include <vemar/printk.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>
#include <vemar/pid_namespace.h>
#include <vemar/proc_pid_render.h>
#include <vemar/task.h>
#include <vemar/stacktrace.h>
#include <vemar/file.h>
#include <vemar/syscall_info.h>
#include <vemar/posix-timers.h>
#include <vemar/err.h>

extern "C" unsigned long get_wchan(struct task_struct *p);

namespace {
struct limit_name {
	const char *name;
	const char *unit;
};

constexpr limit_name lnames[RLIM_NLIMITS] = {
	{ "Max cpu time", "seconds" },	     { "Max file size", "bytes" },	{ "Max data size", "bytes" },
	{ "Max stack size", "bytes" },	     { "Max core file size", "bytes" }, { "Max resident set", "bytes" },
	{ "Max processes", "processes" },    { "Max open files", "files" },	{ "Max locked memory", "bytes" },
	{ "Max address space", "bytes" },    { "Max file locks", "locks" },	{ "Max pending signals", "signals" },
	{ "Max msgqueue size", "bytes" },    { "Max nice priority", nullptr },	{ "Max realtime priority", nullptr },
	{ "Max realtime timeout", "us" },
};

/* The exec-update lock for reading, then attach rights: the image read is
 * the one the rights were checked against. */
int exec_update_guard(struct task_struct *task)
{
	int err = down_read_killable(&task->signal->exec_update_lock);
	if (err)
		return err;
	if (!ptrace_may_access(task, PTRACE_MODE_ATTACH_FSCREDS)) {
		up_read(&task->signal->exec_update_lock);
		return -EPERM;
	}
	return 0;
}

int comm_show(struct seq_file *m, void *)
{
	struct inode *inode = (struct inode *)m->private_data;
	struct task_struct *p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	proc_task_name(m, p, false);
	seq_putc(m, '\n');
	put_task_struct(p);
	return 0;
}

int comm_open(struct inode *inode, struct file *filp) { return single_open(filp, comm_show, inode); }

long comm_write(struct file *file, const char *buf, size_t count, loff_t *)
{
	char buffer[TASK_COMM_LEN] = {};
	size_t n = count < sizeof(buffer) - 1 ? count : sizeof(buffer) - 1;
	if (!proc_copy_in(buffer, buf, n))
		return -EFAULT;
	struct task_struct *p = get_proc_task(file_inode(file));
	if (!p)
		return -ESRCH;
	long ret = (long)count;
	if (same_thread_group(current, p))
		__set_task_comm(p, buffer, false);
	else
		ret = -EINVAL;
	put_task_struct(p);
	return ret;
}

long comm_read(struct file *file, char *buf, size_t size, loff_t *ppos)
{
	return proc_pid_seq_read(file, buf, size, ppos);
}
} // namespace

int proc_pid_limits(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	struct rlimit64 rlim[RLIM_NLIMITS];
	unsigned long flags;
	if (!__lock_task_sighand(task, &flags))
		return 0;
	memcpy(rlim, task->signal->rlim, sizeof(rlim));
	unlock_task_sighand(task, &flags);

	seq_printf(m, "%-25s %-20s %-20s %-10s\n", "Limit", "Soft Limit", "Hard Limit", "Units");
	for (int i = 0; i < RLIM_NLIMITS; i++) {
		if (rlim[i].rlim_cur == RLIM64_INFINITY)
			seq_printf(m, "%-25s %-20s ", lnames[i].name, "unlimited");
		else
			seq_printf(m, "%-25s %-20llu ", lnames[i].name, (unsigned long long)rlim[i].rlim_cur);
		if (rlim[i].rlim_max == RLIM64_INFINITY)
			seq_printf(m, "%-20s ", "unlimited");
		else
			seq_printf(m, "%-20llu ", (unsigned long long)rlim[i].rlim_max);
		if (lnames[i].unit)
			seq_printf(m, "%-10s\n", lnames[i].unit);
		else
			seq_putc(m, '\n');
	}
	return 0;
}

int proc_pid_personality(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	int err = exec_update_guard(task);
	if (err)
		return err;
	seq_printf(m, "%08x\n", task->personality);
	up_read(&task->signal->exec_update_lock);
	return 0;
}

int proc_pid_schedstat(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	seq_printf(m, "%llu %llu %lu\n", (unsigned long long)task->se.sum_exec_runtime,
		   (unsigned long long)task->sched_info.run_delay, task->sched_info.pcount);
	return 0;
}

int proc_pid_wchan(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	char symname[KSYM_NAME_LEN];
	if (ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		unsigned long wchan = get_wchan(task);
		if (wchan && !lookup_symbol_name(wchan, symname)) {
			seq_puts(m, symname);
			return 0;
		}
	}
	seq_putc(m, '0');
	return 0;
}

/* ---- io ------------------------------------------------------------------- */

namespace {
int do_io_accounting(struct task_struct *task, struct seq_file *m, bool whole)
{
	int result = down_read_killable(&task->signal->exec_update_lock);
	if (result)
		return result;
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		up_read(&task->signal->exec_update_lock);
		return -EACCES;
	}
	struct task_io_accounting acct = task->ioac;
	unsigned long flags;
	if (whole && __lock_task_sighand(task, &flags)) {
		struct task_struct *t;
		task_io_accounting_add(&acct, &task->signal->ioac);
		for_each_thread(task, t)
			if (t != task)
				task_io_accounting_add(&acct, &t->ioac);
		unlock_task_sighand(task, &flags);
	}
	proc_io_render(m, &acct);
	up_read(&task->signal->exec_update_lock);
	return 0;
}
} // namespace

int proc_tgid_io_accounting(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	return do_io_accounting(task, m, true);
}

int proc_tid_io_accounting(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	return do_io_accounting(task, m, false);
}

/* ---- syscall and stack ------------------------------------------------------ */


int proc_pid_syscall(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	struct syscall_info info;
	int err = exec_update_guard(task);
	if (err)
		return err;
	if (task_current_syscall(task, &info))
		seq_puts(m, "running\n");
	else if (info.nr < 0)
		seq_printf(m, "%d 0x%llx 0x%llx\n", info.nr, (unsigned long long)info.sp, (unsigned long long)info.pc);
	else
		seq_printf(m, "%d 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx\n", info.nr,
			   (unsigned long long)info.args[0], (unsigned long long)info.args[1],
			   (unsigned long long)info.args[2], (unsigned long long)info.args[3],
			   (unsigned long long)info.args[4], (unsigned long long)info.args[5],
			   (unsigned long long)info.sp, (unsigned long long)info.pc);
	up_read(&task->signal->exec_update_lock);
	return 0;
}

int proc_pid_stack(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	constexpr unsigned MAX_STACK_TRACE_DEPTH = 64;
	/* Kernel addresses are for the administrator, as the opener was. */
	if (!file_ns_capable(m->file, &init_user_ns, CAP_SYS_ADMIN))
		return -EACCES;
	auto *entries = (unsigned long *)kmalloc(MAX_STACK_TRACE_DEPTH * sizeof(unsigned long), GFP_KERNEL);
	if (!entries)
		return -ENOMEM;
	int err = exec_update_guard(task);
	if (!err) {
		unsigned nr = stack_trace_save_tsk(task, entries, MAX_STACK_TRACE_DEPTH, 0);
		for (unsigned i = 0; i < nr; i++)
			seq_printf(m, "[<0>] %pB\n", (void *)entries[i]);
		up_read(&task->signal->exec_update_lock);
	}
	kfree(entries);
	return err;
}

/* ---- oom_score, oom_adj, oom_score_adj --------------------------------------- */

int proc_oom_score(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	/* No swap areas exist: the memory a task may use is the RAM. */
	unsigned long totalpages = totalram_pages();
	long badness = oom_badness(task, totalpages);
	long points = 0;
	if (badness != OOM_NEVER_KILL)
		points = (1000 + badness * 1000 / (long)totalpages) * 2 / 3;
	seq_printf(m, "%lu\n", (unsigned long)points);
	return 0;
}

namespace {
DEFINE_MUTEX(oom_adj_mutex);

bool process_shares_mm(struct task_struct *p, struct mm_struct *mm)
{
	struct task_struct *t;
	for_each_thread(p, t) {
		struct mm_struct *t_mm = READ_ONCE(t->mm);
		if (t_mm)
			return t_mm == mm;
	}
	return false;
}

int __set_oom_adj(struct file *file, int oom_adj, bool legacy)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	struct mm_struct *mm = nullptr;
	int err = 0;
	mutex_lock(&oom_adj_mutex);
	if (legacy) {
		if (oom_adj < task->signal->oom_score_adj && !capable(CAP_SYS_RESOURCE)) {
			err = -EACCES;
			goto out;
		}
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("%s (%d): /proc/%d/oom_adj is deprecated, please use /proc/%d/oom_score_adj instead.\n",
				current->comm, current->pid, task->pid, task->pid);
		}
	} else if ((short)oom_adj < task->signal->oom_score_adj_min && !capable(CAP_SYS_RESOURCE)) {
		err = -EACCES;
		goto out;
	}
	/* Processes that share the address space without sharing the group
	 * must agree, or a kill of one frees nothing. */
	if (!task->vfork_done) {
		struct task_struct *p = find_lock_task_mm(task);
		if (p) {
			if (test_bit(MMF_MULTIPROCESS, &p->mm->flags)) {
				mm = p->mm;
				mmgrab(mm);
			}
			task_unlock(p);
		}
	}
	task->signal->oom_score_adj = (short)oom_adj;
	if (!legacy && has_capability_noaudit(current, CAP_SYS_RESOURCE))
		task->signal->oom_score_adj_min = (short)oom_adj;
	if (mm) {
		struct task_struct *p;
		rcu_read_lock();
		list_for_each_entry_rcu(p, &init_task.tasks, tasks) {
			if (same_thread_group(task, p) || (p->flags & PF_KTHREAD) || is_global_init(p))
				continue;
			task_lock(p);
			if (!p->vfork_done && process_shares_mm(p, mm)) {
				p->signal->oom_score_adj = (short)oom_adj;
				if (!legacy && has_capability_noaudit(current, CAP_SYS_RESOURCE))
					p->signal->oom_score_adj_min = (short)oom_adj;
			}
			task_unlock(p);
		}
		rcu_read_unlock();
		mmdrop(mm);
	}
out:
	mutex_unlock(&oom_adj_mutex);
	put_task_struct(task);
	return err;
}

/* At most 12 bytes of a write are read, trimmed, as a number in any base;
 * the full count is reported. */
int read_adj_value(const char *buf, size_t count, int *value)
{
	char buffer[13] = {};
	if (count > sizeof(buffer) - 1)
		count = sizeof(buffer) - 1;
	if (!proc_copy_in(buffer, buf, count))
		return -EFAULT;
	return kstrtoint(strim(buffer), 0, value);
}

long oom_adj_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	int adj = task->signal->oom_score_adj;
	int oom_adj = adj == OOM_SCORE_ADJ_MAX ? OOM_ADJUST_MAX : adj * -OOM_DISABLE / OOM_SCORE_ADJ_MAX;
	if (oom_adj > OOM_ADJUST_MAX)
		oom_adj = OOM_ADJUST_MAX;
	put_task_struct(task);
	char buffer[16];
	int len = snprintf(buffer, sizeof(buffer), "%d\n", oom_adj);
	return proc_read_text(buf, count, ppos, buffer, (size_t)len);
}

long oom_adj_write(struct file *file, const char *buf, size_t count, loff_t *)
{
	int oom_adj;
	int err = read_adj_value(buf, count, &oom_adj);
	if (err)
		return err;
	if ((oom_adj < OOM_ADJUST_MIN || oom_adj > OOM_ADJUST_MAX) && oom_adj != OOM_DISABLE)
		return -EINVAL;
	/* The old scale's range maps onto the new one: 15 is the top. */
	if (oom_adj == OOM_ADJUST_MAX)
		oom_adj = OOM_SCORE_ADJ_MAX;
	else
		oom_adj = (oom_adj * OOM_SCORE_ADJ_MAX) / -OOM_DISABLE;
	err = __set_oom_adj(file, oom_adj, true);
	return err ? err : (long)count;
}

long oom_score_adj_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	short adj = task->signal->oom_score_adj;
	put_task_struct(task);
	char buffer[16];
	int len = snprintf(buffer, sizeof(buffer), "%hd\n", adj);
	return proc_read_text(buf, count, ppos, buffer, (size_t)len);
}

long oom_score_adj_write(struct file *file, const char *buf, size_t count, loff_t *)
{
	int adj;
	int err = read_adj_value(buf, count, &adj);
	if (err)
		return err;
	if (adj < OOM_SCORE_ADJ_MIN || adj > OOM_SCORE_ADJ_MAX)
		return -EINVAL;
	err = __set_oom_adj(file, adj, false);
	return err ? err : (long)count;
}
} // namespace

const struct file_operations proc_oom_adj_operations = {
	.llseek = generic_file_llseek,
	.read = oom_adj_read,
	.write = oom_adj_write,
};

const struct file_operations proc_oom_score_adj_operations = {
	.llseek = generic_file_llseek,
	.read = oom_score_adj_read,
	.write = oom_score_adj_write,
};

/* ---- children ------------------------------------------------------------------ */

namespace {
/* Entry pos of the thread's children: after the previous one while it is
 * still this thread's child, else counted from the list's start. */
struct pid *get_children_pid(struct inode *inode, struct pid *pid_prev, loff_t pos)
{
	struct pid *pid = nullptr;
	read_lock(&tasklist_lock);
	struct task_struct *start = pid_task(PROC_I(inode)->pid, PIDTYPE_PID);
	if (start && proc_task_alive(start)) {
		if (pid_prev) {
			struct task_struct *task = pid_task(pid_prev, PIDTYPE_PID);
			if (task && task->real_parent == start && !list_empty(&task->sibling)) {
				if (!list_is_last(&task->sibling, &start->children)) {
					task = list_first_entry(&task->sibling, struct task_struct, sibling);
					pid = get_pid(task->thread_pid);
				}
				goto out;
			}
		}
		struct task_struct *task;
		list_for_each_entry(task, &start->children, sibling) {
			if (pos-- == 0) {
				pid = get_pid(task->thread_pid);
				break;
			}
		}
	}
out:
	read_unlock(&tasklist_lock);
	return pid;
}

int children_seq_show(struct seq_file *seq, void *v)
{
	struct inode *inode = (struct inode *)seq->private_data;
	seq_printf(seq, "%d ", pid_nr_ns((struct pid *)v, proc_sb_info(inode->i_sb)->pid_ns));
	return 0;
}

void *children_seq_start(struct seq_file *seq, loff_t *pos)
{
	return get_children_pid((struct inode *)seq->private_data, nullptr, *pos);
}

void *children_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct pid *pid = get_children_pid((struct inode *)seq->private_data, (struct pid *)v, *pos + 1);
	put_pid((struct pid *)v);
	++*pos;
	return pid;
}

void children_seq_stop(struct seq_file *, void *v)
{
	put_pid((struct pid *)v);
}

const struct seq_operations children_seq_ops = {
	.start = children_seq_start,
	.stop = children_seq_stop,
	.next = children_seq_next,
	.show = children_seq_show,
};

int children_seq_open(struct inode *inode, struct file *file)
{
	int ret = seq_open(file, &children_seq_ops);
	if (ret)
		return ret;
	((struct seq_file *)file->private_data)->private_data = inode;
	return 0;
}
} // namespace

const struct file_operations proc_tid_children_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.open = children_seq_open,
	.release = seq_release,
};

/* ---- timers -------------------------------------------------------------------- */

namespace {
/* One open timers file: the process, and between start and stop of a read
 * the task with its signal handlers locked. */
struct timers_private {
	struct pid *pid;
	struct task_struct *task;
	struct sighand *sighand;
	struct pid_namespace *ns;
	unsigned long flags;
};

void *timers_start(struct seq_file *m, loff_t *pos)
{
	auto *tp = (struct timers_private *)m->private_data;
	tp->task = get_pid_task(tp->pid, PIDTYPE_PID);
	if (!tp->task)
		return ERR_PTR(-ESRCH);
	tp->sighand = __lock_task_sighand(tp->task, &tp->flags);
	if (!tp->sighand)
		return ERR_PTR(-ESRCH);
	struct list_head *head = &tp->task->signal->posix_timers;
	loff_t n = *pos;
	for (struct list_head *lh = head->next; lh != head; lh = lh->next)
		if (n-- == 0)
			return lh;
	return nullptr;
}

void *timers_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *tp = (struct timers_private *)m->private_data;
	auto *lh = (struct list_head *)v;
	++*pos;
	return lh->next == &tp->task->signal->posix_timers ? nullptr : lh->next;
}

void timers_stop(struct seq_file *m, void *)
{
	auto *tp = (struct timers_private *)m->private_data;
	if (tp->sighand) {
		unlock_task_sighand(tp->task, &tp->flags);
		tp->sighand = nullptr;
	}
	if (tp->task) {
		put_task_struct(tp->task);
		tp->task = nullptr;
	}
}

int show_timer(struct seq_file *m, void *v)
{
	auto *tp = (struct timers_private *)m->private_data;
	struct k_itimer *timer = list_entry((struct list_head *)v, struct k_itimer, list);
	struct proc_timer_record r = {};
	r.id = timer->it_id;
	r.signo = timer->sigq->info.si_signo;
	r.sigval = (const void *)timer->sigq->info.si_value.sival_ptr;
	r.notify = timer->it_sigev_notify;
	r.target = pid_nr_ns(timer->it_pid, tp->ns);
	r.clock = timer->it_clock;
	proc_timer_render(m, &r);
	return 0;
}

const struct seq_operations proc_timers_seq_ops = {
	.start = timers_start,
	.stop = timers_stop,
	.next = timers_next,
	.show = show_timer,
};

int proc_timers_open(struct inode *inode, struct file *file)
{
	auto *tp = (struct timers_private *)__seq_open_private(file, &proc_timers_seq_ops,
								sizeof(struct timers_private));
	if (!tp)
		return -ENOMEM;
	tp->pid = PROC_I(inode)->pid;
	tp->ns = proc_sb_info(inode->i_sb)->pid_ns;
	return 0;
}
} // namespace

const struct file_operations proc_timers_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.open = proc_timers_open,
	.release = seq_release_private,
};

const struct file_operations proc_pid_set_comm_operations = {
	.llseek = seq_lseek,
	.read = comm_read,
	.write = comm_write,
	.open = comm_open,
	.release = single_release,
};
