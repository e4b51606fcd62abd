/* Runs the in-kernel test cases of the test image and reports them on the
 * console, then powers the machine off through PSCI. */
#include <vemar/ktest.h>
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/string.h>
#include <vemar/of_fdt.h>
#include <vemar/init.h>
#include <vemar/panic.h>
#include <stdarg.h>
#include <vemar/psci.h>
#include <vemar/kthread.h>
#include <vemar/sched.h>
#include <vemar/err.h>
#include <vemar/rcupdate.h>

__BEGIN_DECLS
extern const struct ktest_case __start_ktest_cases[], __stop_ktest_cases[];
extern const struct ktest_crash __start_ktest_crash[], __stop_ktest_crash[];
__END_DECLS

namespace {

/* Through the early console while it runs; once the serial driver's
 * console has replaced it, straight through that console's write method
 * (a terminal's console, never a capture console a case registered), so
 * the runner's lines still bypass the kernel's log and printf. */
void write_out(const char *s, unsigned int n)
{
	if (early_console_write(s, n))
		return;
	unsigned long flags = local_irq_save();
	struct console *con;
	for_each_console(con)
	{
		if ((con->flags & CONSOLE_FLAG_ENABLED) && !(con->flags & CONSOLE_FLAG_BOOT) && con->device &&
		    con->write) {
			con->write(con, s, n);
			break;
		}
	}
	local_irq_restore(flags);
}

struct kbuf {
	char buf[256];
	unsigned len;
	void put(char c)
	{
		if (len < sizeof(buf))
			buf[len++] = c;
		if (len == sizeof(buf))
			flush();
	}
	void flush()
	{
		write_out(buf, len);
		len = 0;
	}
};

void put_num(kbuf &b, unsigned long long v, unsigned base, int width, char pad, bool neg)
{
	char tmp[24];
	int n = 0;
	do {
		unsigned d = (unsigned)(v % base);
		tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
		v /= base;
	} while (v);
	if (neg)
		tmp[n++] = '-';
	for (int w = n; w < width; w++)
		b.put(pad);
	while (n)
		b.put(tmp[--n]);
}

void vformat(kbuf &b, const char *fmt, va_list ap)
{
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			b.put(*fmt);
			continue;
		}
		fmt++;
		char pad = ' ';
		if (*fmt == '0')
			pad = *fmt++;
		int width = 0;
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + *fmt++ - '0';
		bool lng = false;
		while (*fmt == 'l' || *fmt == 'z') {
			lng = true;
			fmt++;
		}
		switch (*fmt) {
		case 's': {
			const char *s = va_arg(ap, const char *);
			for (s = s ? s : "(null)"; *s; s++)
				b.put(*s);
			break;
		}
		case 'c':
			b.put((char)va_arg(ap, int));
			break;
		case 'd':
		case 'i': {
			long long v = lng ? va_arg(ap, long long) : va_arg(ap, int);
			put_num(b, v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v, 10, width, pad, v < 0);
			break;
		}
		case 'u':
		case 'x': {
			unsigned long long v = lng ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned);
			put_num(b, v, *fmt == 'x' ? 16 : 10, width, pad, false);
			break;
		}
		case 'p':
			b.put('0');
			b.put('x');
			put_num(b, (unsigned long)va_arg(ap, void *), 16, 16, '0', false);
			break;
		default:
			b.put('%');
			b.put(*fmt);
		}
	}
}


} // namespace

/* Whether the command line holds the blank-separated word w. */
/* Console output captured by a case: a console that keeps what the log
 * writes between ktest_capture_start and ktest_capture_stop. */
namespace {
char capture_buf[8192];
unsigned capture_len;

void capture_write(struct console *, const char *s, unsigned int n)
{
	for (unsigned i = 0; i < n && capture_len < sizeof(capture_buf) - 1; i++)
		capture_buf[capture_len++] = s[i];
	capture_buf[capture_len] = 0;
}

struct console capture_console = {
	.name = "ktcapt",
	.write = capture_write,
	.flags = CONSOLE_FLAG_ENABLED,
	.index = 0,
};
} // namespace

void ktest_capture_start(void)
{
	/* Enabled by its owner each time: unregistering clears the flag, and
	 * with a preferred console named (the serial driver's) nothing else
	 * enables it. */
	capture_console.flags = CONSOLE_FLAG_ENABLED;
	register_console(&capture_console);
	/* The console's own "enabled" line is not the case's output. */
	capture_len = 0;
	capture_buf[0] = 0;
}

const char *ktest_capture_stop(void)
{
	unregister_console(&capture_console);
	return capture_buf;
}

