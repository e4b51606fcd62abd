/* The printk core: every kernel message is formatted, stored as one record
 * of the log ring and then pushed out to the consoles by whichever CPU holds
 * the console lock.  Storing never takes a lock; the console lock is only
 * try-locked here, so printing never sleeps and one CPU prints for all.
 * Contexts that must not touch the console lock (the scheduler, NMI-like
 * contexts, console drivers themselves) only store and defer the output. */
#include <vemar/sprintf.h>
#include "printk_ringbuffer.h"
#include "internal.h"
#include "readers.h"
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/irq_work.h>
#include <vemar/percpu.h>
#include <vemar/kernel.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/panic.h>
#include <vemar/spinlock.h>
#include <vemar/bug.h>
#include <asm/irqflags.h>
#include <vemar/memblock.h>
#include <vemar/mm.h>

int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT,
	MESSAGE_LOGLEVEL_DEFAULT,
	CONSOLE_LOGLEVEL_MIN,
	CONSOLE_LOGLEVEL_DEFAULT,
};
int suppress_printk;
int printk_delay_msec;

/* ---- the log ring in use -------------------------------------------- */

#define LOG_BUF_SHIFT 14
#define PRB_AVGBITS 5 /* 32 bytes of text per descriptor on average */
#define LOG_BUF_LEN_DEFAULT (1U << LOG_BUF_SHIFT)

namespace {

constexpr unsigned static_count_bits = LOG_BUF_SHIFT - PRB_AVGBITS;
constexpr unsigned static_count = 1U << static_count_bits;
static_assert(static_count == 512);

/* The static ring starts in the state prb_init gives any ring, built at
 * compile time so that messages can be stored before any code has run. */
template <unsigned N> struct desc_array {
	log_descriptor d[N];
};
template <unsigned N> struct info_array {
	log_record_info i[N];
};

constexpr desc_array<static_count> initial_descs()
{
	desc_array<static_count> a{};
	a.d[static_count - 1].state_word.counter =
		(s64)DESC_SV(DESC0_ID(static_count_bits), desc_state::reusable);
	a.d[static_count - 1].text_begin = FAILED_LPOS;
	a.d[static_count - 1].text_next = FAILED_LPOS;
	return a;
}

constexpr info_array<static_count> initial_infos()
{
	info_array<static_count> a{};
	a.i[0].sequence = 0 - (u64)static_count;
	return a;
}

constinit desc_array<static_count> printk_rb_static_descs = initial_descs();
constinit info_array<static_count> printk_rb_static_infos = initial_infos();
alignas(8) char __log_buf[LOG_BUF_LEN_DEFAULT];

constinit printk_ringbuffer printk_rb_static = {
	{ static_count_bits, printk_rb_static_descs.d, printk_rb_static_infos.i,
	  ATOMIC64_INIT((s64)DESC0_ID(static_count_bits)), ATOMIC64_INIT((s64)DESC0_ID(static_count_bits)) },
	{ LOG_BUF_SHIFT, __log_buf, ATOMIC64_INIT(-(s64)LOG_BUF_LEN_DEFAULT),
	  ATOMIC64_INIT(-(s64)LOG_BUF_LEN_DEFAULT) },
	ATOMIC64_INIT(0),
};

} // namespace

struct printk_ringbuffer *prb = &printk_rb_static;
char *log_buf = __log_buf;
u32 log_buf_len = LOG_BUF_LEN_DEFAULT;

char *log_buf_addr_get(void)
{
	return log_buf;
}

u32 log_buf_len_get(void)
{
	return log_buf_len;
}

/* ---- per-CPU state -------------------------------------------------- */

#define PRINTK_PENDING_WAKEUP 0x01
#define PRINTK_PENDING_OUTPUT 0x02
#define PRINTK_MAX_RECURSION 3

bool __printk_percpu_data_ready;

namespace {

/* Indexed by CPU number rather than kept in per-CPU areas: printing works
 * before those exist. */
atomic_t printk_context[NR_CPUS];
atomic_t printk_pending[NR_CPUS];
u8 printk_count[NR_CPUS];
u8 printk_count_nmi[NR_CPUS];
u8 printk_count_early;
u8 printk_count_nmi_early;

void wake_up_klogd_work_func(struct irq_work *);

struct klogd_works {
	struct irq_work w[NR_CPUS];
};
constexpr klogd_works make_klogd_works()
{
	klogd_works k{};
	for (auto &w : k.w)
		w.func = wake_up_klogd_work_func;
	return k;
}
constinit klogd_works wake_up_klogd_work = make_klogd_works();


u8 *recursion_counter(void)
{
	bool nmi = printk_in_nmi();
	if (!__printk_percpu_data_ready)
		return nmi ? &printk_count_nmi_early : &printk_count_early;
	unsigned int cpu = raw_smp_processor_id();
	return nmi ? &printk_count_nmi[cpu] : &printk_count[cpu];
}

/* Interrupts off and the printk-safe context raised: console drivers and
 * the console-lock paths run like this so that a message printed from
 * inside them is stored and deferred instead of recursing. */
unsigned long printk_safe_enter_irqsave(void)
{
	unsigned long flags = local_irq_save();
	__printk_safe_enter();
	return flags;
}

void printk_safe_exit_irqrestore(unsigned long flags)
{
	__printk_safe_exit();
	local_irq_restore(flags);
}

} // namespace

