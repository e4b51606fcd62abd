/* Readers of the kernel log: the syslog call (and /proc/kmsg through it),
 * /dev/kmsg with one position per open file, and the iterators the log
 * dumpers read with at panic and oops time.  Readers never hold up writers: a reader whose
 * record was overwritten learns it and goes on at the oldest one. */
#include "readers.h"
#include <vemar/printk.h>
#include <vemar/sysctl.h>
#include <vemar/console.h>
#include <vemar/kmsg_dump.h>
#include <vemar/syslog.h>
#include <vemar/memdev.h>
#include <vemar/mutex.h>
#include <vemar/wait.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/capability.h>
#include <vemar/uaccess.h>
#include <vemar/uio.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/poll.h>
#include <vemar/ratelimit.h>
#include <vemar/spinlock.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>
#include <vemar/kstrtox.h>
#include <vemar/pid.h>
#include <vemar/string.h>
#include <vemar/kernel.h>
#include <vemar/errno.h>
#include <vemar/moduleparam.h>
#include <vemar/init.h>
#include <vemar/jiffies.h>
#include <vemar/syscalls.h>
#include <stdarg.h>

DECLARE_WAIT_QUEUE_HEAD(log_wait);

int dmesg_restrict = 1;

bool log_readers_waiting(void)
{
	return wq_has_sleeper(&log_wait);
}

void wake_up_log_readers(void)
{
	wake_up_interruptible(&log_wait);
}

namespace {

#define CONSOLE_LOG_MAX 1024
#define PRINTK_PREFIX_MAX 48
#define DEVKMSG_BUF_MAX 8192
#define LOG_LINE_MAX (CONSOLE_LOG_MAX - PRINTK_PREFIX_MAX)

DEFINE_MUTEX(syslog_lock);
size_t syslog_partial;
bool syslog_time;

/* clear_seq as a latch: readers take the copy the counter's low bit
 * selects, writers (under syslog_lock) update one copy at a time. */
struct latched_seq {
	unsigned int seq;
	u64 val[2];
};
latched_seq clear_seq = { 0, { 0, 0 } };

u64 latched_seq_read_nolock(latched_seq *ls)
{
	unsigned int seq;
	u64 val;
	do {
		seq = __atomic_load_n(&ls->seq, __ATOMIC_ACQUIRE);
		val = READ_ONCE(ls->val[seq & 1]);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	} while (__atomic_load_n(&ls->seq, __ATOMIC_RELAXED) != seq);
	return val;
}

void latched_seq_write(latched_seq *ls, u64 val)
{
	__atomic_fetch_add(&ls->seq, 1, __ATOMIC_RELEASE);
	WRITE_ONCE(ls->val[0], val);
	__atomic_fetch_add(&ls->seq, 1, __ATOMIC_RELEASE);
	WRITE_ONCE(ls->val[1], val);
}

int saved_console_loglevel = -1;

/* ---- devkmsg_log: "on", "off" or rate-limited ----------------------- */

enum devkmsg_bits : unsigned {
	DEVKMSG_LOG_MASK_ON = 1,
	DEVKMSG_LOG_MASK_OFF = 2,
	DEVKMSG_LOG_MASK_LOCK = 4,
};
unsigned int devkmsg_log = DEVKMSG_LOG_MASK_ON;
} // namespace
char devkmsg_log_str[10] = "on";
namespace {

int devkmsg_parse(const char *str, unsigned int *val)
{
	static const struct {
		const char *name;
		unsigned int bits;
	} words[] = { { "on", DEVKMSG_LOG_MASK_ON }, { "off", DEVKMSG_LOG_MASK_OFF }, { "ratelimit", 0 } };
	for (const auto &w : words) {
		size_t len = strlen(w.name);
		if (!strncmp(str, w.name, len)) {
			*val = w.bits;
			return (int)len;
		}
	}
	return -EINVAL;
}

int control_devkmsg(char *str)
{
	if (!str)
		return -EINVAL;
	unsigned int val;
	if (devkmsg_parse(str, &val) < 0) {
		pr_warn("printk: printk.devkmsg: bad option string '%s'\n", str);
		return 0;
	}
	/* Set on the command line: the sysctl may no longer change it. */
	devkmsg_log = val | DEVKMSG_LOG_MASK_LOCK;
	strscpy(devkmsg_log_str, val == DEVKMSG_LOG_MASK_ON ? "on" : val == DEVKMSG_LOG_MASK_OFF ? "off" : "ratelimit",
		sizeof(devkmsg_log_str));
	return 0;
}
__setup("printk.devkmsg=", control_devkmsg);
} // namespace

