/* Process information files of the process directories: "limits",
 * "personality", "schedstat" and "wchan" (single-show files), and "comm",
 * the process name that a thread of the same group may also rename. */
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

const struct file_operations proc_pid_set_comm_operations = {
	.llseek = seq_lseek,
	.read = comm_read,
	.write = comm_write,
	.open = comm_open,
	.release = single_release,
};
