/* /proc/<pid>/maps: one line per area of the address space, in address
 * order; smaps: each line followed by the area's memory figures; and
 * smaps_rollup, the figures summed over the whole space.  The file
 * position is the start of the next area to show, so a read that resumes
 * goes on at the first area ending above it; each read call holds the map
 * lock for reading while it fills its buffer. */
#include "internal.h"
#include <vemar/proc_pid_render.h>
#include <vemar/mm_space.h>
#include <vemar/seq_file.h>
#include <vemar/rwsem.h>
#include <vemar/dcache.h>
#include <vemar/err.h>
#include <vemar/ptrace.h>
#include <vemar/nodemask.h>
#include <vemar/string.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/kstrtox.h>

namespace {
struct maps_reader {
	struct inode *inode;
	struct task_struct *task;
	struct mm_struct *mm;
	char *path_buf;
};

constexpr loff_t MAPS_END = -1;

void *m_start(struct seq_file *m, loff_t *ppos)
{
	auto *priv = (struct maps_reader *)m->private_data;
	unsigned long last_addr = (unsigned long)*ppos;
	if (*ppos == MAPS_END)
		return nullptr;
	priv->task = get_proc_task(priv->inode);
	if (!priv->task)
		return ERR_PTR(-ESRCH);
	struct mm_struct *mm = priv->mm;
	if (!mm || !atomic_inc_not_zero(&mm->mm_users)) {
		put_task_struct(priv->task);
		priv->task = nullptr;
		return nullptr;
	}
	if (down_read_killable(&mm->mmap_lock)) {
		mmput(mm);
		put_task_struct(priv->task);
		priv->task = nullptr;
		return ERR_PTR(-EINTR);
	}
	struct vm_area_struct *vma = find_vma(mm, last_addr);
	if (vma)
		return vma;
	return nullptr;
}

void *m_next(struct seq_file *m, void *v, loff_t *ppos)
{
	(void)m;
	struct vm_area_struct *next = ((struct vm_area_struct *)v)->vm_next;
	*ppos = next ? (loff_t)next->vm_start : MAPS_END;
	return next;
}

void m_stop(struct seq_file *m, void *)
{
	auto *priv = (struct maps_reader *)m->private_data;
	if (!priv->task)
		return;
	up_read(&priv->mm->mmap_lock);
	mmput(priv->mm);
	put_task_struct(priv->task);
	priv->task = nullptr;
}

const char *area_name(struct maps_reader *priv, struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	if (vma->vm_file) {
		char *p = d_path(&vma->vm_file->f_path, priv->path_buf, PAGE_SIZE);
		return IS_ERR(p) ? "?" : p;
	}
	if (vma->vm_ops && vma->vm_ops->name) {
		const char *name = vma->vm_ops->name(vma);
		if (name)
			return name;
	}
	if (!mm)
		return "[vdso]";
	if (vma->vm_start <= mm->brk && vma->vm_end >= mm->start_brk)
		return "[heap]";
	if (vma->vm_start <= mm->start_stack && vma->vm_end >= mm->start_stack)
		return "[stack]";
	return nullptr;
}

int show_map(struct seq_file *m, void *v)
{
	auto *priv = (struct maps_reader *)m->private_data;
	auto *vma = (struct vm_area_struct *)v;
	struct proc_map_record r = {};
	r.start = vma->vm_start;
	r.end = vma->vm_end;
	r.read = vma->vm_flags & VM_READ;
	r.write = vma->vm_flags & VM_WRITE;
	r.exec = vma->vm_flags & VM_EXEC;
	r.shared = vma->vm_flags & VM_MAYSHARE;
	if (vma->vm_file) {
		struct inode *inode = file_inode(vma->vm_file);
		r.dev_major = MAJOR(inode->i_sb->s_dev);
		r.dev_minor = MINOR(inode->i_sb->s_dev);
		r.ino = inode->i_ino;
		r.offset = (unsigned long long)vma->vm_pgoff << PAGE_SHIFT;
	}
	r.name = area_name(priv, vma);
	proc_map_render(m, &r);
	return 0;
}

/* ---- smaps ------------------------------------------------------------------ */

int show_smap(struct seq_file *m, void *v)
{
	auto *vma = (struct vm_area_struct *)v;
	struct proc_smap_record r = {};
	smap_gather_stats(vma, &r.totals, 0);
	show_map(m, v);
	r.size = vma->vm_end - vma->vm_start;
	r.kernel_page_size = PAGE_SIZE;
	r.mmu_page_size = PAGE_SIZE;
	/* No transparent huge pages are built: no area may use them. */
	r.thp_eligible = false;
	r.vm_flags = vma->vm_flags;
	proc_smap_render(m, &r);
	return 0;
}

const struct seq_operations proc_pid_smaps_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_smap,
};