/* "printk_devkmsg": one keyword and the newline after it; refused once the
 * command line chose, and a bad text leaves the old setting. */
int devkmsg_sysctl_set_loglvl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char old_str[sizeof(devkmsg_log_str)];
	unsigned int old = devkmsg_log;
	if (write) {
		if (devkmsg_log & DEVKMSG_LOG_MASK_LOCK)
			return -EINVAL;
		strscpy(old_str, devkmsg_log_str, sizeof(old_str));
	}
	int err = proc_dostring(table, write, buffer, lenp, ppos);
	if (err)
		return err;
	if (write) {
		err = devkmsg_parse(devkmsg_log_str, &devkmsg_log);
		if (err < 0 || (size_t)err + 1 != *lenp) {
			devkmsg_log = old;
			strscpy(devkmsg_log_str, old_str, sizeof(devkmsg_log_str));
			return -EINVAL;
		}
	}
	return 0;
}

namespace {

/* ---- formatting ----------------------------------------------------- */

/* The formatted size of a record in the syslog form. */
size_t get_record_print_text_size(struct log_record_info *info, unsigned int line_count, bool syslog,
				  bool time)
{
	char prefix[PRINTK_PREFIX_MAX];
	size_t prefix_len = info_print_prefix(info, syslog, time, prefix);
	size_t text_len = info->text_length;
	if (text_len > LOG_LINE_MAX)
		text_len = LOG_LINE_MAX;
	return (prefix_len * line_count) + text_len + 1;
}

/* The first record from seq on such that all records from it up to
 * max_seq (or the newest) fit in size bytes. */
u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time)
{
	struct log_record_info info;
	unsigned int line_count;
	size_t len = 0;
	u64 seq;
	for (seq = start_seq; prb_read_valid_info(prb, seq, &info, &line_count); seq = info.sequence + 1) {
		if (info.sequence >= max_seq)
			break;
		len += get_record_print_text_size(&info, line_count, syslog, time);
	}
	for (seq = start_seq; prb_read_valid_info(prb, seq, &info, &line_count); seq = info.sequence + 1) {
		if (len <= size || info.sequence >= max_seq)
			break;
		len -= get_record_print_text_size(&info, line_count, syslog, time);
	}
	return seq;
}

bool record_readable(u64 seq)
{
	return prb_read_valid(prb, seq, nullptr);
}

/* ---- syslog --------------------------------------------------------- */