void __printk_safe_enter(void)
{
	atomic_inc(&printk_context[raw_smp_processor_id()]);
}

void __printk_safe_exit(void)
{
	atomic_dec(&printk_context[raw_smp_processor_id()]);
}

/* ---- console lock --------------------------------------------------- */

/* The reader position of the syslog interface (printk_readers.cpp);
 * consoles registered with replay start printing from there. */
u64 syslog_seq;

struct console *console_drivers;
bool ignore_loglevel;
bool printk_time = true;
int console_msg_format = MSG_FORMAT_DEFAULT;
bool keep_bootcon;
bool console_suspend_enabled = true;
bool printk_console_no_auto_verbose;
int console_set_on_cmdline;
int preferred_console = -1;
bool has_preferred_console;
struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];

namespace {

/* A counting semaphore of one.  Nothing can sleep yet, so the sleeping
 * acquire spins. */
atomic_t console_sem = ATOMIC_INIT(1);
int console_locked;
int console_may_schedule;
int console_suspended;

u64 console_seq;
u64 console_dropped;
struct console *exclusive_console;
u64 exclusive_console_stop_seq;
int nr_ext_console_drivers;


DEFINE_RAW_SPINLOCK(console_owner_lock);
const void *console_owner;
bool console_waiter;

bool down_trylock_console_sem(void)
{
	int c = atomic_read(&console_sem);
	while (c > 0) {
		if (atomic_try_cmpxchg(&console_sem, &c, c - 1))
			return true;
	}
	return false;
}

void up_console_sem(void)
{
	atomic_inc(&console_sem);
}

void down_console_sem(void)
{
	while (!down_trylock_console_sem())
		printk_cpu_relax();
}

bool console_trylock_spinning(void)
{
	if (console_trylock())
		return true;

	bool spin = false;
	unsigned long flags = printk_safe_enter_irqsave();
	raw_spin_lock(&console_owner_lock);
	const void *owner = READ_ONCE(console_owner);
	bool waiter = READ_ONCE(console_waiter);
	if (!waiter && owner && owner != printk_current_task()) {
		WRITE_ONCE(console_waiter, true);
		spin = true;
	}
	raw_spin_unlock(&console_owner_lock);
	if (!spin) {
		printk_safe_exit_irqrestore(flags);
		return false;
	}
	/* The owner clears the flag when it hands the lock over to us. */
	while (READ_ONCE(console_waiter))
		printk_cpu_relax();
	printk_safe_exit_irqrestore(flags);
	return true;
}

void console_lock_spinning_enable(void)
{
	raw_spin_lock(&console_owner_lock);
	WRITE_ONCE(console_owner, printk_current_task());
	raw_spin_unlock(&console_owner_lock);
}

/* Returns true when a waiter took the console lock over. */
bool console_lock_spinning_disable_and_check(void)
{
	raw_spin_lock(&console_owner_lock);
	bool waiter = READ_ONCE(console_waiter);
	WRITE_ONCE(console_owner, nullptr);
	raw_spin_unlock(&console_owner_lock);
	if (!waiter)
		return false;
	WRITE_ONCE(console_waiter, false);
	return true;
}

} // namespace

void console_lock(void)
{
	down_console_sem();
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}

int console_trylock(void)
{
	unsigned long flags = printk_safe_enter_irqsave();
	bool ok = down_trylock_console_sem();
	printk_safe_exit_irqrestore(flags);
	if (!ok)
		return 0;
	if (console_suspended) {
		up_console_sem();
		return 0;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 1;
}

int is_console_locked(void)
{
	return console_locked;
}

void console_conditional_schedule(void)
{
	/* No scheduler yet: nothing to yield to. */
}

/* ---- message storing ------------------------------------------------ */

namespace {

u32 printk_caller_id(void)
{
	int pid = printk_task_id();
	if (pid >= 0)
		return (u32)pid;
	return 0x80000000U + raw_smp_processor_id();
}

/* Level and flags from the "\001x" pairs at the start of a text; returns the
 * prefix length. */
u16 printk_parse_prefix(const char *text, int *level, u8 *flags)
{
	u16 prefix_len = 0;
	while (text[0] == KERN_SOH_ASCII && text[1]) {
		char k = text[1];
		if (k >= '0' && k <= '7') {
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = k - '0';
		} else if (k == 'c') {
			if (flags)
				*flags |= LOG_CONT;
		} else {
			break;
		}
		prefix_len += 2;
		text += 2;
	}
	return prefix_len;
}

u16 printk_sprint(char *text, u16 size, int facility, u8 *flags, const char *fmt, va_list args)
{
	int n = vsnprintf(text, size, fmt, args);
	u16 text_len = (u16)min_t(int, n, size ? size - 1 : 0);
	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags |= LOG_NEWLINE;
	}
	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);
		if (prefix_len) {
			text_len -= prefix_len;
			memmove(text, text + prefix_len, text_len);
		}
	}
	return text_len;
}

const char trunc_msg[] = "<truncated>";
constexpr u16 trunc_msg_len = sizeof(trunc_msg) - 1;
static_assert(trunc_msg_len == 11);