int show_smaps_rollup(struct seq_file *m, void *)
{
	auto *priv = (struct maps_reader *)m->private_data;
	struct smaps_totals mss = {};
	struct mm_struct *mm = priv->mm;
	unsigned long vma_start = 0, last_vma_end = 0;
	int ret = 0;
	priv->task = get_proc_task(priv->inode);
	if (!priv->task)
		return -ESRCH;
	if (!mm || !atomic_inc_not_zero(&mm->mm_users)) {
		ret = -ESRCH;
		goto out_put_task;
	}
	ret = down_read_killable(&mm->mmap_lock);
	if (ret)
		goto out_put_mm;
	{
		struct vm_area_struct *vma = mm->mmap;
		if (vma)
			vma_start = vma->vm_start;
		while (vma) {
			smap_gather_stats(vma, &mss, 0);
			last_vma_end = vma->vm_end;
			vma = vma->vm_next;
			if (!rwsem_is_contended(&mm->mmap_lock))
				continue;
			/* Let a waiting writer in, then go on where the last area
			 * ended: a new area there is gathered whole, one that now
			 * reaches past that end from the end on. */
			up_read(&mm->mmap_lock);
			ret = down_read_killable(&mm->mmap_lock);
			if (ret)
				goto out_put_mm;
			vma = find_vma(mm, last_vma_end - 1);
			if (!vma)
				break;
			if (vma->vm_start >= last_vma_end)
				continue;
			if (vma->vm_end > last_vma_end) {
				smap_gather_stats(vma, &mss, last_vma_end);
				last_vma_end = vma->vm_end;
			}
			vma = vma->vm_next;
		}
	}
	proc_smaps_rollup_render(m, vma_start, last_vma_end, &mss);
	up_read(&mm->mmap_lock);
out_put_mm:
	mmput(mm);
out_put_task:
	put_task_struct(priv->task);
	priv->task = nullptr;
	return ret;
}

/* ---- numa_maps ------------------------------------------------------------------ */

struct numa_maps_reader {
	struct maps_reader maps;
	struct proc_numa_totals md;
};

/* No memory policies are built: every area and task follows the default
 * policy, whose text is "default". */
const char *area_policy_text(struct vm_area_struct *)
{
	return "default";
}

int show_numa_map(struct seq_file *m, void *v)
{
	auto *nr = (struct numa_maps_reader *)m->private_data;
	auto *vma = (struct vm_area_struct *)v;
	struct mm_struct *mm = vma->vm_mm;
	struct proc_numa_totals *md = &nr->md;
	if (!mm)
		return 0;
	memset(md, 0, sizeof(*md));
	seq_printf(m, "%08lx %s", vma->vm_start, area_policy_text(vma));
	if (vma->vm_file) {
		seq_puts(m, " file=");
		seq_path(m, &vma->vm_file->f_path, "\n\t= ");
	} else if (vma->vm_start <= mm->brk && vma->vm_end >= mm->start_brk) {
		seq_puts(m, " heap");
	} else if (vma->vm_start <= mm->start_stack && vma->vm_end >= mm->start_stack) {
		seq_puts(m, " stack");
	}
	bool huge = vma->vm_flags & VM_HUGETLB;
	if (huge)
		seq_puts(m, " huge");
	numa_gather_area(vma, md);
	bool node_has_memory[PROC_NUMA_MAX_NODES];
	for (int n = 0; n < PROC_NUMA_MAX_NODES; n++)
		node_has_memory[n] = node_isset(n, &node_states[N_MEMORY]);
	proc_numa_counts_render(m, md, node_has_memory, PROC_NUMA_MAX_NODES, huge, PAGE_SIZE);
	return 0;
}

