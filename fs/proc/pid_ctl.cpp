/* Process control files whose settings other subsystems own: the user
 * namespace's id maps and setgroups state, the core-dump filter of the
 * address space and the task's timer slack.  Each looks the task up again
 * and checks who may read or change the setting. */
#include "internal.h"
#include <vemar/user_namespace.h>
#include <vemar/seq_file.h>
#include <vemar/capability.h>
#include <vemar/cred.h>
#include <vemar/security.h>
#include <vemar/mm_space.h>
#include <vemar/kstrtox.h>
#include <vemar/sprintf.h>
#include <vemar/bitops.h>
#include <vemar/rcupdate.h>
#include <vemar/file.h>

namespace {
/* ---- uid_map, gid_map, projid_map, setgroups --------------------------------- */

/* The user namespace of the task's credentials, counted; none without a
 * task. */
struct user_namespace *task_user_ns_get(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return nullptr;
	rcu_read_lock();
	struct user_namespace *ns = get_user_ns(__task_cred(task)->user_ns);
	rcu_read_unlock();
	put_task_struct(task);
	return ns;
}

int proc_id_map_open(struct inode *inode, struct file *file, const struct seq_operations *seq_ops)
{
	struct user_namespace *ns = task_user_ns_get(inode);
	if (!ns)
		return -EINVAL;
	int ret = seq_open(file, seq_ops);
	if (ret) {
		put_user_ns(ns);
		return ret;
	}
	((struct seq_file *)file->private_data)->private_data = ns;
	return 0;
}

int proc_id_map_release(struct inode *inode, struct file *file)
{
	auto *seq = (struct seq_file *)file->private_data;
	put_user_ns((struct user_namespace *)seq->private_data);
	return seq_release(inode, file);
}

int proc_uid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_uid_seq_operations);
}

int proc_gid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_gid_seq_operations);
}

int proc_projid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_projid_seq_operations);
}

/* Opening for writing needs the administrator capability over the
 * namespace. */
int proc_setgroups_open(struct inode *inode, struct file *file)
{
	struct user_namespace *ns = task_user_ns_get(inode);
	if (!ns)
		return -ESRCH;
	int ret = -EACCES;
	if ((file->f_mode & FMODE_WRITE) && !file_ns_capable(file, ns, CAP_SYS_ADMIN))
		goto err_put_ns;
	ret = single_open(file, proc_setgroups_show, ns);
	if (ret)
		goto err_put_ns;
	return 0;
err_put_ns:
	put_user_ns(ns);
	return ret;
}

int proc_setgroups_release(struct inode *inode, struct file *file)
{
	auto *seq = (struct seq_file *)file->private_data;
	auto *ns = (struct user_namespace *)seq->private_data;
	int ret = single_release(inode, file);
	put_user_ns(ns);
	return ret;
}

/* ---- coredump_filter --------------------------------------------------------- */

constexpr unsigned MMF_DUMP_FILTER_SHIFT = MMF_DUMPABLE_BITS;
constexpr unsigned MMF_DUMP_FILTER_BITS = 9;

/* An unsigned number written in one piece, as the integer parsers take
 * it: at most 66 bytes, terminated. */
template <typename T, typename Parse> int number_from_user(const char *buf, size_t count, T *value, Parse &&parse)
{
	char text[67];
	if (count > sizeof(text) - 1)
		count = sizeof(text) - 1;
	if (!proc_copy_in(text, buf, count))
		return -EFAULT;
	text[count] = 0;
	return parse(text, value);
}

long proc_coredump_filter_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	char text[16];
	size_t len = 0;
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		unsigned long filter = (mm->flags & MMF_DUMP_FILTER_MASK) >> MMF_DUMP_FILTER_SHIFT;
		len = (size_t)snprintf(text, sizeof(text), "%08lx\n", filter);
		mmput(mm);
	}
	put_task_struct(task);
	return proc_read_text(buf, count, ppos, text, len);
}

long proc_coredump_filter_write(struct file *file, const char *buf, size_t count, loff_t *)
{
	unsigned int val;
	int ret = number_from_user(buf, count, &val, [](const char *s, unsigned *v) { return kstrtouint(s, 0, v); });
	if (ret < 0)
		return ret;
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	struct mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -ESRCH;
	for (unsigned i = 0; i < MMF_DUMP_FILTER_BITS; i++) {
		if (val & (1U << i))
			set_bit(i + MMF_DUMP_FILTER_SHIFT, &mm->flags);
		else
			clear_bit(i + MMF_DUMP_FILTER_SHIFT, &mm->flags);
	}
	mmput(mm);
	return (long)count;
}

/* ---- timerslack_ns ----------------------------------------------------------- */

/* Another task's slack needs the nice capability over its user namespace
 * and the security module's consent. */
int timerslack_allowed(struct task_struct *p, bool write)
{
	if (p == current)
		return 0;
	rcu_read_lock();
	bool capable_there = ns_capable(__task_cred(p)->user_ns, CAP_SYS_NICE);
	rcu_read_unlock();
	if (!capable_there)
		return -EPERM;
	return write ? security_task_setscheduler(p) : security_task_getscheduler(p);
}

long timerslack_ns_write(struct file *file, const char *buf, size_t count, loff_t *)
{
	unsigned long long slack_ns;
	int err = number_from_user(buf, count, &slack_ns,
				   [](const char *s, unsigned long long *v) { return kstrtoull(s, 10, v); });
	if (err < 0)
		return err;
	struct task_struct *p = get_proc_task(file_inode(file));
	if (!p)
		return -ESRCH;
	err = timerslack_allowed(p, true);
	if (!err) {
		task_lock(p);
		p->timer_slack_ns = slack_ns ? (unsigned long)slack_ns : p->default_timer_slack_ns;
		task_unlock(p);
	}
	put_task_struct(p);
	return err ? err : (long)count;
}

int timerslack_ns_show(struct seq_file *m, void *)
{
	struct inode *inode = (struct inode *)m->private_data;
	struct task_struct *p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	int err = timerslack_allowed(p, false);
	if (!err) {
		task_lock(p);
		seq_printf(m, "%llu\n", (unsigned long long)p->timer_slack_ns);
		task_unlock(p);
	}
	put_task_struct(p);
	return err;
}

int timerslack_ns_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, timerslack_ns_show, inode);
}
} // namespace

const struct file_operations proc_uid_map_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.write = proc_uid_map_write,
	.open = proc_uid_map_open,
	.release = proc_id_map_release,
};

const struct file_operations proc_gid_map_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.write = proc_gid_map_write,
	.open = proc_gid_map_open,
	.release = proc_id_map_release,
};

const struct file_operations proc_projid_map_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.write = proc_projid_map_write,
	.open = proc_projid_map_open,
	.release = proc_id_map_release,
};

const struct file_operations proc_setgroups_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.write = proc_setgroups_write,
	.open = proc_setgroups_open,
	.release = proc_setgroups_release,
};

const struct file_operations proc_coredump_filter_operations = {
	.llseek = generic_file_llseek,
	.read = proc_coredump_filter_read,
	.write = proc_coredump_filter_write,
};

const struct file_operations proc_pid_set_timerslack_ns_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.write = timerslack_ns_write,
	.open = timerslack_ns_open,
	.release = single_release,
};