void truncate_msg(u16 *text_len, u16 *trunc_len)
{
	/* The quarter of the log keeps one message from evicting everything. */
	u32 max_size = log_buf_len_get() / 4;
	if (*text_len > max_size)
		*text_len = (u16)max_size;
	if (*text_len >= trunc_msg_len) {
		*text_len -= trunc_msg_len;
		*trunc_len = trunc_msg_len;
	} else {
		*trunc_len = 0;
	}
}

} // namespace

int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
		  va_list args)
{
	u32 caller_id = printk_caller_id();
	u64 ts_nsec = local_clock();
	struct reserved_entry e;
	struct log_record r;
	u8 flags = 0;
	u16 reserve_size;
	u16 trunc_len = 0;
	u16 text_len;
	int ret = 0;
	char prefix_buf[8];
	va_list args2;

	unsigned long irqflags = local_irq_save();
	u8 *recursion = recursion_counter();
	if (*recursion > PRINTK_MAX_RECURSION) {
		local_irq_restore(irqflags);
		return 0;
	}
	(*recursion)++;

	va_copy(args2, args);
	int len = vsnprintf(prefix_buf, sizeof(prefix_buf), fmt, args2);
	va_end(args2);
	reserve_size = (u16)min_t(int, len + 1, PRINTK_MESSAGE_MAX);

	if (facility == 0)
		printk_parse_prefix(prefix_buf, &level, &flags);
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags |= LOG_NEWLINE;

	if (flags & LOG_CONT) {
		prb_rec_init_wr(&r, reserve_size);
		if (prb_reserve_in_last(&e, prb, &r, caller_id, PRINTK_MESSAGE_MAX)) {
			text_len = printk_sprint(&r.text_buf[r.info->text_length], reserve_size, facility,
						 &flags, fmt, args);
			r.info->text_length += text_len;
			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}
			ret = text_len;
			goto out;
		}
	}

	prb_rec_init_wr(&r, reserve_size);
	if (!prb_reserve(&e, prb, &r)) {
		truncate_msg(&reserve_size, &trunc_len);
		prb_rec_init_wr(&r, reserve_size + trunc_len);
		if (!prb_reserve(&e, prb, &r))
			goto out;
	}

	text_len = printk_sprint(r.text_buf, reserve_size, facility, &flags, fmt, args);
	if (trunc_len) {
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_len);
		text_len += trunc_len;
	}
	r.info->text_length = text_len;
	r.info->facility = (u8)facility;
	r.info->flags = flags & 0x1f;
	r.info->level = (u8)(level & 7);
	r.info->timestamp_ns = ts_nsec;
	r.info->caller = caller_id;
	if (dev_info) {
		memcpy(r.info->dev_subsystem, dev_info->subsystem, sizeof(r.info->dev_subsystem));
		memcpy(r.info->dev_device, dev_info->device, sizeof(r.info->dev_device));
	}
	if (flags & LOG_NEWLINE)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	ret = text_len;
out:
	(*recursion)--;
	local_irq_restore(irqflags);
	return ret;
}

namespace {

void __wake_up_klogd(int val)
{
	if (!__printk_percpu_data_ready)
		return;
	smp_mb();
	bool readers = log_readers_waiting && log_readers_waiting();
	if (!readers && !(val & PRINTK_PENDING_OUTPUT))
		return;
	unsigned long flags = local_irq_save();
	unsigned int cpu = raw_smp_processor_id();
	atomic_or(val, &printk_pending[cpu]);
	irq_work_queue(&wake_up_klogd_work.w[cpu]);
	local_irq_restore(flags);
}

void wake_up_klogd_work_func(struct irq_work *)
{
	int pending = atomic_xchg(&printk_pending[raw_smp_processor_id()], 0);
	if (pending & PRINTK_PENDING_OUTPUT) {
		if (console_trylock())
			console_unlock();
	}
	if ((pending & PRINTK_PENDING_WAKEUP) && wake_up_log_readers)
		wake_up_log_readers();
}

} // namespace

void wake_up_klogd(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP);
}

void defer_console_output(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP | PRINTK_PENDING_OUTPUT);
}

void printk_trigger_flush(void)
{
	defer_console_output();
}

int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
		 va_list args)
{
	bool in_sched = false;
	if (suppress_printk)
		return 0;
	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}
	if (printk_delay_msec)
		for (int i = 0; i < printk_delay_msec; i++)
			printk_mdelay(1);

	int printed_len = vprintk_store(facility, level, dev_info, fmt, args);

	if (!in_sched) {
		/* Pairs with the barrier after the owner's release in
		 * console_unlock: either we see the lock free, or the owner
		 * sees our record when it looks again. */
		smp_mb();
		if (console_trylock_spinning())
			console_unlock();
	}
	wake_up_klogd();
	return printed_len;
}

int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

int vprintk(const char *fmt, va_list args)
{
	if (atomic_read(&printk_context[raw_smp_processor_id()]) || printk_in_nmi()) {
		int len = vprintk_store(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
		defer_console_output();
		return len;
	}
	return vprintk_default(fmt, args);
}

int _printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

int vprintk_deferred(const char *fmt, va_list args)
{
	int r = vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
	defer_console_output();
	return r;
}

int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_deferred(fmt, args);
	va_end(args);
	return r;
}

/* Jiffies at 300 Hz from the local clock, until the timer code keeps them. */
namespace {
unsigned long printk_jiffies(void)
{
	return (unsigned long)(local_clock() / (1000000000ULL / 300));
}
} // namespace

bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msec)
{
	unsigned long now = printk_jiffies();
	unsigned long interval = (unsigned long)interval_msec * 300 / 1000;
	if (*caller_jiffies == 0 || (long)(now - (*caller_jiffies + interval)) > 0) {
		*caller_jiffies = now ? now : 1;
		return true;
	}
	return false;
}

/* ---- the printk CPU lock -------------------------------------------- */

namespace {
atomic_t printk_cpulock_owner = ATOMIC_INIT(-1);
atomic_t printk_cpulock_nested = ATOMIC_INIT(0);
} // namespace

void __printk_wait_on_cpu_lock(void)
{
	while (atomic_read(&printk_cpulock_owner) != -1)
		printk_cpu_relax();
}

int __printk_cpu_trylock(void)
{
	int cpu = (int)raw_smp_processor_id();
	int old = -1;
	if (atomic_try_cmpxchg_acquire(&printk_cpulock_owner, &old, cpu))
		return 1;
	if (old == cpu) {
		atomic_inc(&printk_cpulock_nested);
		return 1;
	}
	return 0;
}

void __printk_cpu_unlock(void)
{
	if (atomic_read(&printk_cpulock_nested)) {
		atomic_dec(&printk_cpulock_nested);
		return;
	}
	atomic_set_release(&printk_cpulock_owner, -1);
}

/* ---- console output ------------------------------------------------- */

#define CONSOLE_LOG_MAX 1024
#define CONSOLE_EXT_LOG_MAX 8192
#define PREFIX_MAX 32
#define DROPPED_TEXT_MAX 64

namespace {

char console_text[CONSOLE_LOG_MAX];
char console_ext_text[CONSOLE_EXT_LOG_MAX];
char console_dropped_text[DROPPED_TEXT_MAX];

bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

bool can_use_console(void)
{
	if (printk_cpu_online(raw_smp_processor_id()))
		return true;
	struct console *con;
	for_each_console(con)
	{
		if ((con->flags & CONSOLE_FLAG_ENABLED) && (con->flags & CONSOLE_FLAG_ANYTIME))
			return true;
	}
	return false;
}

void call_console_drivers(const char *ext_text, size_t ext_len, const char *text, size_t len)
{
	size_t dropped_len = 0;
	if (!console_drivers)
		return;
	if (console_dropped) {
		dropped_len = (size_t)snprintf(console_dropped_text, sizeof(console_dropped_text),
						      "** %lu printk messages dropped **\n",
						      (unsigned long)console_dropped);
		dropped_len = min(dropped_len, sizeof(console_dropped_text) - 1);
		console_dropped = 0;
	}
	struct console *con;
	for_each_console(con)
	{
		if (exclusive_console && con != exclusive_console)
			continue;
		if (!(con->flags & CONSOLE_FLAG_ENABLED) || !con->write)
			continue;
		if (!printk_cpu_online(raw_smp_processor_id()) && !(con->flags & CONSOLE_FLAG_ANYTIME))
			continue;
		if (con->flags & CONSOLE_FLAG_EXTENDED) {
			con->write(con, ext_text, (unsigned)ext_len);
		} else {
			if (dropped_len)
				con->write(con, console_dropped_text, (unsigned)dropped_len);
			con->write(con, text, (unsigned)len);
		}
	}
}

} // namespace

static size_t ext_escape(char *buf, size_t pos, size_t size, const char *text, size_t len)
{
	for (size_t i = 0; i < len && pos < size; i++) {
		unsigned char c = (unsigned char)text[i];
		if (c < ' ' || c >= 127 || c == '\\') {
			/* An escape goes out whole or not at all. */
			if (size - pos < 5)
				break;
			pos += (size_t)snprintf(buf + pos, size - pos, "\\x%02x", c);
		} else
			buf[pos++] = (char)c;
	}
	return min(pos, size);
}

/* A record in the /dev/kmsg form, for extended consoles. */
size_t ext_format(const log_record_info *info, const char *text, size_t text_len, char *buf, size_t size)
{
	size_t pos = (size_t)snprintf(buf, size, "%u,%llu,%llu,%c%s;",
					     (unsigned)(info->facility << 3) | info->level, info->sequence,
					     info->timestamp_ns / 1000, (info->flags & LOG_CONT) ? 'c' : '-', "");
	/* A header that does not fit is all there is (without its NUL). */
	if (pos >= size)
		return size ? size - 1 : 0;
	pos = ext_escape(buf, pos, size, text, text_len);
	if (pos < size)
		buf[pos++] = '\n';
	struct {
		const char *key;
		const char *val;
		size_t max;
	} dev[] = { { "SUBSYSTEM", info->dev_subsystem, sizeof(info->dev_subsystem) },
		    { "DEVICE", info->dev_device, sizeof(info->dev_device) } };
	for (auto &d : dev) {
		size_t vlen = strnlen(d.val, d.max);
		if (!vlen)
			continue;
		if (pos < size)
			buf[pos++] = ' ';
		pos = ext_escape(buf, pos, size, d.key, strlen(d.key));
		if (pos < size)
			buf[pos++] = '=';
		pos = ext_escape(buf, pos, size, d.val, vlen);
		if (pos < size)
			buf[pos++] = '\n';
	}
	return pos;
}


/* The console line prefix: "<N>" in syslog format, then the time stamp and a
 * blank when time stamps are on. */
