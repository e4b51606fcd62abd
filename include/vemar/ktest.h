/* In-kernel test cases, linked only into the test image (corvane-test).
 *
 * A test file under tests/kernel/ defines cases with KTEST(suite, name); the
 * runner (tests/kernel/ktest_runner.cpp) calls each one at the end of start-up
 * and prints, on the console,
 *     ktest: start, N cases
 *     ktest: <suite>.<name> ok   |   FAIL   |   skipped (<reason>)
 *     ktest: P passed, F failed, S skipped
 * which tests/boot/qemu_run.py reads: it also checks N against the case table
 * of the image.  A case that cannot run on this machine says so with KT_SKIP
 * instead of passing silently.  The shipped image contains no case and
 * no runner: the start-up code only calls ktest_run_all when it is linked in. */
#pragma once

#include <vemar/types.h>

struct ktest {
	const char *suite;
	const char *name;
	int failures;
	const char *skipped; /* why the case did not run, or nullptr */
};

struct ktest_case {
	const char *suite;
	const char *name;
	void (*run)(struct ktest *kt);
};

/* A fatal scenario of the boot tests: the runner calls run instead of the
 * cases when the command line holds the word; run is not expected to
 * return (it ends in a report and a panic). */
struct ktest_crash {
	const char *word;
	void (*run)(void);
};

__BEGIN_DECLS
/* Minimal formatted output for test diagnostics: %s %c %d %i %u %x %p with the
 * l, ll and z length modifiers; independent of the kernel's own printf so that
 * the printing code itself can be tested. */
void ktest_printf(const char *fmt, ...) __printf(1, 2);
/* Whether the test image's command line holds the blank-separated word w
 * (the switches that pick a crash scenario or an opt-in case). */
bool ktest_cmdline_has(const char *w);
/* The cases run on the boot CPU's idle task, which must not sleep: this runs
 * fn(arg) in a kernel thread of its own and yields until it has returned.
 * False if no thread could be made. */
bool ktest_run_in_thread(int (*fn)(void *), void *arg);
/* rcu_barrier from such a thread: every callback queued so far, and those
 * they queued in turn, has run. */
void ktest_rcu_barrier(void);
/* Captures what the kernel log writes to its consoles from start to stop;
 * stop returns the text (valid until the next start). */
void ktest_capture_start(void);
const char *ktest_capture_stop(void);
bool ktest_text_contains(const char *text, const char *what);
void ktest_fail(struct ktest *kt, const char *file, int line, const char *what);
void ktest_fail_u64(struct ktest *kt, const char *file, int line, const char *what, u64 a, u64 b);
/* Entered from start-up in the test image only. */
void ktest_run_all(void) __weak;
__END_DECLS

#define KTEST(suite, name)                                                              \
	static void ktest_fn_##suite##_##name(struct ktest *kt);                        \
	static const struct ktest_case ktest_case_##suite##_##name                      \
		__section(".ktest.cases") __used __aligned(8) = { #suite, #name,         \
								   ktest_fn_##suite##_##name }; \
	static void ktest_fn_##suite##_##name(__maybe_unused struct ktest *kt)

/* Ends the case as skipped: what it checks does not exist on this machine. */
#define KT_SKIP(why)                  \
	do {                          \
		kt->skipped = (why);  \
		return;               \
	} while (0)

#define KT_EXPECT(cond)                                                   \
	do {                                                              \
		if (!(cond))                                              \
			ktest_fail(kt, __FILE__, __LINE__, #cond);        \
	} while (0)

#define KT_EXPECT_EQ(a, b)                                                                  \
	do {                                                                                \
		u64 _kt_a = (u64)(a), _kt_b = (u64)(b);                                     \
		if (_kt_a != _kt_b)                                                         \
			ktest_fail_u64(kt, __FILE__, __LINE__, #a " == " #b, _kt_a, _kt_b); \
	} while (0)

#define KT_ASSERT(cond)                                            \
	do {                                                       \
		if (!(cond)) {                                     \
			ktest_fail(kt, __FILE__, __LINE__, #cond); \
			return;                                    \
		}                                                  \
	} while (0)

#define KTEST_CRASH(word, fn)                                                           \
	static const struct ktest_crash ktest_crash_##fn __section(".ktest.crash") __used \
		__aligned(8) = { word, fn }