int syslog_print(char *buf, int size)
{
	struct log_record_info info;
	struct log_record r;
	int len = 0;
	u64 seq;

	char *text = (char *)kmalloc(CONSOLE_LOG_MAX, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	prb_rec_init_rd(&r, &info, text, CONSOLE_LOG_MAX);

	mutex_lock(&syslog_lock);
	/* Wait for a record at syslog_seq; the lock is dropped meanwhile. */
	do {
		seq = syslog_seq;
		mutex_unlock(&syslog_lock);
		len = wait_event_interruptible(log_wait, record_readable(seq));
		mutex_lock(&syslog_lock);
		if (len)
			goto out;
	} while (syslog_seq != seq);

	while (size > 0) {
		if (!prb_read_valid(prb, syslog_seq, &r))
			break;
		if (r.info->sequence != syslog_seq) {
			/* Overwritten: go on at the oldest record. */
			syslog_seq = r.info->sequence;
			syslog_partial = 0;
		}
		if (!syslog_partial)
			syslog_time = printk_time;
		size_t skip = syslog_partial;
		size_t n = record_print_text(&r, true, syslog_time);
		if (n - syslog_partial <= (size_t)size) {
			syslog_seq++;
			n -= syslog_partial;
			syslog_partial = 0;
		} else if (!len) {
			n = (size_t)size;
			syslog_partial += n;
		} else {
			n = 0;
		}
		if (!n)
			break;
		mutex_unlock(&syslog_lock);
		unsigned long left = copy_to_user(buf, text + skip, n);
		mutex_lock(&syslog_lock);
		if (left) {
			if (!len)
				len = -EFAULT;
			break;
		}
		len += (int)n;
		size -= (int)n;
		buf += n;
	}
out:
	mutex_unlock(&syslog_lock);
	kfree(text);
	return len;
}

int syslog_print_all(char *buf, int size, bool clear)
{
	struct log_record_info info;
	struct log_record r;
	int len = 0;
	u64 seq;
	bool time = printk_time;

	char *text = (char *)kmalloc(CONSOLE_LOG_MAX, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	seq = find_first_fitting_seq(latched_seq_read_nolock(&clear_seq), (u64)-1, (size_t)size, true, time);
	prb_rec_init_rd(&r, &info, text, CONSOLE_LOG_MAX);
	for (; prb_read_valid(prb, seq, &r); seq = r.info->sequence + 1) {
		size_t textlen = record_print_text(&r, true, time);
		if ((size_t)len + textlen > (size_t)size) {
			seq = r.info->sequence;
			break;
		}
		if (copy_to_user(buf + len, text, textlen))
			len = -EFAULT;
		else
			len += (int)textlen;
		if (len < 0)
			break;
	}
	if (clear) {
		mutex_lock(&syslog_lock);
		latched_seq_write(&clear_seq, seq);
		mutex_unlock(&syslog_lock);
	}
	kfree(text);
	return len;
}

void syslog_clear(void)
{
	mutex_lock(&syslog_lock);
	latched_seq_write(&clear_seq, prb_next_seq(prb));
	mutex_unlock(&syslog_lock);
}

bool syslog_action_restricted(int type)
{
	if (dmesg_restrict)
		return true;
	/* Reading the whole buffer and its size is open to all unless
	 * restricted. */
	return type != SYSLOG_ACTION_READ_ALL && type != SYSLOG_ACTION_SIZE_BUFFER;
}

int check_syslog_permissions(int type, int source)
{
	if (source == SYSLOG_FROM_PROC && type != SYSLOG_ACTION_OPEN)
		return 0;
	if (syslog_action_restricted(type)) {
		if (capable(CAP_SYSLOG))
			return 0;
		if (capable(CAP_SYS_ADMIN)) {
			static bool warned;
			if (!warned) {
				warned = true;
				pr_warn("printk: %s (%d): Attempt to access syslog with CAP_SYS_ADMIN but no CAP_SYSLOG (deprecated).\n",
					current->comm, task_pid_nr_ns(current, nullptr));
			}
			return 0;
		}
		return -EPERM;
	}
	return 0;
}

} // namespace

int do_syslog(int type, char *buf, int len, int source)
{
	struct log_record_info info;
	bool clear = false;
	int error = check_syslog_permissions(type, source);
	if (error)
		return error;

	switch (type) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		break;
	case SYSLOG_ACTION_READ:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		if (!access_ok(buf, (unsigned long)len))
			return -EFAULT;
		error = syslog_print(buf, len);
		break;
	case SYSLOG_ACTION_READ_CLEAR:
		clear = true;
		[[fallthrough]];
	case SYSLOG_ACTION_READ_ALL:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		if (!access_ok(buf, (unsigned long)len))
			return -EFAULT;
		error = syslog_print_all(buf, len, clear);
		break;
	case SYSLOG_ACTION_CLEAR:
		syslog_clear();
		break;
	case SYSLOG_ACTION_CONSOLE_OFF:
		if (saved_console_loglevel == -1)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		break;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != -1) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = -1;
		}
		break;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		if (len < 1 || len > 8)
			return -EINVAL;
		if (len < minimum_console_loglevel)
			len = minimum_console_loglevel;
		console_loglevel = len;
		saved_console_loglevel = -1;
		break;
	case SYSLOG_ACTION_SIZE_UNREAD:
		mutex_lock(&syslog_lock);
		if (!prb_read_valid_info(prb, syslog_seq, &info, nullptr)) {
			mutex_unlock(&syslog_lock);
			return 0;
		}
		if (info.sequence != syslog_seq) {
			syslog_seq = info.sequence;
			syslog_partial = 0;
		}
		if (source == SYSLOG_FROM_PROC) {
			error = (int)(prb_next_seq(prb) - syslog_seq);
		} else {
			bool time = syslog_partial ? syslog_time : printk_time;
			unsigned int line_count;
			u64 seq;
			for (seq = syslog_seq; prb_read_valid_info(prb, seq, &info, &line_count);
			     seq = info.sequence + 1)
				error += (int)get_record_print_text_size(&info, line_count, true, time);
			error -= (int)syslog_partial;
		}
		mutex_unlock(&syslog_lock);
		break;
	case SYSLOG_ACTION_SIZE_BUFFER:
		error = (int)log_buf_len_get();
		break;
	default:
		error = -EINVAL;
		break;
	}
	return error;
}

SYSCALL_DEFINE3(syslog, int, type, char __user *, buf, int, len)
{
	return do_syslog(type, buf, len, SYSLOG_FROM_READER);
}

