/* System-call dispatch over fake frames: the table's slots (every unused
 * number and every call not built resolve to the -38 handler, built calls
 * to their own), the bound, the result in x0 (cut to 32 bits for a 32-bit
 * task), the argument conversion of SYSCALL_DEFINEn, the random stack
 * offset, and the common path's records in the frame. */
#include <vemar/ktest.h>
#include <vemar/syscalls.h>
#include <vemar/sched.h>
#include <vemar/pid.h>
#include <vemar/string.h>
#include <vemar/task.h>
#include <asm/ptrace.h>
#include <asm/exception.h>

extern "C" long __arm64_sys_read(const struct pt_regs *);
extern "C" long __arm64_sys_write(const struct pt_regs *);
extern "C" long __arm64_sys_getpid(const struct pt_regs *);
extern "C" long __arm64_sys_mmap(const struct pt_regs *);
extern "C" long __arm64_sys_kexec_load(const struct pt_regs *);
extern "C" long __arm64_sys_process_mrelease(const struct pt_regs *);

namespace {

/* The numbers without a call of their own. */
bool unused_number(int nr)
{
	return nr == 42 || (nr >= 244 && nr <= 259) || (nr >= 295 && nr <= 423);
}

const int named_stubs[] = { 18, 104, 264, 265, 270, 271, 282, 288, 289, 290, 294 };

struct pt_regs user_frame(unsigned long pstate = PSR_MODE_EL0t)
{
	struct pt_regs regs;
	memset(&regs, 0, sizeof(regs));
	regs.pstate = pstate;
	regs.syscall_nr = NO_SYSCALL;
	return regs;
}

const struct pt_regs *seen_regs;
unsigned long seen_sp[64];
int seen_count;

long marker_handler(const struct pt_regs *regs)
{
	seen_regs = regs;
	return (long)0x123456789abcdef0UL;
}

long sp_handler(const struct pt_regs *)
{
	if (seen_count < 64)
		seen_sp[seen_count++] = (unsigned long)__builtin_frame_address(0);
	return 0;
}

/* A table of the full size whose every slot is the -38 handler except the
 * last, which is the given one. */
syscall_fn_t test_table[__NR_syscalls];
void fill_table(syscall_fn_t last)
{
	for (int i = 0; i < __NR_syscalls; i++)
		test_table[i] = __arm64_sys_ni_syscall;
	test_table[__NR_syscalls - 1] = last;
}

} // namespace

SYSCALL_DEFINE4(ktest_args, int, a, unsigned int, b, long, c, const char __user *, p)
{
	if (a != -2 || b != 0x89abcdefU || c != -5 || p != (const char *)0x1000)
		return -1;
	return 7;
}

KTEST(syscall, table_slots)
{
	int ni = 0, built = 0;
	for (int nr = 0; nr < __NR_syscalls; nr++) {
		if (sys_call_table[nr] == __arm64_sys_ni_syscall)
			ni++;
		else
			built++;
		if (unused_number(nr))
			KT_EXPECT(sys_call_table[nr] == __arm64_sys_ni_syscall);
	}
	for (int nr : named_stubs)
		KT_EXPECT(sys_call_table[nr] == __arm64_sys_ni_syscall);
	/* Named handlers of calls not built run the -38 code. */
	struct pt_regs regs = user_frame();
	KT_EXPECT_EQ(__arm64_sys_kexec_load(&regs), (u64)-38);
	KT_EXPECT_EQ(__arm64_sys_process_mrelease(&regs), (u64)-38);
	KT_EXPECT(sys_call_table[63] == __arm64_sys_read);
	KT_EXPECT(sys_call_table[64] == __arm64_sys_write);
	KT_EXPECT(sys_call_table[172] == __arm64_sys_getpid);
	KT_EXPECT(sys_call_table[220] == __arm64_sys_clone);
	KT_EXPECT(sys_call_table[222] == __arm64_sys_mmap);
	KT_EXPECT(sys_call_table[435] == __arm64_sys_clone3);
	KT_EXPECT(sys_call_table[63] != __arm64_sys_ni_syscall);
	KT_EXPECT(ni + built == __NR_syscalls);
	ktest_printf("syscall: %d of %d slots have a handler\n", built, __NR_syscalls);
}