size_t info_print_prefix(const struct log_record_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;
	if (syslog)
		len = (size_t)snprintf(buf, PREFIX_MAX, "<%u>", (unsigned)(info->facility << 3) | info->level);
	if (time) {
		u64 ts = info->timestamp_ns;
		unsigned long secs = (unsigned long)(ts / 1000000000ULL);
		unsigned long usecs = (unsigned long)(ts % 1000000000ULL / 1000);
		len += (size_t)snprintf(buf + len, PREFIX_MAX - len, "[%5lu.%06lu]", secs, usecs);
		len = min_t(size_t, len, PREFIX_MAX - 2);
		buf[len++] = ' ';
		buf[len] = 0;
	}
	return min_t(size_t, len, PREFIX_MAX - 1);
}

/* Formats a record read into r->text_buf in place: every line gets the
 * prefix and the last one a newline.  Lines that do not fit (room for a
 * newline and the NUL must remain) are cut or dropped. */
size_t record_print_text(struct log_record *r, bool syslog, bool time)
{
	size_t text_len = min_t(size_t, r->info->text_length, r->text_buf_size);
	size_t buf_size = r->text_buf_size;
	char *text = r->text_buf;
	char prefix[PREFIX_MAX];
	size_t prefix_len = info_print_prefix(r->info, syslog, time, prefix);
	size_t len = 0;

	if (buf_size < 2)
		return 0;
	for (;;) {
		size_t avail = buf_size - len - 2;
		if (prefix_len + text_len > avail) {
			if (prefix_len > avail)
				break;
			text_len = avail - prefix_len;
		}
		char *nl = (char *)memchr(text, '\n', text_len);
		size_t line_len = nl ? (size_t)(nl - text) : text_len;
		memmove(text + prefix_len, text, text_len);
		memcpy(text, prefix, prefix_len);
		if (nl) {
			/* The newline moved along with the text. */
			size_t step = prefix_len + line_len + 1;
			len += step;
			text += step;
			text_len -= line_len + 1;
		} else {
			len += prefix_len + text_len;
			text[prefix_len + text_len] = '\n';
			len++;
			break;
		}
	}
	r->text_buf[len] = 0;
	return len;
}

void console_unlock(void)
{
	struct log_record_info info;
	struct log_record r;

	if (console_suspended) {
		up_console_sem();
		return;
	}
	prb_rec_init_rd(&r, &info, console_text, sizeof(console_text));

	bool do_cond_resched = console_may_schedule;
	console_may_schedule = 0;
again:
	if (!can_use_console()) {
		console_locked = 0;
		up_console_sem();
		return;
	}
	for (;;) {
		size_t ext_len = 0;
		if (!prb_read_valid(prb, console_seq, &r))
			break;
		if (console_seq != r.info->sequence) {
			console_dropped += r.info->sequence - console_seq;
			console_seq = r.info->sequence;
		}
		if (suppress_message_printing(r.info->level)) {
			console_seq++;
			continue;
		}
		if (exclusive_console && console_seq == exclusive_console_stop_seq)
			exclusive_console = nullptr;
		if (nr_ext_console_drivers)
			ext_len = ext_format(r.info, console_text, min_t(size_t, r.info->text_length, sizeof(console_text)),
					     console_ext_text, sizeof(console_ext_text));
		size_t len = record_print_text(&r, console_msg_format & MSG_FORMAT_SYSLOG, printk_time);
		console_seq++;

		unsigned long flags = printk_safe_enter_irqsave();
		console_lock_spinning_enable();
		call_console_drivers(console_ext_text, ext_len, console_text, len);
		bool handover = console_lock_spinning_disable_and_check();
		printk_safe_exit_irqrestore(flags);
		if (handover)
			return;
		if (do_cond_resched)
			console_conditional_schedule();
	}
	exclusive_console = nullptr;
	console_locked = 0;
	{
		unsigned long flags = printk_safe_enter_irqsave();
		up_console_sem();
		printk_safe_exit_irqrestore(flags);
	}
	/* A record stored after the last read but before the release would
	 * otherwise wait for the next message.  The barrier orders the release
	 * before the look, against the printer's store-then-trylock. */
	smp_mb();
	if (prb_read_valid(prb, console_seq, nullptr) && console_trylock())
		goto again;
}

void console_unblank(void)
{
	if (oops_in_progress) {
		if (!console_trylock())
			return;
	} else {
		console_lock();
	}
	console_locked = 1;
	console_may_schedule = 0;
	struct console *con;
	for_each_console(con)
	{
		if ((con->flags & CONSOLE_FLAG_ENABLED) && con->unblank)
			con->unblank();
	}
	console_unlock();
}

void console_flush_on_panic(int mode)
{
	console_trylock();
	console_may_schedule = 0;
	if (mode == 1)
		console_seq = prb_first_valid_seq(prb);
	console_unlock();
}