bool ktest_text_contains(const char *text, const char *what)
{
	size_t len = strlen(what);
	for (; *text; text++)
		if (!strncmp(text, what, len))
			return true;
	return false;
}

namespace {
/* One helper thread serves every request, so that the cases see the same
 * set of tasks (and of credentials and callbacks they hold) each time. */
struct ktest_thread_call {
	int (*fn)(void *);
	void *arg;
	int done;
};
ktest_thread_call *ktest_request;
struct task_struct *ktest_helper;

int ktest_helper_fn(void *)
{
	for (;;) {
		set_current_state(TASK_IDLE);
		ktest_thread_call *c = __atomic_load_n(&ktest_request, __ATOMIC_ACQUIRE);
		if (!c) {
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		__atomic_store_n(&ktest_request, nullptr, __ATOMIC_RELAXED);
		c->fn(c->arg);
		__atomic_store_n(&c->done, 1, __ATOMIC_RELEASE);
	}
	return 0;
}
} // namespace

bool ktest_run_in_thread(int (*fn)(void *), void *arg)
{
	if (!ktest_helper) {
		struct task_struct *t = kthread_run(ktest_helper_fn, nullptr, "ktest_helper");
		if (IS_ERR(t))
			return false;
		ktest_helper = t;
	}
	ktest_thread_call c = {fn, arg, 0};
	__atomic_store_n(&ktest_request, &c, __ATOMIC_RELEASE);
	wake_up_process(ktest_helper);
	while (!__atomic_load_n(&c.done, __ATOMIC_ACQUIRE))
		schedule();
	return true;
}

void ktest_rcu_barrier(void)
{
	/* Twice: a callback may queue another (a task's last reference, for
	 * one, frees what it holds after a further grace period). */
	ktest_run_in_thread(
		[](void *) {
			rcu_barrier();
			rcu_barrier();
			return 0;
		},
		nullptr);
}

bool ktest_cmdline_has(const char *w)
{
	size_t n = strlen(w);
	for (const char *p = boot_command_line; *p;) {
		while (*p == ' ')
			p++;
		const char *e = p;
		while (*e && *e != ' ')
			e++;
		if ((size_t)(e - p) == n && !strncmp(p, w, n))
			return true;
		p = e;
	}
	return false;
}

void ktest_printf(const char *fmt, ...)
{
	kbuf b{};
	va_list ap;
	va_start(ap, fmt);
	vformat(b, fmt, ap);
	va_end(ap);
	b.flush();
}

void ktest_fail(struct ktest *kt, const char *file, int line, const char *what)
{
	kt->failures++;
	ktest_printf("ktest:     %s:%d: expected %s\n", file, line, what);
}

void ktest_fail_u64(struct ktest *kt, const char *file, int line, const char *what, u64 a, u64 b)
{
	kt->failures++;
	ktest_printf("ktest:     %s:%d: expected %s (0x%llx vs 0x%llx)\n", file, line, what,
		     (unsigned long long)a, (unsigned long long)b);
}

void ktest_run_all(void)
{
	unsigned passed = 0, failed = 0, skipped = 0;
	/* The boot tests of the panic path ask for one instead of the cases. */
	if (ktest_cmdline_has("ktest.panic"))
		panic("ktest: requested panic");
	for (const struct ktest_crash *c = __start_ktest_crash; c < __stop_ktest_crash; c++)
		if (ktest_cmdline_has(c->word)) {
			ktest_printf("ktest: crash scenario %s\n", c->word);
			c->run();
			ktest_printf("ktest: crash scenario %s returned\n", c->word);
		}
	/* Through printk, so that log-level scenarios can see it filtered. */
	pr_info("ktest: start-up reached the case runner\n");
	ktest_printf("ktest: start, %u cases\n", (unsigned)(__stop_ktest_cases - __start_ktest_cases));
	for (const struct ktest_case *c = __start_ktest_cases; c < __stop_ktest_cases; c++) {
		struct ktest kt = { c->suite, c->name, 0, nullptr };
		c->run(&kt);
		if (kt.failures) {
			failed++;
			ktest_printf("ktest: %s.%s FAIL\n", c->suite, c->name);
		} else if (kt.skipped) {
			skipped++;
			ktest_printf("ktest: %s.%s skipped (%s)\n", c->suite, c->name, kt.skipped);
		} else {
			passed++;
			ktest_printf("ktest: %s.%s ok\n", c->suite, c->name);
		}
	}
	ktest_printf("ktest: %u passed, %u failed, %u skipped\n", passed, failed, skipped);
	psci_early_call(PSCI_0_2_FN_SYSTEM_OFF);
}
