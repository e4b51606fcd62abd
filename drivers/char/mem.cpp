/* The memory devices of major 1: /dev/mem, /dev/null, /dev/zero,
 * /dev/full, and the routing of their minors to /dev/random, /dev/urandom
 * and /dev/kmsg. */
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/cdev.h>
#include <vemar/device.h>
#include <vemar/devmem.h>
#include <vemar/capability.h>
#include <vemar/uaccess.h>
#include <vemar/uio.h>
#include <vemar/gfp.h>
#include <vemar/mm.h>
#include <vemar/mm_space.h>
#include <vemar/sched.h>
#include <vemar/preempt.h>
#include <vemar/printk.h>
#include <vemar/init.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/string.h>
#include <vemar/random.h>
#include <vemar/memdev.h>
#include <asm/memory.h>

#define MEM_MAJOR 1

namespace {

constexpr size_t kPage = 4096;

/* Bytes from p to the end of its page, at most count. */
size_t size_inside_page(unsigned long p, size_t count)
{
	size_t sz = kPage - (p & (kPage - 1));
	return count < sz ? count : sz;
}

bool mem_should_stop(void)
{
	cond_resched();
	return signal_pending(current);
}

long read_mem(struct file *, char *buf, size_t count, loff_t *ppos)
{
	phys_addr_t p = (phys_addr_t)*ppos;
	if (p != (phys_addr_t)*ppos)
		return -EFBIG;
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;
	char *bounce = (char *)__get_free_page(GFP_KERNEL);
	if (!bounce)
		return -ENOMEM;
	long read = 0;
	long err = 0;
	while (count) {
		size_t sz = size_inside_page(p, count);
		int allowed = devmem_is_allowed(p >> PAGE_SHIFT);
		if (!allowed) {
			err = -EPERM;
			break;
		}
		if (allowed == 2) {
			memset(bounce, 0, sz);
		} else {
			memcpy(bounce, phys_to_virt(p), sz);
		}
		if (copy_to_user(buf, bounce, sz)) {
			err = -EFAULT;
			break;
		}
		buf += sz;
		p += sz;
		count -= sz;
		read += (long)sz;
		if (mem_should_stop())
			break;
	}
	free_page((unsigned long)bounce);
	if (err)
		return err;
	*ppos += read;
	return read;
}

long write_mem(struct file *, const char *buf, size_t count, loff_t *ppos)
{
	phys_addr_t p = (phys_addr_t)*ppos;
	if (p != (phys_addr_t)*ppos)
		return -EFBIG;
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;
	long written = 0;
	while (count) {
		size_t sz = size_inside_page(p, count);
		int allowed = devmem_is_allowed(p >> PAGE_SHIFT);
		if (!allowed)
			return -EPERM;
		if (allowed == 1) {
			unsigned long left = copy_from_user(phys_to_virt(p), buf, sz);
			if (left) {
				written += (long)(sz - left);
				if (written)
					break;
				return -EFAULT;
			}
		}
		buf += sz;
		p += sz;
		count -= sz;
		written += (long)sz;
		if (mem_should_stop())
			break;
	}
	*ppos += written;
	return written;
}

int mmap_mem(struct file *file, struct vm_area_struct *vma)
{
	size_t size = vma->vm_end - vma->vm_start;
	phys_addr_t offset = (phys_addr_t)vma->vm_pgoff << PAGE_SHIFT;
	/* The offset must survive the shift, and the range must not wrap. */
	if ((offset >> PAGE_SHIFT) != vma->vm_pgoff || offset + (phys_addr_t)size <= offset)
		return -EINVAL;
	if (!valid_mmap_phys_addr_range(vma->vm_pgoff, size))
		return -EINVAL;
	for (size_t off = 0; off < size; off += kPage)
		if (!devmem_is_allowed(vma->vm_pgoff + (off >> PAGE_SHIFT)))
			return -EPERM;
	if (!phys_mem_access_prot_allowed(file, vma->vm_pgoff, size, &vma->vm_page_prot))
		return -EINVAL;
	vma->vm_page_prot = phys_mem_access_prot(file, vma->vm_pgoff, size, vma->vm_page_prot);
	if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, size, vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

/* SEEK_SET and SEEK_CUR only; positions that read like error numbers are
 * refused. */
loff_t memory_lseek(struct file *file, loff_t offset, int orig)
{
	loff_t ret;
	inode_lock(file_inode(file));
	switch (orig) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if ((unsigned long long)offset >= (unsigned long long)-4095) {
			ret = -EOVERFLOW;
			break;
		}
		file->f_pos = offset;
		ret = file->f_pos;
		break;
	default:
		ret = -EINVAL;
	}
	inode_unlock(file_inode(file));
	return ret;
}

int open_port(struct inode *, struct file *filp)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	(void)filp;
	return 0;
}

long read_null(struct file *, char *, size_t, loff_t *)
{
	return 0;
}

long write_null(struct file *, const char *, size_t count, loff_t *)
{
	return (long)count;
}

long read_iter_null(struct kiocb *, struct iov_iter *)
{
	return 0;
}

