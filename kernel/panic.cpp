/* Warnings, taint and panic.  A warning prints its report and taints; a
 * panic claims the system for one CPU, reports, stops the others, tells the
 * panic notifiers and then waits, restarts or spins.  A second CPU that
 * panics is parked instead of running the sequence again. */
#include <vemar/sprintf.h>
#include <vemar/panic.h>
#include <vemar/smp.h>
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/notifier.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/percpu.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/spinlock.h>
#include <vemar/debug_locks.h>
#include <asm/irqflags.h>
#include <vemar/dump_stack.h>
#include "printk/internal.h"

/* The architecture's register dump; weak so the report links without it. */
__BEGIN_DECLS
void show_regs(struct pt_regs *regs) __weak;
__END_DECLS

const struct taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	{ 'P', 'G', true },
	{ 'F', ' ', true },
	{ 'S', ' ', false },
	{ 'R', ' ', false },
	{ 'M', ' ', false },
	{ 'B', ' ', false },
	{ 'U', ' ', false },
	{ 'D', ' ', false },
	{ 'A', ' ', false },
	{ 'W', ' ', false },
	{ 'C', ' ', true },
	{ 'I', ' ', false },
	{ 'O', ' ', true },
	{ 'E', ' ', true },
	{ 'L', ' ', false },
	{ 'K', ' ', true },
	{ 'X', ' ', true },
	{ 'T', ' ', true },
};
static_assert(TAINT_WARN == 9 && TAINT_RANDSTRUCT == 17);

unsigned long tainted_mask;
int panic_timeout;
int panic_on_oops;
int panic_on_warn;
unsigned long panic_print;
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
bool crash_kexec_post_notifiers;
int pause_on_oops;
int oops_in_progress;
int panic_cpu = PANIC_CPU_INVALID;
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);

namespace {

long no_blink(int state)
{
	return 0;
}

u64 oops_id;
char panic_buf[1024];

DEFINE_SPINLOCK(pause_on_oops_lock);
int pause_on_oops_flag;
int spin_counter;

void crash_smp_send_stop(void)
{
	static bool cpus_stopped;
	if (cpus_stopped)
		return;
	smp_send_stop();
	cpus_stopped = true;
}

void do_oops_enter_exit(void)
{
	static bool spin_lock_released_while_counting;
	if (!pause_on_oops)
		return;
	unsigned long flags;
	spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops_flag == 0) {
		/* This CPU may now print the oops message. */
		pause_on_oops_flag = 1;
	} else if (!spin_counter) {
		/* This CPU gets to do the counting. */
		spin_counter = pause_on_oops;
		do {
			spin_unlock(&pause_on_oops_lock);
			panic_mdelay(1000);
			spin_lock(&pause_on_oops_lock);
		} while (--spin_counter);
		pause_on_oops_flag = 0;
	} else {
		/* This CPU waits for a different one. */
		while (spin_counter) {
			spin_unlock(&pause_on_oops_lock);
			panic_mdelay(1);
			spin_lock(&pause_on_oops_lock);
		}
	}
	(void)spin_lock_released_while_counting;
	spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

/* Random bytes for the oops identifier: the counter's low bits are all
 * the entropy there is before the random pool exists. */
u64 oops_random(void)
{
	u64 x = local_clock() ^ 0x9e3779b97f4a7c15ULL;
	x ^= x >> 33;
	x *= 0xff51afd7ed558ccdULL;
	x ^= x >> 33;
	return x;
}

void panic_print_sys_info(bool console_flush)
{
	if (console_flush) {
		if (panic_print & PANIC_PRINT_ALL_PRINTK_MSG)
			console_flush_on_panic(1);
		return;
	}
	/* Task lists, memory, timers and trace buffers have no reporters yet. */
}

int panic_blink_step(int state, long *elapsed, long *next)
{
	if (*elapsed >= *next) {
		state ^= 1;
		*elapsed += panic_blink(state);
		*next = *elapsed + 200;
	}
	return state;
}

} // namespace

long (*panic_blink)(int state);