/* ---- /dev/kmsg ------------------------------------------------------ */

namespace {

struct kmsg_reader {
	u64 seq;
	struct ratelimit_state rs;
	struct mutex lock;
	char buf[DEVKMSG_BUF_MAX];
	struct log_record_info info;
	char text_buf[DEVKMSG_BUF_MAX];
	struct log_record record;
};

__printf(3, 4) int kmsg_emit(int facility, int level, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_emit(facility, level, nullptr, fmt, args);
	va_end(args);
	return r;
}

long devkmsg_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct kmsg_reader *user = (struct kmsg_reader *)iocb->ki_filp->private_data;
	size_t len = iov_iter_count(from);
	if (!user || len > LOG_LINE_MAX)
		return -EINVAL;
	/* Ignored but accepted. */
	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return (long)len;
	/* Rate-limit unless switched on; excess lines vanish silently. */
	if (!(devkmsg_log & DEVKMSG_LOG_MASK_ON)) {
		if (!___ratelimit(&user->rs, current->comm))
			return (long)len;
	}
	char *buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	buf[len] = 0;
	if (copy_from_iter(buf, len, from) != len) {
		kfree(buf);
		return -EFAULT;
	}

	int level = default_message_loglevel;
	int facility = 1; /* user */
	char *line = buf;
	if (line[0] == '<') {
		char *endp = nullptr;
		unsigned long u = simple_strtoul(line + 1, &endp, 10);
		if (endp && endp[0] == '>') {
			level = (int)(u & 7);
			if (u >> 3)
				facility = (int)((u >> 3) & 0xff);
			line = endp + 1;
		}
	}
	kmsg_emit(facility, level, "%s", line);
	kfree(buf);
	return (long)len;
}

long devkmsg_read(struct file *file, char *buf, size_t count, loff_t *)
{
	struct kmsg_reader *user = (struct kmsg_reader *)file->private_data;
	struct log_record *r;
	long ret;
	if (!user)
		return -EBADF;
	r = &user->record;
	ret = mutex_lock_interruptible(&user->lock);
	if (ret)
		return ret;
	if (!prb_read_valid(prb, user->seq, r)) {
		if (file->f_flags & O_NONBLOCK_BIT) {
			ret = -EAGAIN;
			goto out;
		}
		mutex_unlock(&user->lock);
		ret = wait_event_interruptible(log_wait, prb_read_valid(prb, user->seq, r));
		if (ret)
			return ret;
		ret = mutex_lock_interruptible(&user->lock);
		if (ret)
			return ret;
		if (!prb_read_valid(prb, user->seq, r)) {
			ret = 0;
			goto out;
		}
	}
	if (r->info->sequence != user->seq) {
		/* Our record was overwritten: tell the reader once. */
		user->seq = r->info->sequence;
		ret = -EPIPE;
		goto out;
	}
	{
		size_t len = ext_format(r->info, user->text_buf,
					min_t(size_t, r->info->text_length, sizeof(user->text_buf)), user->buf,
					sizeof(user->buf));
		user->seq = r->info->sequence + 1;
		if (len > count) {
			ret = -EINVAL;
			goto out;
		}
		if (copy_to_user(buf, user->buf, len)) {
			ret = -EFAULT;
			goto out;
		}
		ret = (long)len;
	}
out:
	mutex_unlock(&user->lock);
	return ret;
}

/* Only the start points can be sought: the oldest record (SEEK_SET), the
 * first after the last clear (SEEK_DATA) and the end (SEEK_END). */
loff_t devkmsg_llseek(struct file *file, loff_t offset, int whence)
{
	struct kmsg_reader *user = (struct kmsg_reader *)file->private_data;
	if (!user)
		return -EBADF;
	if (offset)
		return -ESPIPE;
	loff_t ret = 0;
	switch (whence) {
	case SEEK_SET:
		user->seq = prb_first_valid_seq(prb);
		break;
	case SEEK_DATA:
		user->seq = latched_seq_read_nolock(&clear_seq);
		break;
	case SEEK_END:
		user->seq = prb_next_seq(prb);
		break;
	default:
		ret = -EINVAL;
	}
	return ret;
}

unsigned int devkmsg_poll(struct file *file, poll_table *wait)
{
	struct kmsg_reader *user = (struct kmsg_reader *)file->private_data;
	struct log_record_info info;
	unsigned int ret = 0;
	if (!user)
		return EPOLLERR | EPOLLNVAL;
	poll_wait(file, &log_wait, wait);
	if (prb_read_valid_info(prb, user->seq, &info, nullptr)) {
		ret = EPOLLIN | EPOLLRDNORM;
		if (info.sequence != user->seq)
			ret |= EPOLLERR | EPOLLPRI;
	}
	return ret;
}