long write_iter_null(struct kiocb *, struct iov_iter *from)
{
	size_t count = iov_iter_count(from);
	iov_iter_advance(from, count);
	return (long)count;
}

long splice_write_null(struct pipe_inode_info *, struct file *, loff_t *, size_t len, unsigned int)
{
	/* Every byte offered is consumed. */
	return (long)len;
}

loff_t null_lseek(struct file *file, loff_t, int)
{
	file->f_pos = 0;
	return 0;
}

long read_iter_zero(struct kiocb *, struct iov_iter *iter)
{
	size_t written = 0;
	while (iov_iter_count(iter)) {
		size_t chunk = iov_iter_count(iter);
		if (chunk > kPage)
			chunk = kPage;
		size_t n = iov_iter_zero(chunk, iter);
		if (!n)
			return written ? (long)written : -EFAULT;
		written += n;
		if (signal_pending(current))
			return written ? (long)written : -ERESTARTSYS;
		cond_resched();
	}
	return (long)written;
}

long read_zero(struct file *, char *buf, size_t count, loff_t *)
{
	size_t cleared = 0;
	while (count) {
		size_t chunk = count < kPage ? count : kPage;
		size_t left = clear_user(buf + cleared, chunk);
		if (left) {
			cleared += chunk - left;
			return cleared ? (long)cleared : -EFAULT;
		}
		cleared += chunk;
		count -= chunk;
		if (signal_pending(current))
			break;
		cond_resched();
	}
	return (long)cleared;
}

int mmap_zero(struct file *, struct vm_area_struct *vma)
{
	/* Private: ordinary anonymous memory.  Shared: shared anonymous
	 * memory, which the address-space code sets up itself. */
	vma->vm_ops = nullptr;
	return 0;
}

long write_full(struct file *, const char *, size_t, loff_t *)
{
	return -ENOSPC;
}

const struct file_operations mem_fops = {
	.llseek = memory_lseek,
	.read = read_mem,
	.write = write_mem,
	.mmap = mmap_mem,
	.open = open_port,
};

const struct file_operations null_fops = {
	.llseek = null_lseek,
	.read = read_null,
	.write = write_null,
	.read_iter = read_iter_null,
	.write_iter = write_iter_null,
	.splice_write = splice_write_null,
};

const struct file_operations zero_fops = {
	.llseek = null_lseek,
	.read = read_zero,
	.write = write_null,
	.read_iter = read_iter_zero,
	.write_iter = write_iter_null,
	.mmap = mmap_zero,
	.splice_write = splice_write_null,
};

const struct file_operations full_fops = {
	.llseek = null_lseek,
	.write = write_full,
	.read_iter = read_iter_zero,
};

struct memdev {
	const char *name;
	umode_t mode;
	const struct file_operations *fops;
	fmode_t fmode;
};

/* Indexed by minor; minors 0, 2, 4, 6 and 10 have no device. */
const struct memdev devlist[] = {
	{},
	{ "mem", 0, &mem_fops, FMODE_UNSIGNED_OFFSET },
	{},
	{ "null", 0666, &null_fops, FMODE_NOWAIT },
	{},
	{ "zero", 0666, &zero_fops, FMODE_NOWAIT },
	{},
	{ "full", 0666, &full_fops, 0 },
	{ "random", 0666, &random_fops, FMODE_NOWAIT },
	{ "urandom", 0666, &urandom_fops, FMODE_NOWAIT },
	{},
	{ "kmsg", 0644, &kmsg_fops, 0 },
};
constexpr unsigned kMemMinors = sizeof(devlist) / sizeof(devlist[0]);
static_assert(kMemMinors == 12);

int memory_open(struct inode *inode, struct file *filp)
{
	unsigned minor = MINOR(inode->i_rdev);
	if (minor >= kMemMinors)
		return -ENXIO;
	const struct memdev *dev = &devlist[minor];
	if (!dev->fops)
		return -ENXIO;
	filp->f_op = dev->fops;
	filp->f_mode |= dev->fmode;
	if (dev->fops->open)
		return dev->fops->open(inode, filp);
	return 0;
}

const struct file_operations memory_fops = {
	.llseek = noop_llseek,
	.open = memory_open,
};

char *mem_devnode(struct device *dev, umode_t *mode)
{
	if (mode && devlist[MINOR(dev->devt)].mode)
		*mode = devlist[MINOR(dev->devt)].mode;
	return nullptr;
}

struct class_ *mem_class;

} // namespace

extern "C" int __init chr_dev_init(void)
{
	if (register_chrdev(MEM_MAJOR, "mem", &memory_fops))
		pr_err("unable to get major %d for memory devs\n", MEM_MAJOR);
	mem_class = class_create(nullptr, "mem");
	if (IS_ERR(mem_class))
		return (int)PTR_ERR(mem_class);
	mem_class->devnode = mem_devnode;
	for (unsigned minor = 1; minor < kMemMinors; minor++) {
		if (!devlist[minor].name)
			continue;
		device_create(mem_class, nullptr, MKDEV(MEM_MAJOR, minor), nullptr, "%s", devlist[minor].name);
	}
	return 0;
}

fs_initcall(chr_dev_init);
