/* Exception handling on the machine: exception-table fix-ups of kernel
 * loads from unmapped, user-range and non-canonical addresses, break and
 * undefined-instruction hooks, the unwinder and %pS over the image's symbol
 * table, and the report of a warning taken through BRK.  The fatal paths
 * (BUG, oops, panic_on_oops, stack overflow, faults in handlers) are crash
 * scenarios of the boot tests, chosen by a command-line word. */
#include <vemar/ktest.h>
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/notifier.h>
#include <vemar/kallsyms.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/sched.h>
#include <vemar/bug.h>
#include <vemar/extable.h>
#include <asm/extable.h>
#include <asm/debug-monitors.h>
#include <asm/traps.h>
#include <asm/stacktrace.h>
#include <asm/memory.h>
#include <asm/exception.h>
#include <vemar/percpu.h>

namespace {

/* Unmapped for good: nothing is ever placed at the start of the module area. */
constexpr unsigned long UNMAPPED_KERNEL = MODULES_VADDR + 0x10000;
constexpr unsigned long USER_ADDR = 0x12345000;
constexpr unsigned long NON_CANONICAL = 0x0001000000000000UL;

char captured[8192];
unsigned captured_len;

void capture_write(struct console *, const char *s, unsigned int n)
{
	for (unsigned i = 0; i < n && captured_len < sizeof(captured) - 1; i++)
		captured[captured_len++] = s[i];
	captured[captured_len] = 0;
}

struct console capture_console = {
	.name = "kxcap",
	.write = capture_write,
	.flags = CONSOLE_FLAG_ENABLED,
	.index = 0,
};

bool contains(const char *text, const char *what)
{
	size_t len = strlen(what);
	for (; *text; text++)
		if (!strncmp(text, what, len))
			return true;
	return false;
}

} // namespace

KTEST(extable, fixup_returns_efault)
{
	static const struct {
		unsigned long addr;
		const char *what;
	} cases[] = {
		{ UNMAPPED_KERNEL, "unmapped kernel address" },
		{ USER_ADDR, "user address" },
		{ NON_CANONICAL, "non-canonical address" },
		{ 0x10, "near-NULL address" },
	};
	for (const auto &c : cases) {
		u64 v = 0x5a5a;
		int err = get_kernel_nofault_u64(&v, (const void *)c.addr);
		if (err != -14 || v != 0)
			ktest_printf("ktest:     %s: err %d\n", c.what, err);
		KT_EXPECT_EQ(err, -14);
		KT_EXPECT_EQ(v, 0);
	}
	/* A readable address reads normally. */
	static const u64 word = 0x1122334455667788ULL;
	u64 v = 0;
	KT_EXPECT_EQ(get_kernel_nofault_u64(&v, &word), 0);
	KT_EXPECT_EQ(v, word);
	u8 b = 0;
	KT_EXPECT_EQ(get_kernel_nofault_u8(&b, (const u8 *)&word + 1), 0);
	KT_EXPECT_EQ(b, 0x77);
}

KTEST(extable, table_is_sorted_and_searchable)
{
	size_t n = (size_t)(__stop___ex_table - __start___ex_table);
	KT_ASSERT(n > 0);
	for (size_t i = 1; i < n; i++)
		KT_EXPECT(ex_to_insn(&__start___ex_table[i - 1]) <= ex_to_insn(&__start___ex_table[i]));
	for (size_t i = 0; i < n; i++)
		KT_EXPECT(search_exception_tables(ex_to_insn(&__start___ex_table[i])) == &__start___ex_table[i]);
}

namespace {
int first_hits, second_hits;

int first_brk(struct pt_regs *regs, unsigned long esr)
{
	first_hits++;
	arm64_skip_faulting_instruction(regs, 4);
	return DBG_HOOK_HANDLED;
}

int second_brk(struct pt_regs *regs, unsigned long esr)
{
	second_hits++;
	arm64_skip_faulting_instruction(regs, 4);
	return DBG_HOOK_HANDLED;
}

struct break_hook first_hook = { .node = {}, .fn = first_brk, .imm = 0x7e1, .mask = 0 };
struct break_hook second_hook = { .node = {}, .fn = second_brk, .imm = 0x7e1, .mask = 0 };
/* Matches 0x7e0 to 0x7e3. */
struct break_hook masked_hook = { .node = {}, .fn = second_brk, .imm = 0x7e0, .mask = 0x3 };

int undef_hits;
int undef_fn(struct pt_regs *regs, u32 instr)
{
	undef_hits++;
	arm64_skip_faulting_instruction(regs, 4);
	return 0;
}
struct undef_hook test_undef = {
	.node = {},
	.instr_mask = 0xffffffff,
	.instr_val = 0x00001234, /* UDF #0x1234 */
	.pstate_mask = PSR_MODE_MASK,
	.pstate_val = 0, /* never: user mode only */
	.fn = undef_fn,
};
struct undef_hook test_undef_kernel = {
	.node = {},
	.instr_mask = 0xffffffff,
	.instr_val = 0x00001234,
	.pstate_mask = 0,
	.pstate_val = 0,
	.fn = undef_fn,
};
} // namespace