int devkmsg_open(struct inode *inode, struct file *file)
{
	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return -EPERM;
	/* Write-only opens are for logging: no read permission needed. */
	if ((file->f_flags & O_ACCMODE) != O_WRONLY) {
		int err = check_syslog_permissions(SYSLOG_ACTION_READ_ALL, SYSLOG_FROM_READER);
		if (err)
			return err;
	}
	auto *user = (struct kmsg_reader *)kvmalloc(sizeof(struct kmsg_reader), GFP_KERNEL);
	if (!user)
		return -ENOMEM;
	memset(&user->rs, 0, sizeof(user->rs));
	ratelimit_state_init(&user->rs, 5 * HZ, 10);
	user->rs.flags |= RATELIMIT_MSG_ON_RELEASE;
	mutex_init(&user->lock);
	prb_rec_init_rd(&user->record, &user->info, user->text_buf, sizeof(user->text_buf));
	user->seq = prb_first_valid_seq(prb);
	file->private_data = user;
	(void)inode;
	return 0;
}

int devkmsg_release(struct inode *, struct file *file)
{
	struct kmsg_reader *user = (struct kmsg_reader *)file->private_data;
	if (!user)
		return 0;
	if (user->rs.missed)
		pr_warn("printk: %s: %d output lines suppressed due to ratelimiting\n", current->comm,
			user->rs.missed);
	kvfree(user);
	return 0;
}

} // namespace

const struct file_operations kmsg_fops = {
	.llseek = devkmsg_llseek,
	.read = devkmsg_read,
	.write_iter = devkmsg_write,
	.poll = devkmsg_poll,
	.open = devkmsg_open,
	.release = devkmsg_release,
};

/* ---- log dumpers: the iterators (the list is in kmsg_dump.cpp) ------ */

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "printk."
module_param_named(always_kmsg_dump, always_kmsg_dump, bool, 0644);

void kmsg_dump_rewind(struct dump_iterator *iter)
{
	iter->read_seq = latched_seq_read_nolock(&clear_seq);
	iter->end_seq = prb_next_seq(prb);
}

bool kmsg_dump_get_line(struct dump_iterator *iter, bool syslog, char *line, size_t size, size_t *len)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	struct log_record_info info;
	unsigned int line_count;
	struct log_record r;
	size_t l = 0;
	bool ret = false;

	if (iter->read_seq < min_seq)
		iter->read_seq = min_seq;
	prb_rec_init_rd(&r, &info, line, (u32)size);
	if (!line) {
		if (!prb_read_valid_info(prb, iter->read_seq, &info, &line_count))
			goto out;
		l = get_record_print_text_size(&info, line_count, syslog, printk_time);
	} else {
		if (!prb_read_valid(prb, iter->read_seq, &r))
			goto out;
		l = record_print_text(&r, syslog, printk_time);
	}
	iter->read_seq = r.info->sequence + 1;
	ret = true;
out:
	if (len)
		*len = l;
	return ret;
}

bool kmsg_dump_get_buffer(struct dump_iterator *iter, bool syslog, char *buf, size_t size, size_t *len_out)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	struct log_record_info info;
	struct log_record r;
	u64 seq, next_seq;
	size_t len = 0;
	bool ret = false;
	bool time = printk_time;

	if (!buf || !size)
		goto out;
	if (iter->read_seq < min_seq)
		iter->read_seq = min_seq;
	if (prb_read_valid_info(prb, iter->read_seq, &info, nullptr)) {
		if (info.sequence != iter->read_seq)
			iter->read_seq = info.sequence;
	}
	if (iter->read_seq >= iter->end_seq)
		goto out;
	seq = find_first_fitting_seq(iter->read_seq, iter->end_seq, size - 1, syslog, time);
	next_seq = seq;
	prb_rec_init_rd(&r, &info, buf, (u32)size);
	for (; prb_read_valid(prb, seq, &r); seq = r.info->sequence + 1) {
		if (r.info->sequence >= iter->end_seq)
			break;
		len += record_print_text(&r, syslog, time);
		/* The next record lands behind this one. */
		prb_rec_init_rd(&r, &info, buf + len, (u32)(size - len));
	}
	iter->end_seq = next_seq;
	ret = true;
out:
	if (len_out)
		*len_out = len;
	return ret;
}
