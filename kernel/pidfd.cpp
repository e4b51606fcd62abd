/* pidfds: descriptors that name a process.  The file holds a reference on
 * the process's pid; it polls readable once every thread of the group has
 * exited, shows the pid's numbers in its fdinfo text, and lets a tracer
 * take a copy of one of the process's open files. */
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/signal_group.h>
#include <vemar/anon_inodes.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/poll.h>
#include <vemar/seq_file.h>
#include <vemar/sched.h>
#include <vemar/exit.h>
#include <vemar/ptrace.h>
#include <vemar/rwsem.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include "../fs/proc/internal.h"

namespace {

int pidfd_release(struct inode *, struct file *file)
{
	struct pid *pid = (struct pid *)file->private_data;
	file->private_data = nullptr;
	put_pid(pid);
	return 0;
}

unsigned pidfd_poll(struct file *file, struct poll_table_struct *pts)
{
	struct pid *pid = (struct pid *)file->private_data;
	poll_wait(file, &pid->wait_pidfd, pts);
	/* Readable once the whole group is gone, not merely its leader. */
	return thread_group_exited(pid) ? EPOLLIN | EPOLLRDNORM : 0;
}

void pidfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct pid *pid = (struct pid *)f->private_data;
	struct pid_namespace *ns = proc_sb_info(file_inode(m->file)->i_sb)->pid_ns;
	pid_t nr = pid_has_task(pid, PIDTYPE_PID) ? pid_nr_ns(pid, ns) : -1;
	seq_put_decimal_ll(m, "Pid:\t", nr);
	seq_put_decimal_ll(m, "\nNSpid:\t", nr);
	if (nr > 0) {
		/* The numbers of the levels below the viewer's own. */
		for (unsigned int i = ns->level + 1; i <= pid->level; i++)
			seq_put_decimal_ll(m, "\t", pid->numbers[i].nr);
	}
	seq_putc(m, '\n');
}

} // namespace

const struct file_operations pidfd_fops = {
	.poll = pidfd_poll,
	.release = pidfd_release,
	.show_fdinfo = pidfd_show_fdinfo,
};

int pidfd_create(struct pid *pid, unsigned int flags)
{
	if (!pid || !pid_has_task(pid, PIDTYPE_TGID))
		return -EINVAL;
	if (flags & ~(PIDFD_NONBLOCK | PIDFD_RDWR | PIDFD_CLOEXEC))
		return -EINVAL;
	int fd = anon_inode_getfd("[pidfd]", &pidfd_fops, get_pid(pid), (int)(flags | PIDFD_RDWR | PIDFD_CLOEXEC));
	if (fd < 0)
		put_pid(pid);
	return fd;
}

struct pid *pidfd_pid(const struct file *file)
{
	if (file->f_op == &pidfd_fops)
		return (struct pid *)file->private_data;
	return (struct pid *)ERR_PTR(-EBADF);
}

struct pid *pidfd_get_pid(unsigned int fd, unsigned int *flags)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return (struct pid *)ERR_PTR(-EBADF);
	struct pid *pid = pidfd_pid(f.file);
	if (!IS_ERR(pid)) {
		get_pid(pid);
		*flags = f.file->f_flags;
	}
	fdput(f);
	return pid;
}

namespace {

/* A copy of the target's file at fd, for a caller that may trace it. */
struct file *pidfd_fget(struct task_struct *task, int fd)
{
	int ret = down_read_killable(&task->signal->exec_update_lock);
	if (ret)
		return (struct file *)ERR_PTR(ret);
	struct file *file;
	if (ptrace_may_access(task, PTRACE_MODE_ATTACH_REALCREDS))
		file = fget_task(task, (unsigned int)fd);
	else
		file = (struct file *)ERR_PTR(-EPERM);
	up_read(&task->signal->exec_update_lock);
	return file ? file : (struct file *)ERR_PTR(-EBADF);
}

} // namespace

long sys_pidfd_getfd(int pidfd, int fd, unsigned int flags)
{
	if (flags)
		return -EINVAL;
	unsigned int f_flags;
	struct pid *pid = pidfd_get_pid((unsigned int)pidfd, &f_flags);
	if (IS_ERR(pid))
		return PTR_ERR(pid);
	struct task_struct *task = get_pid_task(pid, PIDTYPE_PID);
	put_pid(pid);
	if (!task)
		return -ESRCH;
	struct file *file = pidfd_fget(task, fd);
	put_task_struct(task);
	if (IS_ERR(file))
		return PTR_ERR(file);
	long ret = receive_fd(file, PIDFD_CLOEXEC);
	fput(file);
	return ret;
}