KTEST(debug, break_hooks_earliest_registered_wins)
{
	first_hits = second_hits = 0;
	register_kernel_break_hook(&first_hook);
	register_kernel_break_hook(&second_hook);
	__asm__ volatile("brk #0x7e1" ::: "memory");
	KT_EXPECT_EQ(first_hits, 1);
	KT_EXPECT_EQ(second_hits, 0);
	unregister_kernel_break_hook(&first_hook);
	__asm__ volatile("brk #0x7e1" ::: "memory");
	KT_EXPECT_EQ(second_hits, 1);
	unregister_kernel_break_hook(&second_hook);

	register_kernel_break_hook(&masked_hook);
	__asm__ volatile("brk #0x7e2" ::: "memory");
	__asm__ volatile("brk #0x7e3" ::: "memory");
	KT_EXPECT_EQ(second_hits, 3);
	unregister_kernel_break_hook(&masked_hook);
}

KTEST(traps, undef_hook_matches_instruction_and_mode)
{
	undef_hits = 0;
	/* A hook for user mode only must not claim a kernel instruction; the
	 * kernel-mode hook next to it does. */
	register_undef_hook(&test_undef);
	register_undef_hook(&test_undef_kernel);
	__asm__ volatile(".inst 0x00001234" ::: "memory");
	KT_EXPECT_EQ(undef_hits, 1);
	unregister_undef_hook(&test_undef_kernel);
	unregister_undef_hook(&test_undef);
}

KTEST(traps, esr_class_names)
{
	KT_EXPECT(!strcmp(esr_get_class_string(0x3cUL << 26), "BRK (AArch64)"));
	KT_EXPECT(!strcmp(esr_get_class_string(0x25UL << 26), "DABT (current EL)"));
	KT_EXPECT(!strcmp(esr_get_class_string(0x02UL << 26), "UNRECOGNIZED EC"));
}

extern "C" {
noinline unsigned long ktest_sym_target(unsigned long x)
{
	__asm__ volatile("" ::: "memory");
	return x * 3 + 1;
}
}

KTEST(kallsyms, symbol_text_forms)
{
	char buf[KSYM_SYMBOL_LEN];
	unsigned long fn = (unsigned long)&ktest_sym_target;
	KT_EXPECT_EQ(kallsyms_lookup_name("ktest_sym_target"), fn);
	unsigned long size = 0, off = 1;
	KT_ASSERT(kallsyms_lookup_size_offset(fn, &size, &off));
	KT_EXPECT_EQ(off, 0);
	KT_EXPECT(size >= 8 && size < 0x1000);
	char want[64];
	sprintf(want, "ktest_sym_target+0x0/%#lx", size);
	sprintf(buf, "%pS", (void *)fn);
	KT_EXPECT(!strcmp(buf, want));
	sprintf(want, "ktest_sym_target+0x4/%#lx", size);
	sprintf(buf, "%pS", (void *)(fn + 4));
	KT_EXPECT(!strcmp(buf, want));
	sprintf(buf, "%ps", (void *)(fn + 4));
	KT_EXPECT(!strcmp(buf, "ktest_sym_target"));
	/* A return address just past the function still names it. */
	sprintf(want, "ktest_sym_target+%#lx/%#lx", size, size);
	sprintf(buf, "%pB", (void *)(fn + size));
	KT_EXPECT(!strcmp(buf, want));
	/* No symbol outside the image. */
	sprintf(buf, "%pS", (void *)UNMAPPED_KERNEL);
	KT_EXPECT(!strcmp(buf, "0xffff800000010000"));
}

namespace {
struct trace {
	unsigned long pc[32];
	int n;
};

bool collect(void *cookie, unsigned long pc)
{
	auto *t = (struct trace *)cookie;
	if (t->n < 32)
		t->pc[t->n++] = pc;
	return true;
}
} // namespace

extern "C" {
noinline void ktest_unwind_leaf(struct trace *t)
{
	arch_stack_walk(collect, t, nullptr, nullptr);
	__asm__ volatile("" ::: "memory");
}
noinline void ktest_unwind_middle(struct trace *t)
{
	ktest_unwind_leaf(t);
	__asm__ volatile("" ::: "memory");
}
noinline void ktest_unwind_outer(struct trace *t)
{
	ktest_unwind_middle(t);
	__asm__ volatile("" ::: "memory");
}
}

