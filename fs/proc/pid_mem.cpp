/* The files of a process directory that reach the process's memory:
 * cmdline (the argument strings, or the title a process wrote over them),
 * environ (the environment strings), auxv (the auxiliary vector saved at
 * exec) and mem (the whole address space, read and written as a debugger
 * would).  environ, auxv and mem resolve the address space and check the
 * caller's right to it when opened; cmdline looks it up on every read. */
#include "internal.h"
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/ptrace.h>
#include <vemar/sched.h>
#include <vemar/err.h>
#include <vemar/file.h>

namespace {
struct arg_bounds {
	unsigned long arg_start, arg_end, env_start, env_end;
};

/* The bounds change only at exec, which builds a new address space. */
arg_bounds read_bounds(struct mm_struct *mm)
{
	return { READ_ONCE(mm->arg_start), READ_ONCE(mm->arg_end), READ_ONCE(mm->env_start),
		 READ_ONCE(mm->env_end) };
}

long get_mm_proctitle(struct mm_struct *mm, char *buf, size_t count, unsigned long pos, unsigned long arg_start)
{
	if (pos >= PAGE_SIZE)
		return 0;
	char *page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	long ret = 0;
	int got = access_remote_vm(mm, arg_start, page, PAGE_SIZE, FOLL_ANON);
	if (got > 0) {
		size_t len = strnlen(page, (size_t)got);
		/* The terminating 0 belongs to the title when it was read. */
		if (len < (size_t)got)
			len++;
		if (len > pos) {
			len -= pos;
			if (len > count)
				len = count;
			ret = proc_copy_out(buf, page + pos, len) ? (long)len : -EFAULT;
		}
	}
	kfree(page);
	return ret;
}

long get_mm_cmdline(struct mm_struct *mm, char *buf, size_t count, loff_t *ppos)
{
	unsigned long pos = (unsigned long)*ppos;
	if (!mm->env_end)
		return 0;
	arg_bounds b = read_bounds(mm);
	if (b.arg_start >= b.arg_end)
		return 0;
	/* A title written past the arguments runs on into the environment. */
	unsigned long end = b.arg_end;
	if (b.env_start == b.arg_end && b.env_end >= b.env_start)
		end = b.env_end;
	unsigned long len = end - b.arg_start;
	if (pos >= len)
		return 0;
	if (count > len - pos)
		count = len - pos;

	char c;
	if (access_remote_vm(mm, b.arg_end - 1, &c, 1, FOLL_ANON) == 1 && c)
		return get_mm_proctitle(mm, buf, count, pos, b.arg_start);

	/* Otherwise strictly the argument area. */
	pos += b.arg_start;
	if (pos < b.arg_start || pos >= b.arg_end)
		return 0;
	if (count > b.arg_end - pos)
		count = b.arg_end - pos;

	char *page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	long served = 0;
	while (count) {
		size_t size = count < PAGE_SIZE ? count : PAGE_SIZE;
		int got = access_remote_vm(mm, pos, page, (int)size, FOLL_ANON);
		if (got <= 0)
			break;
		if (!proc_copy_out(buf, page, (size_t)got)) {
			if (!served)
				served = -EFAULT;
			break;
		}
		pos += (unsigned long)got;
		buf += got;
		served += got;
		count -= (size_t)got;
	}
	kfree(page);
	return served;
}

long proc_pid_cmdline_read(struct file *file, char *buf, size_t count, loff_t *pos)
{
	struct task_struct *tsk = get_proc_task(file_inode(file));
	if (!tsk)
		return -ESRCH;
	struct mm_struct *mm = get_task_mm(tsk);
	put_task_struct(tsk);
	if (!mm)
		return 0;
	long ret = get_mm_cmdline(mm, buf, count, pos);
	mmput(mm);
	if (ret > 0)
		*pos += ret;
	return ret;
}

/* The open file keeps the address-space record (not its pages). */
int __mem_open(struct inode *inode, struct file *file, unsigned int mode)
{
	struct mm_struct *mm = proc_mem_open(inode, mode);
	if (IS_ERR(mm))
		return (int)PTR_ERR(mm);
	file->private_data = mm;
	return 0;
}

int mem_release(struct inode *, struct file *file)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	if (mm)
		mmdrop(mm);
	return 0;
}

/* A user reference for the length of one call, if users remain. */
bool mmget_not_zero(struct mm_struct *mm) { return atomic_inc_not_zero(&mm->mm_users); }

/* ---- mem -------------------------------------------------------------------- */

int mem_open(struct inode *inode, struct file *file)
{
	int ret = __mem_open(inode, file, PTRACE_MODE_ATTACH);
	/* Any 64-bit position is an address, the upper half included. */
	file->f_mode |= FMODE_UNSIGNED_OFFSET;
	return ret;
}