void bust_spinlocks(int yes)
{
	if (yes)
		++oops_in_progress;
	else if (--oops_in_progress == 0)
		console_unblank();
}

void add_taint(unsigned flag, int lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks_off())
		pr_warn("Disabling lock debugging due to kernel taint\n");
	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_SEQ_CST);
	if (tainted_mask & panic_on_taint) {
		panic_on_taint = 0;
		panic("panic_on_taint set ...");
	}
}

int test_taint(unsigned flag)
{
	return (__atomic_load_n(&tainted_mask, __ATOMIC_RELAXED) >> flag) & 1;
}

unsigned long get_taint(void)
{
	return __atomic_load_n(&tainted_mask, __ATOMIC_RELAXED);
}

const char *print_tainted(void)
{
	/* "Tainted: " and one character for each of the bits 1 to 17. */
	static char buf[TAINT_FLAGS_COUNT + sizeof("Tainted: ")];
	unsigned long mask = get_taint();
	if (!mask)
		return "Not tainted";
	char *s = buf;
	memcpy(s, "Tainted: ", 9);
	s += 9;
	for (unsigned i = TAINT_FORCED_MODULE; i < TAINT_FLAGS_COUNT; i++)
		*s++ = (mask >> i) & 1 ? taint_flags[i].c_true : taint_flags[i].c_false;
	*s = 0;
	return buf;
}

void print_oops_end_marker(void)
{
	if (!oops_id)
		oops_id = oops_random();
	else
		oops_id++;
	pr_warn("---[ end trace %016llx ]---\n", (unsigned long long)oops_id);
}

extern "C" int init_oops_id(void)
{
	if (!oops_id)
		oops_id = oops_random();
	else
		oops_id++;
	return 0;
}
late_initcall(init_oops_id);

void oops_enter(void)
{
	bust_spinlocks(1);
	debug_locks_off();
	do_oops_enter_exit();
}

void oops_exit(void)
{
	do_oops_enter_exit();
	print_oops_end_marker();
	bust_spinlocks(0);
}

bool oops_may_print(void)
{
	return pause_on_oops_flag == 0;
}

void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
	    const char *fmt, va_list *args)
{
	unsigned int cpu = raw_smp_processor_id();
	int pid = printk_task_id();
	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", cpu, pid, file, line, caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", cpu, pid, caller);
	if (fmt && args) {
		va_list ap;
		va_copy(ap, *args);
		vprintk(fmt, ap);
		va_end(ap);
	}
	/* The loaded-modules line joins with the module loader. */
	if (regs && show_regs)
		show_regs(regs);
	if (panic_on_warn) {
		/* A warning on the way down must not panic again. */
		panic_on_warn = 0;
		panic("panic_on_warn set ...\n");
	}
	if (!regs)
		dump_stack();
	print_oops_end_marker();
	add_taint(taint, LOCKDEP_STILL_OK);
}

void __warn_printk(const char *fmt, ...)
{
	pr_warn("------------[ cut here ]------------\n");
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

void panic(const char *fmt, ...)
{
	va_list args;
	long i, i_next = 0, len;
	int state = 0;
	bool _crash_kexec_post_notifiers = crash_kexec_post_notifiers;

	local_irq_disable();
	int this_cpu = (int)raw_smp_processor_id();
	int old_cpu = PANIC_CPU_INVALID;
	if (!__atomic_compare_exchange_n(&panic_cpu, &old_cpu, this_cpu, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST) &&
	    old_cpu != this_cpu)
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);
	va_start(args, fmt);
	len = vsnprintf(panic_buf, sizeof(panic_buf), fmt, args);
	va_end(args);
	len = len < (long)sizeof(panic_buf) ? len : (long)sizeof(panic_buf) - 1;
	if (len && panic_buf[len - 1] == '\n')
		panic_buf[len - 1] = 0;
	pr_emerg("Kernel panic - not syncing: %s\n", panic_buf);

	/* Inside an oops the stack was already shown. */
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();

	if (!_crash_kexec_post_notifiers)
		smp_send_stop();
	else
		crash_smp_send_stop();

	atomic_notifier_call_chain(&panic_notifier_list, 0, panic_buf);
	panic_print_sys_info(false);

	bust_spinlocks(0);
	debug_locks_off();
	console_flush_on_panic(0);
	panic_print_sys_info(true);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		for (i = 0; i < panic_timeout * 1000; i += 100) {
			state = panic_blink_step(state, &i, &i_next);
			panic_mdelay(100);
		}
	}
	if (panic_timeout != 0)
		emergency_restart();

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", panic_buf);
	/* Reports from NMI-like contexts are only stored: show this one too. */
	console_flush_on_panic(0);
	suppress_printk = 1;
	local_irq_enable();
	for (i = 0;; i += 100) {
		state = panic_blink_step(state, &i, &i_next);
		panic_mdelay(100);
	}
}

