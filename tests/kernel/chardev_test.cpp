/* In-kernel cases of the basic character devices, driven through device
 * nodes on the root ramfs and user buffers in a test-built address space:
 * /dev/null, /dev/zero, /dev/full and /dev/mem under read, write and seek;
 * /dev/urandom, /dev/random and getrandom with their flag errors; /dev/kmsg
 * records, writes and seeks; the syslog actions' argument checks. */
#include <vemar/ktest.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/init_syscalls.h>
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/sched.h>
#include <vemar/uaccess.h>
#include <vemar/random.h>
#include <vemar/syslog.h>
#include <vemar/printk.h>
#include <vemar/poll.h>
#include <vemar/string.h>
#include <vemar/slab.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/task_work.h>
#include <asm/mmu_context.h>
#include <asm/memory.h>

namespace {

constexpr unsigned long kPage = 4096;

/* A fresh address space as the running task's own for a scope. */
class user_mm_scope {
public:
	user_mm_scope()
	{
		old_mm_ = current->mm;
		old_active_ = current->active_mm;
		mm_ = mm_alloc();
		if (!mm_)
			return;
		arch_pick_mmap_layout(mm_);
		struct mm_struct *prev = current->active_mm;
		vmacache_flush(current);
		current->mm = mm_;
		current->active_mm = mm_;
		switch_mm(prev, mm_, current);
	}
	~user_mm_scope()
	{
		if (!mm_)
			return;
		sync_mm_rss(current->mm);
		struct mm_struct *prev = current->active_mm;
		vmacache_flush(current);
		current->mm = old_mm_;
		current->active_mm = old_active_;
		switch_mm(prev, old_active_ ? old_active_ : &init_mm, current);
		mmput(mm_);
	}
	bool ok() const { return mm_; }
	/* Anonymous read-write user memory, or 0. */
	char *map(unsigned long len)
	{
		unsigned long a = vm_mmap_pgoff(nullptr, 0, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0);
		return IS_ERR_VALUE(a) ? nullptr : (char *)a;
	}

private:
	struct mm_struct *mm_ = nullptr, *old_mm_ = nullptr, *old_active_ = nullptr;
};

struct node {
	const char *path;
	unsigned minor;
};
const node nodes[] = {
	{ "/ktc/mem", 1 },   { "/ktc/none2", 2 },  { "/ktc/null", 3 },    { "/ktc/zero", 5 },
	{ "/ktc/full", 7 },  { "/ktc/random", 8 }, { "/ktc/urandom", 9 }, { "/ktc/kmsg", 11 },
	{ "/ktc/none12", 12 },
};

void make_nodes()
{
	(void)init_mkdir("/ktc", 0755);
	for (const auto &n : nodes)
		(void)init_mknod(n.path, S_IFCHR | 0666, new_encode_dev(MKDEV(1, n.minor)));
}

void settle()
{
	task_work_run();
	flush_delayed_fput();
}

long uread(struct file *f, char *ubuf, size_t n)
{
	loff_t pos = f->f_pos;
	long r = vfs_read(f, ubuf, n, &pos);
	if (r > 0)
		f->f_pos = pos;
	return r;
}

long uwrite(struct file *f, const char *ubuf, size_t n)
{
	loff_t pos = f->f_pos;
	return vfs_write(f, ubuf, n, &pos);
}

bool all_bytes(const char *kbuf, size_t n, char v)
{
	for (size_t i = 0; i < n; i++)
		if (kbuf[i] != v)
			return false;
	return true;
}

} // namespace