const struct seq_operations proc_pid_numa_maps_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_numa_map,
};

const struct seq_operations proc_pid_maps_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_map,
};

int maps_open(struct inode *inode, struct file *file, const struct seq_operations *ops, size_t psize)
{
	auto *priv = (struct maps_reader *)__seq_open_private(file, ops, (int)psize);
	if (!priv)
		return -ENOMEM;
	priv->inode = inode;
	priv->path_buf = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	priv->mm = priv->path_buf ? proc_mem_open(inode, PTRACE_MODE_READ) : (struct mm_struct *)ERR_PTR(-ENOMEM);
	if (IS_ERR(priv->mm)) {
		int err = (int)PTR_ERR(priv->mm);
		kfree(priv->path_buf);
		seq_release_private(inode, file);
		return err;
	}
	return 0;
}

int pid_maps_open(struct inode *inode, struct file *file)
{
	return maps_open(inode, file, &proc_pid_maps_op, sizeof(struct maps_reader));
}

int pid_smaps_open(struct inode *inode, struct file *file)
{
	return maps_open(inode, file, &proc_pid_smaps_op, sizeof(struct maps_reader));
}

int pid_numa_maps_open(struct inode *inode, struct file *file)
{
	return maps_open(inode, file, &proc_pid_numa_maps_op, sizeof(struct numa_maps_reader));
}

int smaps_rollup_open(struct inode *inode, struct file *file)
{
	auto *priv = (struct maps_reader *)kzalloc(sizeof(struct maps_reader), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	int ret = single_open(file, show_smaps_rollup, priv);
	if (ret)
		goto out_free;
	priv->inode = inode;
	priv->mm = proc_mem_open(inode, PTRACE_MODE_READ);
	if (IS_ERR(priv->mm)) {
		ret = (int)PTR_ERR(priv->mm);
		single_release(inode, file);
		goto out_free;
	}
	return 0;
out_free:
	kfree(priv);
	return ret;
}

int smaps_rollup_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	auto *priv = (struct maps_reader *)seq->private_data;
	if (priv->mm)
		mmdrop(priv->mm);
	kfree(priv);
	return single_release(inode, file);
}

/* ---- pagemap -------------------------------------------------------------------- */

constexpr unsigned long PAGEMAP_WALK_SIZE = 2UL << 20;
constexpr int PAGEMAP_ENTRIES = (int)(PAGEMAP_WALK_SIZE / PAGE_SIZE);
constexpr size_t PM_ENTRY_BYTES = sizeof(u64);

int pagemap_open(struct inode *inode, struct file *file)
{
	struct mm_struct *mm = proc_mem_open(inode, PTRACE_MODE_READ);
	if (IS_ERR(mm))
		return (int)PTR_ERR(mm);
	file->private_data = mm;
	return 0;
}

int pagemap_release(struct inode *, struct file *file)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	if (mm)
		mmdrop(mm);
	return 0;
}

/* One 64-bit entry per page from position / 8 on, walked in 2 MiB chunks
 * with the map lock taken for each, so that mappings are never held up
 * for long. */