void nmi_panic(struct pt_regs *regs, const char *msg)
{
	int this_cpu = (int)raw_smp_processor_id();
	int old_cpu = PANIC_CPU_INVALID;
	if (__atomic_compare_exchange_n(&panic_cpu, &old_cpu, this_cpu, false, __ATOMIC_SEQ_CST,
					__ATOMIC_SEQ_CST))
		panic("%s", msg);
	else if (old_cpu != this_cpu)
		panic_smp_self_stop();
}

/* ---- boot options --------------------------------------------------- */

extern "C" int oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

extern "C" int panic_on_taint_setup(char *s)
{
	if (!s)
		return -EINVAL;
	char *p = s;
	if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
		p += 2;
	unsigned long v = 0;
	bool any = false;
	for (;; p++) {
		unsigned d;
		if (*p >= '0' && *p <= '9')
			d = (unsigned)(*p - '0');
		else if ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'f')
			d = (unsigned)((*p | 0x20) - 'a' + 10);
		else
			break;
		v = v * 16 + d;
		any = true;
	}
	if (!any || (*p && *p != ','))
		return -EINVAL;
	v &= TAINT_FLAGS_MAX;
	if (!v)
		return -EINVAL;
	panic_on_taint = v;
	if (*p == ',' && !strcmp(p + 1, "nousertaint"))
		panic_on_taint_nousertaint = true;
	pr_info("panic_on_taint: bitmask=0x%lx nousertaint_mode=%sabled\n", panic_on_taint,
		panic_on_taint_nousertaint ? "en" : "dis");
	return 0;
}
early_param("panic_on_taint", panic_on_taint_setup);

namespace {

bool parse_int(const char *s, int *out)
{
	bool neg = *s == '-';
	if (neg || *s == '+')
		s++;
	if (*s < '0' || *s > '9')
		return false;
	long v = 0;
	while (*s >= '0' && *s <= '9') {
		v = v * 10 + (*s++ - '0');
		if (v > 0x7fffffffL)
			return false;
	}
	if (*s)
		return false;
	*out = (int)(neg ? -v : v);
	return true;
}

} // namespace

/* Kernel parameters until the parameter parser exists: "panic=",
 * "panic_on_warn=", "pause_on_oops=" and "panic_print=". */
extern "C" int panic_timeout_setup(char *s)
{
	int v;
	if (s && parse_int(s, &v))
		panic_timeout = v;
	return 1;
}
__setup("panic=", panic_timeout_setup);

extern "C" int panic_on_warn_setup(char *s)
{
	int v = 1;
	if (s && *s == '=')
		s++;
	if (!s || !*s || parse_int(s, &v))
		panic_on_warn = v;
	return 1;
}
__setup("panic_on_warn", panic_on_warn_setup);

extern "C" int pause_on_oops_setup(char *s)
{
	int v;
	if (s && parse_int(s, &v))
		pause_on_oops = v;
	return 1;
}
__setup("pause_on_oops=", pause_on_oops_setup);

extern "C" int panic_print_setup(char *s)
{
	int v;
	if (s && parse_int(s, &v))
		panic_print = (unsigned long)v;
	return 1;
}
__setup("panic_print=", panic_print_setup);