KTEST(stacktrace, walk_names_the_callers_to_the_end)
{
	struct trace t = {};
	ktest_unwind_outer(&t);
	KT_ASSERT(t.n >= 5);
	static const char *const want[] = { "ktest_unwind_leaf", "ktest_unwind_middle", "ktest_unwind_outer" };
	for (int i = 0; i < 3; i++) {
		char name[KSYM_NAME_LEN];
		KT_EXPECT_EQ(lookup_symbol_name(t.pc[i] - 1, name), 0);
		KT_EXPECT(!strcmp(name, want[i]));
	}
	/* The walk ends at the start-up frame, in start_kernel's caller. */
	char name[KSYM_NAME_LEN];
	KT_EXPECT_EQ(lookup_symbol_name(t.pc[t.n - 1] - 1, name), 0);
	KT_EXPECT(!strcmp(name, "__primary_switched"));
}

extern "C" noinline void ktest_warn_site(int x)
{
	WARN(x > 0, "ktest exception warning %d\n", x);
	__asm__ volatile("" ::: "memory");
}

KTEST(traps, warning_report_has_registers_and_call_trace)
{
	captured_len = 0;
	register_console(&capture_console);
	captured_len = 0;
	ktest_warn_site(7);
	unregister_console(&capture_console);
	KT_EXPECT(contains(captured, "ktest exception warning 7"));
	KT_EXPECT(contains(captured, "WARNING: CPU: 0 PID: 0 at tests/kernel/exceptions_test.cpp:"));
	KT_EXPECT(contains(captured, " ktest_warn_site+0x"));
	KT_EXPECT(contains(captured, "pc : ktest_warn_site+0x"));
	KT_EXPECT(contains(captured, "x29: "));
	KT_EXPECT(contains(captured, "Call trace:\n"));
	KT_EXPECT(contains(captured, "]  ktest_warn_site+0x"));
	KT_EXPECT(contains(captured, "]  start_kernel+0x"));
	KT_EXPECT(contains(captured, "---[ end trace "));
}

namespace {
int in_place_hits;
unsigned long in_place_sp;

int in_place_brk(struct pt_regs *regs, unsigned long esr)
{
	in_place_hits++;
	in_place_sp = (unsigned long)regs;
	arm64_skip_faulting_instruction(regs, 4);
	return DBG_HOOK_HANDLED;
}
struct break_hook in_place_hook = { .node = {}, .fn = in_place_brk, .imm = 0x7e7, .mask = 0 };
} // namespace

/* An exception taken while already on the overflow stack (as after a panic
 * has opened interrupts again) is handled there, not reported as a bad
 * stack. */
KTEST(entry, exception_on_overflow_stack_runs_in_place)
{
	unsigned long low = (unsigned long)this_cpu_ptr(&overflow_stack);
	unsigned long top = low + OVERFLOW_STACK_SIZE;
	in_place_hits = 0;
	register_kernel_break_hook(&in_place_hook);
	__asm__ volatile("mov x19, sp\n\t"
			 "mov sp, %0\n\t"
			 "brk #0x7e7\n\t"
			 "mov sp, x19" ::"r"(top - 64)
			 : "memory", "x19");
	unregister_kernel_break_hook(&in_place_hook);
	KT_EXPECT_EQ(in_place_hits, 1);
	/* The frame was built on the overflow stack, just below where SP was. */
	KT_EXPECT_EQ(in_place_sp, top - 64 - PT_REGS_SIZE);
	KT_EXPECT(in_place_sp >= low);
}

/* ---- crash scenarios ---------------------------------------------------- */

extern "C" {

noinline void ktest_crash_bug(void)
{
	BUG();
}

noinline void ktest_crash_undef(void)
{
	__asm__ volatile("udf #0" ::: "memory");
}

noinline void ktest_crash_user_access(void)
{
	(void)*(volatile unsigned long *)USER_ADDR;
}

noinline void ktest_crash_noncanonical(void)
{
	(void)*(volatile unsigned long *)NON_CANONICAL;
}

noinline void ktest_crash_null(void)
{
	(void)*(volatile unsigned long *)0x10;
}

}