long pagemap_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	struct pagemap_reader pm = {};
	long ret = 0, copied = 0;
	if (!mm || !atomic_inc_not_zero(&mm->mm_users))
		return 0;
	ret = -EINVAL;
	if ((*ppos % (loff_t)PM_ENTRY_BYTES) || (count % PM_ENTRY_BYTES))
		goto out_mm;
	ret = 0;
	if (!count)
		goto out_mm;
	/* Decided for the whole call by who opened the file. */
	pm.show_pfn = file_ns_capable(file, &init_user_ns, CAP_SYS_ADMIN);
	pm.len = PAGEMAP_ENTRIES;
	pm.buffer = (u64 *)kmalloc((size_t)pm.len * PM_ENTRY_BYTES, GFP_KERNEL);
	ret = -ENOMEM;
	if (!pm.buffer)
		goto out_mm;
	{
		unsigned long svpfn = (unsigned long)*ppos / PM_ENTRY_BYTES;
		unsigned long end_vaddr = mm->task_size;
		unsigned long start_vaddr = end_vaddr;
		/* Beyond the largest page number of a 64-bit address there is
		 * nothing; below it the tag byte of the address is dropped. */
		if (svpfn <= (~0UL >> PAGE_SHIFT))
			start_vaddr = untagged_addr(svpfn << PAGE_SHIFT);
		if (start_vaddr > end_vaddr)
			start_vaddr = end_vaddr;
		ret = 0;
		while (count && start_vaddr < end_vaddr) {
			unsigned long end = (start_vaddr + PAGEMAP_WALK_SIZE) & ~(PAGEMAP_WALK_SIZE - 1);
			if (end < start_vaddr || end > end_vaddr)
				end = end_vaddr;
			if (down_read_killable(&mm->mmap_lock)) {
				ret = -EINTR;
				goto out_free;
			}
			pm.pos = 0;
			ret = pagemap_walk(mm, start_vaddr, end, &pm);
			up_read(&mm->mmap_lock);
			start_vaddr = end;
			size_t len = (size_t)pm.pos * PM_ENTRY_BYTES;
			if (len > count)
				len = count;
			if (!proc_copy_out(buf, (const char *)pm.buffer, len)) {
				ret = -EFAULT;
				goto out_free;
			}
			copied += (long)len;
			buf += len;
			count -= len;
			if (ret && ret != PM_END_OF_BUFFER)
				break;
		}
		*ppos += copied;
		if (!ret || ret == PM_END_OF_BUFFER)
			ret = copied;
	}
out_free:
	kfree(pm.buffer);
out_mm:
	mmput(mm);
	return ret;
}

/* ---- clear_refs ------------------------------------------------------------------ */

long clear_refs_write(struct file *file, const char *buf, size_t count, loff_t *)
{
	char buffer[13] = {};
	int itype;
	if (count > sizeof(buffer) - 1)
		count = sizeof(buffer) - 1;
	if (!proc_copy_in(buffer, buf, count))
		return -EFAULT;
	int rv = kstrtoint(strim(buffer), 10, &itype);
	if (rv < 0)
		return rv;
	if (itype < CLEAR_REFS_ALL || itype >= CLEAR_REFS_LAST)
		return -EINVAL;
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	long ret = (long)count;
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		if (down_write_killable(&mm->mmap_lock)) {
			ret = -EINTR;
		} else {
			if (itype == CLEAR_REFS_MM_HIWATER_RSS)
				mm->hiwater_rss = get_mm_rss(mm);
			else
				clear_refs_walk(mm, itype);
			up_write(&mm->mmap_lock);
		}
		mmput(mm);
	}
	put_task_struct(task);
	return ret;
}

loff_t noop_llseek(struct file *file, loff_t, int) { return file->f_pos; }

int proc_map_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	auto *priv = (struct maps_reader *)seq->private_data;
	if (priv->mm)
		mmdrop(priv->mm);
	kfree(priv->path_buf);
	return seq_release_private(inode, file);
}
} // namespace

const struct file_operations proc_pid_maps_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.open = pid_maps_open,
	.release = proc_map_release,
};

const struct file_operations proc_pid_smaps_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.open = pid_smaps_open,
	.release = proc_map_release,
};

const struct file_operations proc_pid_smaps_rollup_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.open = smaps_rollup_open,
	.release = smaps_rollup_release,
};

const struct file_operations proc_pagemap_operations = {
	.llseek = mem_lseek,
	.read = pagemap_read,
	.open = pagemap_open,
	.release = pagemap_release,
};

const struct file_operations proc_clear_refs_operations = {
	.llseek = noop_llseek,
	.write = clear_refs_write,
};

const struct file_operations proc_pid_numa_maps_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.open = pid_numa_maps_open,
	.release = proc_map_release,
};
