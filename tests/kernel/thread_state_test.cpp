/* Per-task architecture state across context switches: the FP/SIMD
 * registers are saved when another task's state is loaded and come back
 * only on request (the lazy reload that the return to user makes), a task
 * whose registers nobody else used keeps them without a reload, TPIDR_EL0
 * follows each task and TPIDRRO_EL0 is cleared for 64-bit tasks; exec's
 * start_thread leaves only pc, sp, the mode and the system-call number. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/string.h>
#include <asm/fpsimd.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/pointer_auth.h>

namespace {

/* V8 by its two 64-bit halves (encoded: the kernel has no FP code). */
void set_v8(u64 lo, u64 hi)
{
	register u64 x0 __asm__("x0") = lo;
	register u64 x1 __asm__("x1") = hi;
	__asm__ volatile(".inst 0x4e081c08\n\t.inst 0x4e181c28" ::"r"(x0), "r"(x1) : "memory");
}

void get_v8(u64 *lo, u64 *hi)
{
	register u64 x0 __asm__("x0");
	register u64 x1 __asm__("x1");
	__asm__ volatile(".inst 0x4e083d00\n\t.inst 0x4e183d01" : "=r"(x0), "=r"(x1)::"memory");
	*lo = x0;
	*hi = x1;
}

bool foreign(struct task_struct *t)
{
	return READ_ONCE(t->thread_info.flags) & (1UL << TIF_FOREIGN_FPSTATE);
}

/* Makes the registers the current task's own, as a return to user does. */
void own_registers()
{
	fpsimd_flush_task_state(current);
	fpsimd_restore_current_state();
}

struct thread_result {
	bool own_ok;
	u64 tpidr;
	u64 tpidrro;
};

int other_fp_user(void *arg)
{
	auto *r = static_cast<thread_result *>(arg);
	own_registers();
	set_v8(0x1111, 0x2222);
	u64 lo, hi;
	get_v8(&lo, &hi);
	r->own_ok = lo == 0x1111 && hi == 0x2222;
	return 0;
}

int tls_user(void *arg)
{
	auto *r = static_cast<thread_result *>(arg);
	__asm__ volatile("mrs %0, tpidr_el0" : "=r"(r->tpidr));
	__asm__ volatile("mrs %0, tpidrro_el0" : "=r"(r->tpidrro));
	__asm__ volatile("msr tpidr_el0, %0" ::"r"(0x7777UL));
	return 0;
}

int idle_thread(void *)
{
	return 0;
}

} // namespace

KTEST(thread_state, fpsimd_saved_and_reloaded)
{
	if (!system_supports_fpsimd())
		KT_SKIP("no FP/SIMD");
	own_registers();
	set_v8(0xaaaa5555aaaa5555UL, 0x0123456789abcdefUL);
	thread_result r = {};
	KT_ASSERT(ktest_run_in_thread(other_fp_user, &r));
	KT_EXPECT(r.own_ok);
	/* The other task's state was loaded since: ours was saved and must be
	 * loaded again. */
	KT_EXPECT(foreign(current));
	KT_EXPECT_EQ((u64)current->thread.fpsimd_state.vregs[8], 0xaaaa5555aaaa5555UL);
	KT_EXPECT_EQ((u64)(current->thread.fpsimd_state.vregs[8] >> 64), 0x0123456789abcdefUL);
	fpsimd_restore_current_state();
	KT_EXPECT(!foreign(current));
	u64 lo, hi;
	get_v8(&lo, &hi);
	KT_EXPECT_EQ(lo, 0xaaaa5555aaaa5555UL);
	KT_EXPECT_EQ(hi, 0x0123456789abcdefUL);
}

KTEST(thread_state, fpsimd_kept_without_other_user)
{
	if (!system_supports_fpsimd())
		KT_SKIP("no FP/SIMD");
	own_registers();
	set_v8(42, 43);
	/* A thread that never touches the registers: no reload needed. */
	KT_ASSERT(ktest_run_in_thread(idle_thread, nullptr));
	KT_EXPECT(!foreign(current));
	u64 lo, hi;
	get_v8(&lo, &hi);
	KT_EXPECT_EQ(lo, 42);
	KT_EXPECT_EQ(hi, 43);
}

KTEST(thread_state, kernel_neon_forces_reload)
{
	if (!system_supports_fpsimd())
		KT_SKIP("no FP/SIMD");
	own_registers();
	set_v8(7, 8);
	kernel_neon_begin();
	set_v8(0, 0);
	kernel_neon_end();
	KT_EXPECT(foreign(current));
	fpsimd_restore_current_state();
	u64 lo, hi;
	get_v8(&lo, &hi);
	KT_EXPECT_EQ(lo, 7);
	KT_EXPECT_EQ(hi, 8);
}