namespace {

/* A break hook whose handler itself faults: the nested abort is reported
 * and ends in a panic. */
int faulting_brk(struct pt_regs *regs, unsigned long esr)
{
	(void)*(volatile unsigned long *)UNMAPPED_KERNEL;
	return DBG_HOOK_HANDLED;
}
struct break_hook faulting_hook = { .node = {}, .fn = faulting_brk, .imm = 0x7e5, .mask = 0 };

void crash_fault_in_handler(void)
{
	register_kernel_break_hook(&faulting_hook);
	__asm__ volatile("brk #0x7e5" ::: "memory");
}

/* A die notifier that faults: the oops report itself faults. */
int faulting_die_notifier(struct notifier_block *nb, unsigned long val, void *data)
{
	(void)*(volatile unsigned long *)UNMAPPED_KERNEL;
	return NOTIFY_DONE;
}
struct notifier_block faulting_die_nb = { .notifier_call = faulting_die_notifier, .next = nullptr, .priority = 0 };

void crash_fault_in_die(void)
{
	register_die_notifier(&faulting_die_nb);
	ktest_crash_null();
}

/* Stack overflow: a recursion on a stack of the test's own, 16 KiB on
 * 32 KiB alignment like every stack, with 16 KiB of scratch below it.  Each
 * level takes a break exception, whose entry checks the stack pointer; the
 * frames are smaller than the exception frame, so the recursion is caught
 * before any frame of it lies below the stack, and whatever the handlers
 * push below lands in the scratch area. */
alignas(THREAD_ALIGN) char overflow_area[3 * THREAD_SIZE];
int recurse_hits;

int recurse_brk(struct pt_regs *regs, unsigned long esr)
{
	recurse_hits++;
	arm64_skip_faulting_instruction(regs, 4);
	return DBG_HOOK_HANDLED;
}
struct break_hook recurse_hook = { .node = {}, .fn = recurse_brk, .imm = 0x7e6, .mask = 0 };

void crash_stack_overflow(void)
{
	register_kernel_break_hook(&recurse_hook);
	/* The stack is the task's while the test runs (the report names it). */
	current->stack = overflow_area + 2 * THREAD_SIZE;
	unsigned long top = (unsigned long)overflow_area + 3 * THREAD_SIZE;
	__asm__ volatile("mov sp, %0\n\t"
			 "mov x29, xzr\n\t"
			 "mov x0, #0\n\t"
			 "bl ktest_overflow_recurse\n\t"
			 "brk #0x800" ::"r"(top)
			 : "memory", "x0");
}

} // namespace

/* Deeper than any 16 KiB stack holds. */
extern "C" noinline int ktest_overflow_recurse(int depth)
{
	/* A frame close to, but below, the size of an exception frame. */
	char frame[272];
	frame[0] = (char)depth;
	__asm__ volatile("brk #0x7e6" ::"r"(frame) : "memory");
	if (depth > 100000)
		return 0;
	return ktest_overflow_recurse(depth + 1) + frame[0];
}

/* Taken with SP_EL0 selected: the el1t vectors panic as unhandled. */
extern "C" noinline void ktest_crash_el1t(void)
{
	__asm__ volatile("msr spsel, #0\n\tbrk #0x7e8" ::: "memory");
}

/* A branch to a misaligned address inside a function. */
extern "C" noinline void ktest_crash_pc_align(void)
{
	__asm__ volatile("br %0" ::"r"((unsigned long)&ktest_sym_target + 2) : "memory");
}

/* A branch to unmapped kernel memory: an instruction abort whose
 * instructions cannot be shown. */
extern "C" noinline void ktest_crash_exec_unmapped(void)
{
	__asm__ volatile("br %0" ::"r"(UNMAPPED_KERNEL) : "memory");
}

/* A BRK no hook claims. */
extern "C" noinline void ktest_crash_brk_unknown(void)
{
	__asm__ volatile("brk #0x7ef" ::: "memory");
}

KTEST_CRASH("ktest.el1t", ktest_crash_el1t);
KTEST_CRASH("ktest.pc_align", ktest_crash_pc_align);
KTEST_CRASH("ktest.exec_unmapped", ktest_crash_exec_unmapped);
KTEST_CRASH("ktest.brk_unknown", ktest_crash_brk_unknown);
KTEST_CRASH("ktest.bug", ktest_crash_bug);
KTEST_CRASH("ktest.undef", ktest_crash_undef);
KTEST_CRASH("ktest.user_access", ktest_crash_user_access);
KTEST_CRASH("ktest.noncanonical", ktest_crash_noncanonical);
KTEST_CRASH("ktest.null", ktest_crash_null);
KTEST_CRASH("ktest.fault_in_handler", crash_fault_in_handler);
KTEST_CRASH("ktest.fault_in_die", crash_fault_in_die);
KTEST_CRASH("ktest.stack_overflow", crash_stack_overflow);