KTEST(chardev, null_zero_full)
{
	user_mm_scope s;
	KT_ASSERT(s.ok());
	make_nodes();
	char *u = s.map(2 * kPage);
	KT_ASSERT(u);
	char k[128];

	struct file *f = filp_open("/ktc/null", O_RDWR, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT_EQ(uread(f, u, 10), 0);
	KT_EXPECT_EQ(uwrite(f, u, 100), 100);
	KT_EXPECT_EQ(vfs_llseek(f, 1234, SEEK_SET), 0);
	fput(f);

	f = filp_open("/ktc/zero", O_RDWR, 0);
	KT_ASSERT(!IS_ERR(f));
	memset(k, 0x5a, sizeof(k));
	KT_EXPECT_EQ(copy_to_user(u, k, sizeof(k)), 0);
	KT_EXPECT_EQ(uread(f, u, 100), 100);
	KT_EXPECT_EQ(copy_from_user(k, u, sizeof(k)), 0);
	KT_EXPECT(all_bytes(k, 100, 0) && all_bytes(k + 100, 28, 0x5a));
	KT_EXPECT_EQ(uwrite(f, u, 64), 64);
	/* The second page gone: the first chunk is all that can be done. */
	KT_EXPECT_EQ(vm_munmap((unsigned long)u + kPage, kPage), 0);
	KT_EXPECT_EQ(uread(f, u, 2 * kPage), (long)kPage);
	KT_EXPECT_EQ(uread(f, u + kPage, 16), -EFAULT);
	fput(f);

	f = filp_open("/ktc/full", O_RDWR, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT_EQ(uwrite(f, u, 1), -ENOSPC);
	memset(k, 0x5a, sizeof(k));
	KT_EXPECT_EQ(copy_to_user(u, k, 16), 0);
	KT_EXPECT_EQ(uread(f, u, 10), 10);
	KT_EXPECT_EQ(copy_from_user(k, u, 16), 0);
	KT_EXPECT(all_bytes(k, 10, 0) && all_bytes(k + 10, 6, 0x5a));
	fput(f);

	KT_EXPECT_EQ(PTR_ERR(filp_open("/ktc/none2", O_RDONLY, 0)), -ENXIO);
	KT_EXPECT_EQ(PTR_ERR(filp_open("/ktc/none12", O_RDONLY, 0)), -ENXIO);
	settle();
}

KTEST(chardev, zero_private_mapping)
{
	user_mm_scope s;
	KT_ASSERT(s.ok());
	make_nodes();
	struct file *f = filp_open("/ktc/zero", O_RDWR, 0);
	KT_ASSERT(!IS_ERR(f));
	/* A private mapping is ordinary anonymous memory: zeros to read,
	 * writable, and nothing of it reaches the device. */
	unsigned long z = vm_mmap_pgoff(f, 0, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE, 0);
	fput(f);
	KT_ASSERT(!IS_ERR_VALUE(z));
	struct vm_area_struct *vma = find_vma(current->mm, z);
	KT_EXPECT(vma && vma->vm_start == z && vma_is_anonymous(vma));
	char k[128];
	memset(k, 0x5a, sizeof(k));
	KT_EXPECT_EQ(copy_from_user(k, (char *)z + kPage - 64, sizeof(k)), 0);
	KT_EXPECT(all_bytes(k, sizeof(k), 0));
	KT_EXPECT_EQ(copy_to_user((char *)z + 10, "abc", 3), 0);
	memset(k, 0x5a, sizeof(k));
	KT_EXPECT_EQ(copy_from_user(k, (char *)z, 16), 0);
	KT_EXPECT(all_bytes(k, 10, 0) && memcmp(k + 10, "abc", 3) == 0 && all_bytes(k + 13, 3, 0));
	KT_EXPECT_EQ(vm_munmap(z, 2 * kPage), 0);
}

KTEST(chardev, mem_limits)
{
	user_mm_scope s;
	KT_ASSERT(s.ok());
	make_nodes();
	char *u = s.map(kPage);
	KT_ASSERT(u);
	struct file *f = filp_open("/ktc/mem", O_RDWR, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT(f->f_mode & FMODE_UNSIGNED_OFFSET);
	/* Positions that read like error numbers are refused. */
	KT_EXPECT_EQ(vfs_llseek(f, -9, SEEK_SET), -EOVERFLOW);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_END), -EINVAL);
	/* RAM (here a kernel page) is denied; a device address outside RAM
	 * is no valid range for reads. */
	void *page = kmalloc(kPage, GFP_KERNEL);
	KT_ASSERT(page);
	loff_t ram = (loff_t)virt_to_phys(page);
	KT_EXPECT_EQ(vfs_llseek(f, ram, SEEK_SET), ram);
	KT_EXPECT_EQ(uread(f, u, 16), -EPERM);
	KT_EXPECT_EQ(uwrite(f, u, 16), -EPERM);
	kfree(page);
	KT_EXPECT_EQ(vfs_llseek(f, 0x09000000, SEEK_SET), 0x09000000);
	KT_EXPECT_EQ(uread(f, u, 16), -EFAULT);
	fput(f);
	settle();
}

KTEST(chardev, random_devices_and_getrandom)
{
	user_mm_scope s;
	KT_ASSERT(s.ok());
	make_nodes();
	char *u = s.map(kPage);
	KT_ASSERT(u);
	KT_EXPECT(rng_is_initialized());

	static const unsigned bad_flags[] = { 8, 6, 0x10, 0x80000000U };
	for (unsigned fl : bad_flags)
		KT_EXPECT_EQ(do_getrandom(u, 16, fl), -EINVAL);
	KT_EXPECT_EQ(do_getrandom(u, 0, 0), 0);
	KT_EXPECT_EQ(do_getrandom(u, 40, 1), 40);
	KT_EXPECT_EQ(do_getrandom(u, 10, 4), 10);
	KT_EXPECT_EQ(do_getrandom((char *)0x10, 10, 0), -EFAULT);

	char a[100], b[100];
	struct file *f = filp_open("/ktc/urandom", O_RDWR, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT_EQ(uread(f, u, 100), 100);
	KT_EXPECT_EQ(copy_from_user(a, u, 100), 0);
	KT_EXPECT_EQ(uread(f, u, 100), 100);
	KT_EXPECT_EQ(copy_from_user(b, u, 100), 0);
	KT_EXPECT(memcmp(a, b, sizeof(a)) != 0);
	/* Writes mix without credit and report what they took. */
	KT_EXPECT_EQ(uwrite(f, u, 100), 100);
	int count = -1;
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x80045200, (unsigned long)u), 0);
	KT_EXPECT_EQ(copy_from_user(&count, u, sizeof(count)), 0);
	KT_EXPECT_EQ(count, 256);
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x1234, 0), -EINVAL);
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x5207, 0), 0);
	KT_EXPECT(!f->f_op->poll);
	fput(f);

	f = filp_open("/ktc/random", O_RDONLY | O_NONBLOCK_BIT, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT_EQ(uread(f, u, 33), 33);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), EPOLLIN | EPOLLRDNORM);
	fput(f);

	u64 x = get_random_u64(), y = get_random_u64();
	u32 p = get_random_u32(), q = get_random_u32();
	KT_EXPECT(x != y && p != q);
	settle();
}