/* Page by page through one buffer; the access is forced past the
 * mapping's protection, as a debugger's is. */
long mem_rw(struct file *file, char *buf, size_t count, loff_t *ppos, bool write)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned long addr = (unsigned long)*ppos;
	long copied = 0;
	if (!mm)
		return 0;
	char *page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	if (!mmget_not_zero(mm))
		goto free;
	{
		unsigned int flags = FOLL_FORCE | (write ? FOLL_WRITE : 0);
		while (count > 0) {
			size_t this_len = count < PAGE_SIZE ? count : PAGE_SIZE;
			if (write && !proc_copy_in(page, buf, this_len)) {
				copied = -EFAULT;
				break;
			}
			int got = access_remote_vm(mm, addr, page, (int)this_len, flags);
			if (!got) {
				if (!copied)
					copied = -EIO;
				break;
			}
			if (!write && !proc_copy_out(buf, page, (size_t)got)) {
				copied = -EFAULT;
				break;
			}
			buf += got;
			addr += (unsigned long)got;
			copied += got;
			count -= (size_t)got;
		}
		*ppos = (loff_t)addr;
		mmput(mm);
	}
free:
	kfree(page);
	return copied;
}

long mem_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, buf, count, ppos, false);
}

long mem_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, const_cast<char *>(buf), count, ppos, true);
}


int environ_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ);
}

long environ_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned long src = (unsigned long)*ppos;
	long ret = 0;
	if (!mm || !mm->env_end)
		return 0;
	char *page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	if (!mmget_not_zero(mm))
		goto free;
	{
		arg_bounds b = read_bounds(mm);
		while (count > 0) {
			size_t this_len, max_len;
			if (src >= b.env_end - b.env_start)
				break;
			this_len = b.env_end - (b.env_start + src);
			max_len = count < PAGE_SIZE ? count : PAGE_SIZE;
			if (this_len > max_len)
				this_len = max_len;
			int retval = access_remote_vm(mm, b.env_start + src, page, (int)this_len, FOLL_ANON);
			if (retval <= 0) {
				/* What was already given to the reader stays
				 * given: report it, not the failure. */
				if (!ret)
					ret = retval;
				break;
			}
			if (!proc_copy_out(buf, page, (size_t)retval)) {
				ret = -EFAULT;
				break;
			}
			ret += retval;
			src += (unsigned long)retval;
			buf += retval;
			count -= (size_t)retval;
		}
		*ppos = (loff_t)src;
		mmput(mm);
	}
free:
	kfree(page);
	return ret;
}

int auxv_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ_FSCREDS);
}

long auxv_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	if (!mm)
		return 0;
	unsigned int nwords = 0;
	do {
		nwords += 2;
	} while (nwords < MM_SAVED_AUXV && mm->saved_auxv[nwords - 2] != 0);
	size_t available = nwords * sizeof(mm->saved_auxv[0]);
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if ((size_t)pos >= available || !count)
		return 0;
	size_t n = available - (size_t)pos;
	if (n > count)
		n = count;
	if (!proc_copy_out(buf, (const char *)mm->saved_auxv + pos, n))
		return -EFAULT;
	*ppos = pos + (loff_t)n;
	return (long)n;
}
} // namespace

/* Only absolute and relative seeks; the position is an address, so one
 * in the upper half is returned as it is. */
loff_t mem_lseek(struct file *file, loff_t offset, int orig)
{
	switch (orig) {
	case SEEK_SET:
		file->f_pos = offset;
		break;
	case SEEK_CUR:
		file->f_pos = (loff_t)((unsigned long)file->f_pos + (unsigned long)offset);
		break;
	default:
		return -EINVAL;
	}
	return file->f_pos;
}

struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode)
{
	struct task_struct *task = get_proc_task(inode);
	struct mm_struct *mm = (struct mm_struct *)ERR_PTR(-ESRCH);
	if (task) {
		mm = mm_access(task, mode | PTRACE_MODE_FSCREDS);
		put_task_struct(task);
		if (!IS_ERR_OR_NULL(mm)) {
			/* Keep the record, not the pages. */
			mmgrab(mm);
			mmput(mm);
		}
	}
	return mm;
}

const struct file_operations proc_pid_cmdline_ops = {
	.llseek = generic_file_llseek,
	.read = proc_pid_cmdline_read,
};

const struct file_operations proc_environ_operations = {
	.llseek = generic_file_llseek,
	.read = environ_read,
	.open = environ_open,
	.release = mem_release,
};

const struct file_operations proc_mem_operations = {
	.llseek = mem_lseek,
	.read = mem_read,
	.write = mem_write,
	.open = mem_open,
	.release = mem_release,
};

const struct file_operations proc_auxv_operations = {
	.llseek = generic_file_llseek,
	.read = auxv_read,
	.open = auxv_open,
	.release = mem_release,
};