KTEST(thread_state, tls_follows_task)
{
	__asm__ volatile("msr tpidr_el0, %0\n\tmsr tpidrro_el0, %1" ::"r"(0x1234UL), "r"(0x99UL));
	thread_result r = {};
	KT_ASSERT(ktest_run_in_thread(tls_user, &r));
	KT_EXPECT_EQ(r.tpidrro, 0);
	u64 tpidr;
	__asm__ volatile("mrs %0, tpidr_el0" : "=r"(tpidr));
	KT_EXPECT_EQ(tpidr, 0x1234UL);
	KT_EXPECT_EQ(current->thread.tls_value, 0x1234UL);
}

KTEST(thread_state, start_thread_registers)
{
	struct pt_regs regs;
	memset(&regs, 0x5a, sizeof(regs));
	regs.syscall_nr = 221;
	start_thread(&regs, 0x400000, 0x7ffffff000UL);
	KT_EXPECT_EQ(regs.pc, 0x400000);
	KT_EXPECT_EQ(regs.sp, 0x7ffffff000UL);
	KT_EXPECT_EQ(regs.pstate, PSR_MODE_EL0t);
	KT_EXPECT_EQ((s64)regs.syscall_nr, 221);
	KT_EXPECT(user_mode(&regs));
	bool zero = true;
	for (int i = 0; i < 31; i++)
		zero = zero && regs.regs[i] == 0;
	KT_EXPECT(zero);
	KT_EXPECT_EQ(regs.entry_x0, 0);
}

KTEST(thread_state, valid_user_regs_rules)
{
	struct user_pt_regs regs = {};
	/* EL0t with flags and SSBS: accepted, unknown bits dropped. */
	regs.pstate = PSR_MODE_EL0t | PSR_N_BIT | PSR_C_BIT | PSR_SSBS_BIT | (1UL << 22) | (1UL << 40);
	KT_EXPECT(valid_user_regs(&regs, current));
	KT_EXPECT_EQ(regs.pstate, (u64)(PSR_MODE_EL0t | PSR_N_BIT | PSR_C_BIT | PSR_SSBS_BIT));
	/* An EL1 mode, or masked interrupts: refused and made safe. */
	static const u64 refused[] = { PSR_MODE_EL1h | PSR_Z_BIT, PSR_MODE_EL0t | PSR_I_BIT | PSR_V_BIT,
				       PSR_MODE_EL0t | PSR_D_BIT, PSR_MODE_EL0t | PSR_MODE32_BIT };
	for (u64 p : refused) {
		regs.pstate = p;
		KT_EXPECT(!valid_user_regs(&regs, current));
		KT_EXPECT_EQ(regs.pstate & ~(u64)(PSR_N_BIT | PSR_Z_BIT | PSR_C_BIT | PSR_V_BIT), 0);
		KT_EXPECT_EQ(regs.pstate, p & (PSR_N_BIT | PSR_Z_BIT | PSR_C_BIT | PSR_V_BIT));
	}
}

namespace {

struct key_view {
	u64 lo, hi;	  /* the key registers */
	u64 own_lo, own_hi; /* the task's kernel key */
	bool enia;
};

void read_key_view(key_view *v)
{
	v->lo = read_sysreg(SYS_APIAKEYLO_EL1);
	v->hi = read_sysreg(SYS_APIAKEYHI_EL1);
	v->own_lo = current->thread.keys_kernel.apia.lo;
	v->own_hi = current->thread.keys_kernel.apia.hi;
	v->enia = read_sysreg(sctlr_el1) & SCTLR_ELx_ENIA;
}

int key_reader(void *arg)
{
	read_key_view(static_cast<key_view *>(arg));
	return 0;
}

/* PACIA1716 over x17 with modifier x16 (the hint form). */
u64 sign_ia(u64 p, u64 mod)
{
	register u64 x17 __asm__("x17") = p;
	register u64 x16 __asm__("x16") = mod;
	__asm__ volatile("hint #8" : "+r"(x17) : "r"(x16));
	return x17;
}

} // namespace

/* Every task signs its kernel return addresses with a key A of its own:
 * the key registers hold the running task's key with EnIA set, a new
 * thread's key is its own and ours comes back with us. */
KTEST(thread_state, kernel_key_per_task)
{
	if (!system_supports_address_auth())
		KT_SKIP("no address authentication");
	key_view mine = {}, other = {}, back = {};
	read_key_view(&mine);
	KT_EXPECT(mine.enia);
	KT_EXPECT(mine.lo == mine.own_lo && mine.hi == mine.own_hi);
	KT_EXPECT(mine.own_lo | mine.own_hi);
	/* Signing changes a pointer under at least one of two modifiers
	 * (a 7-bit code is 0 once in 128). */
	u64 p = (u64)&mine;
	KT_EXPECT(sign_ia(p, 1) != p || sign_ia(p, 2) != p);

	KT_ASSERT(ktest_run_in_thread(key_reader, &other));
	KT_EXPECT(other.enia);
	KT_EXPECT(other.lo == other.own_lo && other.hi == other.own_hi);
	KT_EXPECT(other.own_lo != mine.own_lo || other.own_hi != mine.own_hi);
	read_key_view(&back);
	KT_EXPECT(back.lo == mine.own_lo && back.hi == mine.own_hi);
}