namespace {
/* Reads /dev/kmsg records until one holds `what`; its text, or nullptr. */
const char *find_record(struct file *f, char *u, char *k, size_t n, const char *what)
{
	/* From the oldest record: a UEFI boot or a busy start-up logs many. */
	for (int i = 0; i < 1024; i++) {
		long r = uread(f, u, n - 1);
		if (r <= 0)
			return nullptr;
		if (copy_from_user(k, u, (size_t)r))
			return nullptr;
		k[r] = 0;
		if (ktest_text_contains(k, what))
			return k;
	}
	return nullptr;
}
} // namespace

KTEST(chardev, kmsg_records_writes_and_seeks)
{
	user_mm_scope s;
	KT_ASSERT(s.ok());
	make_nodes();
	char *u = s.map(2 * kPage);
	KT_ASSERT(u);
	char *k = (char *)kmalloc(2 * kPage, GFP_KERNEL);
	KT_ASSERT(k);

	struct file *f = filp_open("/ktc/kmsg", O_RDWR | O_NONBLOCK_BIT, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_END), 0);
	KT_EXPECT_EQ(uread(f, u, 512), -EAGAIN);

	static const char line1[] = "<14>ktest: kmsg one\tx\n";
	static const char line2[] = "<6>ktest: kmsg two\n";
	KT_EXPECT_EQ(copy_to_user(u, line1, sizeof(line1) - 1), 0);
	KT_EXPECT_EQ(uwrite(f, u, sizeof(line1) - 1), (long)sizeof(line1) - 1);
	KT_EXPECT_EQ(copy_to_user(u, line2, sizeof(line2) - 1), 0);
	KT_EXPECT_EQ(uwrite(f, u, sizeof(line2) - 1), (long)sizeof(line2) - 1);
	/* Over the line limit. */
	KT_EXPECT_EQ(uwrite(f, u, 993), -EINVAL);

	/* Level 6, facility 1 for both; the tab escaped. */
	const char *r = find_record(f, u, k, 512, "kmsg one");
	KT_ASSERT(r);
	KT_EXPECT(!strncmp(r, "14,", 3));
	KT_EXPECT(ktest_text_contains(r, ",-;ktest: kmsg one\\x09x\n"));
	/* Too small a buffer: -22, and the record is skipped for this reader. */
	KT_EXPECT_EQ(uread(f, u, 8), -EINVAL);
	KT_EXPECT_EQ(uread(f, u, 512), -EAGAIN);

	/* Back to the oldest record and forward to the second line. */
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_SET), 0);
	r = find_record(f, u, k, 512, "kmsg two");
	KT_ASSERT(r);
	KT_EXPECT(!strncmp(r, "14,", 3));

	KT_EXPECT_EQ(vfs_llseek(f, 1, SEEK_SET), -ESPIPE);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_CUR), -EINVAL);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_DATA), 0);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr) & EPOLLIN, EPOLLIN);
	fput(f);
	kfree(k);
	settle();
}