void console_verbose(void)
{
	if (console_loglevel && !printk_console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

struct tty_driver *console_device(int *index)
{
	struct tty_driver *driver = nullptr;
	console_lock();
	struct console *con;
	for_each_console(con)
	{
		if (!con->device)
			continue;
		driver = con->device(con, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

void console_stop(struct console *con)
{
	console_lock();
	con->flags &= ~CONSOLE_FLAG_ENABLED;
	console_unlock();
}

void console_start(struct console *con)
{
	console_lock();
	con->flags |= CONSOLE_FLAG_ENABLED;
	console_unlock();
}

void suspend_console(void)
{
	if (!console_suspend_enabled)
		return;
	pr_info("printk: Suspending console(s) (use no_console_suspend to debug)\n");
	console_lock();
	console_suspended = 1;
	up_console_sem();
}

void resume_console(void)
{
	if (!console_suspend_enabled)
		return;
	down_console_sem();
	console_suspended = 0;
	console_unlock();
}

/* ---- console registration ------------------------------------------- */

extern "C" int __add_preferred_console(const char *name, int idx, char *options, bool user_specified)
{
	int i;
	struct console_cmdline *c;
	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (strcmp(c->name, name) == 0 && c->index == idx) {
			if (user_specified)
				c->user_specified = true;
			preferred_console = i;
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	preferred_console = i;
	size_t n = strnlen(name, sizeof(c->name) - 1);
	memcpy(c->name, name, n);
	c->name[n] = 0;
	c->options = options;
	c->user_specified = user_specified;
	c->index = idx;
	return 0;
}

int add_preferred_console(const char *name, int idx, char *options)
{
	return __add_preferred_console(name, idx, options, false);
}

/* "console=": a device name with unit number and options, "ttyS" implied
 * before a leading digit; empty or "null" selects the null console. */
extern "C" int console_setup(char *str)
{
	char buf[20];
	char *s, *options;
	int idx;

	if (!str || str[0] == 0 || strcmp(str, "null") == 0) {
		__add_preferred_console("ttynull", 0, nullptr, true);
		return 1;
	}
	if (str[0] >= '0' && str[0] <= '9') {
		memcpy(buf, "ttyS", 4);
		size_t n = strnlen(str, sizeof(buf) - 5);
		memcpy(buf + 4, str, n);
		buf[4 + n] = 0;
	} else {
		size_t n = strnlen(str, sizeof(buf) - 1);
		memcpy(buf, str, n);
		buf[n] = 0;
	}
	options = strchr(str, ',');
	if (options)
		*(options++) = 0;
	/* The name part of the copy ends where the value's comma was. */
	s = strchr(buf, ',');
	if (s)
		*s = 0;
	for (s = buf; *s; s++)
		if ((*s >= '0' && *s <= '9') || *s == ',')
			break;
	idx = 0;
	/* A unit number beyond any device saturates instead of wrapping. */
	for (char *d = s; *d >= '0' && *d <= '9'; d++)
		idx = idx > (INT_MAX - 9) / 10 ? INT_MAX : idx * 10 + (*d - '0');
	*s = 0;
	__add_preferred_console(buf, idx, options, true);
	console_set_on_cmdline = 1;
	return 1;
}
__setup("console=", console_setup);

namespace {

int try_enable_preferred_console(struct console *newcon, bool user_specified)
{
	struct console_cmdline *c;
	int i, err;
	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = (s16)c->index;
			if (newcon->setup && (err = newcon->setup(newcon, c->options)) != 0)
				return err;
		}
		newcon->flags |= CONSOLE_FLAG_ENABLED;
		if (i == preferred_console) {
			newcon->flags |= CONSOLE_FLAG_PRIMARY;
			has_preferred_console = true;
		}
		return 0;
	}
	/* Enabled by its driver before registration: fine for a platform
	 * default, not a match for what the user asked for. */
	if (newcon->flags & CONSOLE_FLAG_ENABLED)
		return user_specified ? -ENOENT : 0;
	return -ENOENT;
}

void try_enable_default_console(struct console *newcon)
{
	if (newcon->index < 0)
		newcon->index = 0;
	if (newcon->setup && newcon->setup(newcon, nullptr) != 0)
		return;
	newcon->flags |= CONSOLE_FLAG_ENABLED;
	if (newcon->device) {
		newcon->flags |= CONSOLE_FLAG_PRIMARY;
		has_preferred_console = true;
	}
}

} // namespace

void register_console(struct console *newcon)
{
	struct console *con;
	struct console *bcon = nullptr;
	int err;

	for_each_console(con)
	{
		if (WARN(con == newcon, "console '%s%d' already registered\n", con->name, con->index))
			return;
	}
	for_each_console(con)
	{
		if ((newcon->flags & CONSOLE_FLAG_BOOT) && !(con->flags & CONSOLE_FLAG_BOOT)) {
			pr_info("printk: Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
			return;
		}
	}
	if (console_drivers && (console_drivers->flags & CONSOLE_FLAG_BOOT))
		bcon = console_drivers;
	if (!has_preferred_console || bcon || !console_drivers)
		has_preferred_console = preferred_console >= 0;

	if (!has_preferred_console)
		try_enable_default_console(newcon);

	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);
	if (err || (newcon->flags & CONSOLE_FLAG_BRAILLE))
		return;

	/* The log was already shown on this device by its boot console. */
	if (bcon && (newcon->flags & (CONSOLE_FLAG_PRIMARY | CONSOLE_FLAG_BOOT)) == CONSOLE_FLAG_PRIMARY)
		newcon->flags &= ~CONSOLE_FLAG_REPLAY;

	console_lock();
	if ((newcon->flags & CONSOLE_FLAG_PRIMARY) || !console_drivers) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CONSOLE_FLAG_PRIMARY;
		newcon->flags |= CONSOLE_FLAG_PRIMARY;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}
	if (newcon->flags & CONSOLE_FLAG_EXTENDED)
		nr_ext_console_drivers++;
	if (newcon->flags & CONSOLE_FLAG_REPLAY) {
		exclusive_console = newcon;
		exclusive_console_stop_seq = console_seq;
		console_seq = syslog_seq;
	}
	console_unlock();

	pr_info("printk: %sconsole [%s%d] enabled\n", (newcon->flags & CONSOLE_FLAG_BOOT) ? "boot" : "",
		newcon->name, newcon->index);

	if (bcon && (newcon->flags & (CONSOLE_FLAG_PRIMARY | CONSOLE_FLAG_BOOT)) == CONSOLE_FLAG_PRIMARY &&
	    !keep_bootcon) {
		for (con = console_drivers; con;) {
			struct console *next = con->next;
			if (con->flags & CONSOLE_FLAG_BOOT)
				unregister_console(con);
			con = next;
		}
	}
}

int unregister_console(struct console *console)
{
	int res = -ENODEV;
	pr_info("printk: %sconsole [%s%d] disabled\n", (console->flags & CONSOLE_FLAG_BOOT) ? "boot" : "",
		console->name, console->index);

	console_lock();
	struct console **link = &console_drivers;
	while (*link && *link != console)
		link = &(*link)->next;
	if (!*link) {
		console->flags &= ~CONSOLE_FLAG_ENABLED;
		console_unlock();
		return res;
	}
	*link = console->next;
	if (console->flags & CONSOLE_FLAG_EXTENDED)
		nr_ext_console_drivers--;
	if (console_drivers && (console->flags & CONSOLE_FLAG_PRIMARY))
		console_drivers->flags |= CONSOLE_FLAG_PRIMARY;
	console->flags &= ~(CONSOLE_FLAG_ENABLED | CONSOLE_FLAG_PRIMARY);
	console->next = nullptr;
	if (exclusive_console == console)
		exclusive_console = nullptr;
	console_unlock();

	res = 0;
	if (console->exit)
		res = console->exit(console);
	return res;
}

/* ---- start-up ------------------------------------------------------- */

namespace {

u32 new_log_buf_len;

/* Sizes with K, M or G suffixes. */
unsigned long long parse_size(const char *s, char **end)
{
	unsigned long long v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (unsigned long long)(*s++ - '0');
	switch (*s) {
	case 'G':
	case 'g':
		v <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		v <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		v <<= 10;
		s++;
		break;
	default:
		break;
	}
	*end = (char *)s;
	return v;
}

unsigned long long roundup_pow_of_two(unsigned long long v)
{
	unsigned long long p = 1;
	while (p < v)
		p <<= 1;
	return p;
}

void log_buf_len_update(unsigned long long size)
{
	if (size > (1ULL << 31)) {
		pr_warn("printk: log_buf over 2G is not supported.\n");
		size = (1ULL << 31) - 1;
	}
	if (size)
		size = roundup_pow_of_two(size);
	if (size > log_buf_len)
		new_log_buf_len = (u32)min_t(unsigned long long, size, 1ULL << 31);
}

} // namespace

extern "C" int log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	char *end;
	unsigned long long size = parse_size(str, &end);
	log_buf_len_update(size);
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

namespace {

/* A larger log comes from the boot memory allocator, which still owns all
 * memory when start-up switches rings. */
void *log_buf_alloc(size_t size)
{
	return memblock_alloc(size, 8);
}

void log_buf_free(void *ptr, size_t size)
{
	memblock_free(__pa(ptr), size);
}

} // namespace

void setup_log_buf(int early)
{
	static printk_ringbuffer printk_rb_dynamic;
	struct log_record_info info;
	struct reserved_entry e;
	struct log_record dest_r;
	struct log_record r;
	char *new_log_buf;
	log_descriptor *new_descs;
	log_record_info *new_infos;
	unsigned int new_descs_count;
	size_t new_descs_size, new_infos_size;
	unsigned int free;
	u64 seq;

	__printk_percpu_data_ready = true;
	if (log_buf != __log_buf)
		return;

	unsigned int cpus = printk_possible_cpus();
	if (!new_log_buf_len && cpus > 1) {
		unsigned int cpu_extra = (cpus - 1) * 4096;
		if (cpu_extra > LOG_BUF_LEN_DEFAULT / 2) {
			pr_info("printk: log_buf_len individual max cpu contribution: %d bytes\n", 4096);
			pr_info("printk: log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
			pr_info("printk: log_buf_len min size: %d bytes\n", LOG_BUF_LEN_DEFAULT);
			log_buf_len_update(cpu_extra + LOG_BUF_LEN_DEFAULT);
		}
	}
	if (!new_log_buf_len)
		return;

	new_descs_count = new_log_buf_len >> PRB_AVGBITS;
	if (new_descs_count == 0) {
		pr_err("printk: new_log_buf_len: %lu too small\n", (unsigned long)new_log_buf_len);
		return;
	}
	new_log_buf = (char *)log_buf_alloc(new_log_buf_len);
	if (!new_log_buf) {
		pr_err("printk: log_buf_len: %lu text bytes not available\n", (unsigned long)new_log_buf_len);
		return;
	}
	new_descs_size = new_descs_count * sizeof(log_descriptor);
	new_descs = (log_descriptor *)log_buf_alloc(new_descs_size);
	if (!new_descs) {
		pr_err("printk: log_buf_len: %zu desc bytes not available\n", new_descs_size);
		log_buf_free(new_log_buf, new_log_buf_len);
		return;
	}
	new_infos_size = new_descs_count * sizeof(log_record_info);
	new_infos = (log_record_info *)log_buf_alloc(new_infos_size);
	if (!new_infos) {
		pr_err("printk: log_buf_len: %zu info bytes not available\n", new_infos_size);
		log_buf_free(new_descs, new_descs_size);
		log_buf_free(new_log_buf, new_log_buf_len);
		return;
	}

	static char setup_text_buf[PRINTK_MESSAGE_MAX];
	prb_rec_init_rd(&r, &info, setup_text_buf, sizeof(setup_text_buf));
	prb_init(&printk_rb_dynamic, new_log_buf, (unsigned)__builtin_ctz(new_log_buf_len), new_descs,
		 (unsigned)__builtin_ctz(new_descs_count), new_infos);

	auto copy_record = [&](void) -> unsigned int {
		prb_rec_init_wr(&dest_r, r.info->text_length);
		if (!prb_reserve(&e, &printk_rb_dynamic, &dest_r))
			return 0;
		memcpy(dest_r.text_buf, r.text_buf, min_t(u32, r.info->text_length, sizeof(setup_text_buf)));
		dest_r.info->text_length = r.info->text_length;
		dest_r.info->facility = r.info->facility;
		dest_r.info->level = r.info->level;
		dest_r.info->flags = r.info->flags;
		dest_r.info->timestamp_ns = r.info->timestamp_ns;
		dest_r.info->caller = r.info->caller;
		memcpy(dest_r.info->dev_subsystem, r.info->dev_subsystem, sizeof(info.dev_subsystem));
		memcpy(dest_r.info->dev_device, r.info->dev_device, sizeof(info.dev_device));
		prb_final_commit(&e);
		return prb_record_text_space(&e);
	};

	unsigned long flags = local_irq_save();
	log_buf_len = new_log_buf_len;
	log_buf = new_log_buf;
	new_log_buf_len = 0;
	free = LOG_BUF_LEN_DEFAULT;
	for (seq = 0; prb_read_valid(&printk_rb_static, seq, &r); seq = r.info->sequence + 1)
		free -= min(free, copy_record());
	u64 first_pass_end = seq;
	prb = &printk_rb_dynamic;
	local_irq_restore(flags);

	/* Records stored while interrupts were back on. */
	for (seq = first_pass_end; prb_read_valid(&printk_rb_static, seq, &r); seq = r.info->sequence + 1)
		copy_record();
	if (seq != prb_next_seq(&printk_rb_static))
		pr_err("printk: dropped %llu messages\n", prb_next_seq(&printk_rb_static) - seq);

	pr_info("printk: log_buf_len: %u bytes\n", log_buf_len);
	pr_info("printk: early log buf free: %u(%u%%)\n", free, (free * 100) / LOG_BUF_LEN_DEFAULT);
}

void console_init(void)
{
	for (const initcall_entry_t *ce = __con_initcall_start; ce < __con_initcall_end; ce++)
		initcall_from_entry(ce)();
}

extern "C" int printk_late_init(void)
{
	struct console *con;
	for (con = console_drivers; con;) {
		struct console *next = con->next;
		auto in_init = [](const void *p) {
			return (const char *)p >= __init_begin && (const char *)p < __init_end;
		};
		if ((con->flags & CONSOLE_FLAG_BOOT) &&
		    (in_init(con) || in_init((const void *)con->write) || in_init((const void *)con->read) ||
		     in_init((const void *)con->device) || in_init((const void *)con->unblank) ||
		     in_init(con->data))) {
			pr_warn("printk: bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
				con->name, con->index);
			unregister_console(con);
		}
		con = next;
	}
	printk_cpu_callbacks_init();
	return 0;
}
late_initcall(printk_late_init);

/* ---- boot options of the log and the consoles ----------------------- */

extern "C" int ignore_loglevel_setup(char *str)
{
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

extern "C" int keep_bootcon_setup(char *str)
{
	keep_bootcon = true;
	pr_info("debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

extern "C" int console_msg_format_setup(char *str)
{
	if (!str)
		return 1;
	if (strcmp(str, "syslog") == 0)
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (strcmp(str, "default") == 0)
		console_msg_format = MSG_FORMAT_DEFAULT;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

extern "C" int console_suspend_disable(char *str)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

extern "C" int loglevel(char *str)
{
	if (!str || !*str)
		return -EINVAL;
	bool neg = *str == '-';
	const char *p = neg ? str + 1 : str;
	if (*p < '0' || *p > '9')
		return -EINVAL;
	long v = 0;
	for (; *p >= '0' && *p <= '9'; p++) {
		v = v * 10 + (*p - '0');
		if (v > INT_MAX)
			return -EINVAL;
	}
	if (*p && *p != '\n')
		return -EINVAL;
	console_loglevel = (int)(neg ? -v : v);
	return 0;
}
early_param("loglevel", loglevel);

extern "C" int quiet_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	return 0;
}
early_param("quiet", quiet_kernel);

extern "C" int debug_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}
early_param("debug", debug_kernel);