KTEST(syscall, bound_and_result)
{
	fill_table(marker_handler);
	struct pt_regs regs = user_frame();
	/* 448 is the last slot and reaches its handler with the frame. */
	seen_regs = nullptr;
	invoke_syscall(&regs, 448, __NR_syscalls, test_table);
	KT_EXPECT(seen_regs == &regs);
	KT_EXPECT_EQ(regs.regs[0], 0x123456789abcdef0UL);
	/* 449 and far beyond: -38, no handler runs. */
	static const unsigned int beyond[] = { 449U, 450U, 0x7fffffffU, 0xffffffffU };
	for (unsigned int nr : beyond) {
		seen_regs = nullptr;
		regs.regs[0] = 0;
		invoke_syscall(&regs, nr, __NR_syscalls, test_table);
		KT_EXPECT(seen_regs == nullptr);
		KT_EXPECT_EQ(regs.regs[0], (u64)-38);
	}
	/* An unused slot of the real table. */
	invoke_syscall(&regs, 42, __NR_syscalls, sys_call_table);
	KT_EXPECT_EQ(regs.regs[0], (u64)-38);
	/* A 32-bit task keeps only the lower half of the result. */
	struct pt_regs regs32 = user_frame(PSR_MODE_EL0t | PSR_MODE32_BIT);
	invoke_syscall(&regs32, 448, __NR_syscalls, test_table);
	KT_EXPECT_EQ(regs32.regs[0], 0x9abcdef0UL);
	invoke_syscall(&regs32, 449, __NR_syscalls, test_table);
	KT_EXPECT_EQ(regs32.regs[0], 0xffffffdaUL);
}

KTEST(syscall, argument_types)
{
	struct pt_regs regs = user_frame();
	regs.regs[0] = 0x00000005fffffffeUL; /* an int is the low 32 bits */
	regs.regs[1] = 0xffffffff89abcdefUL;
	regs.regs[2] = (u64)-5L;
	regs.regs[3] = 0x1000;
	KT_EXPECT_EQ(__arm64_sys_ktest_args(&regs), 7);
}

KTEST(syscall, common_path_records)
{
	struct pt_regs regs = user_frame();
	regs.regs[0] = 0xabcd;
	regs.regs[8] = 172; /* getpid */
	do_el0_svc(&regs);
	local_daif_restore(DAIF_PROCCTX);
	KT_EXPECT_EQ(regs.regs[0], (u64)task_tgid_vnr(current));
	KT_EXPECT_EQ(regs.entry_x0, 0xabcdUL);
	KT_EXPECT_EQ((s64)regs.syscall_nr, 172);
	/* A number beyond the table, and -1. */
	static const long others[] = { 449L, -1L, 1000L };
	for (long nr : others) {
		regs.regs[0] = 1;
		regs.regs[8] = (u64)nr;
		do_el0_svc(&regs);
		local_daif_restore(DAIF_PROCCTX);
		KT_EXPECT_EQ(regs.regs[0], (u64)-38);
		KT_EXPECT_EQ((s64)regs.syscall_nr, nr);
	}
}

/* With the offset on (the default), the handler's stack moves by multiples
 * of 16 within 512 bytes and takes more than one position. */
KTEST(syscall, random_stack_offset)
{
	fill_table(sp_handler);
	struct pt_regs regs = user_frame();
	seen_count = 0;
	for (int i = 0; i < 64; i++)
		invoke_syscall(&regs, 448, __NR_syscalls, test_table);
	KT_ASSERT(seen_count == 64);
	unsigned long lo = seen_sp[0], hi = seen_sp[0];
	for (int i = 0; i < 64; i++) {
		lo = seen_sp[i] < lo ? seen_sp[i] : lo;
		hi = seen_sp[i] > hi ? seen_sp[i] : hi;
		KT_EXPECT_EQ((seen_sp[i] - seen_sp[0]) & 15, 0);
	}
	if (ktest_cmdline_has("randomize_kstack_offset=0")) {
		KT_EXPECT_EQ(hi, lo);
		return;
	}
	KT_EXPECT(hi > lo);
	KT_EXPECT(hi - lo <= 512);
}