KTEST(chardev, syslog_actions)
{
	user_mm_scope s;
	KT_ASSERT(s.ok());
	char *u = s.map(kPage);
	KT_ASSERT(u);
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0, SYSLOG_FROM_READER),
		     (int)log_buf_len_get());
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 0, SYSLOG_FROM_READER), -EINVAL);
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 9, SYSLOG_FROM_READER), -EINVAL);
	KT_EXPECT_EQ(do_syslog(11, nullptr, 0, SYSLOG_FROM_READER), -EINVAL);
	KT_EXPECT_EQ(do_syslog(-1, nullptr, 0, SYSLOG_FROM_READER), -EINVAL);
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ, nullptr, 10, SYSLOG_FROM_READER), -EINVAL);
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, u, -1, SYSLOG_FROM_READER), -EINVAL);
	KT_EXPECT(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, SYSLOG_FROM_READER) > 0);

	pr_info("ktest: syslog marker\n");
	int n = do_syslog(SYSLOG_ACTION_READ_ALL, u, (int)kPage - 1, SYSLOG_FROM_READER);
	KT_EXPECT(n > 0 && n < (int)kPage);
	char *k = (char *)kmalloc(kPage, GFP_KERNEL);
	KT_ASSERT(k);
	KT_EXPECT_EQ(copy_from_user(k, u, (size_t)n), 0);
	k[n] = 0;
	/* The newest records, each with its syslog priority. */
	KT_EXPECT(ktest_text_contains(k, "<6>[") && ktest_text_contains(k, "ktest: syslog marker\n"));
	kfree(k);

	int saved = console_loglevel;
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 3, SYSLOG_FROM_READER), 0);
	KT_EXPECT_EQ(console_loglevel, 3);
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0, SYSLOG_FROM_READER), 0);
	KT_EXPECT_EQ(console_loglevel, minimum_console_loglevel);
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_ON, nullptr, 0, SYSLOG_FROM_READER), 0);
	KT_EXPECT_EQ(console_loglevel, 3);
	console_loglevel = saved;
}
