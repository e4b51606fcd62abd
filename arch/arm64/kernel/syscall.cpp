/* System-call dispatch: from the SVC exception to the numbered handler and
 * back.  The fast path (no work flags) takes no lock and calls no hook: one
 * flag test, the random stack offset, one bounded indirect call and one
 * flag re-check with exceptions masked. */
#include <vemar/syscalls.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <vemar/percpu.h>
#include <vemar/random.h>
#include <vemar/sched.h>
#include <vemar/mm_space.h>
#include <asm/exception.h>
#include <asm/ptrace.h>
#include <asm/fpsimd.h>
#include <asm/signal.h>
#include <vemar/seccomp.h>


/* Services of subsystems not built yet: without them no task is traced
 * or audited, so the flags that would call them are never set. */
__BEGIN_DECLS
void ptrace_notify(int exit_code) __weak;
int send_sig(int sig, struct task_struct *p, int priv) __weak;
void __audit_syscall_entry(int major, unsigned long a0, unsigned long a1, unsigned long a2,
			   unsigned long a3) __weak;
void __audit_syscall_exit(int success, long return_code) __weak;
__END_DECLS

/* The random offset of the next call's stack, per CPU. */
DEFINE_PER_CPU(u32, kstack_offset);
/* Random bits for kstack_offset not used yet, below a marker bit whose
 * position is their count: each call takes 9, and when fewer are left the
 * 32 bits of a fresh get_random_u32 join them, so every bit drawn is used
 * once.  Only touched with interrupts masked. */
DEFINE_PER_CPU(u32, kstack_random);

namespace {

bool randomize_kstack_offset = true;

int __init early_randomize_kstack_offset(char *buf)
{
	bool on;
	if (!buf || kstrtobool(buf, &on))
		return -EINVAL;
	randomize_kstack_offset = on;
	return 0;
}

/* The work a system call checks for, each set tested with one instruction:
 * on entry the hooks (tracing, seccomp, audit, emulation), a pending
 * asynchronous tag-check fault and live SVE state to discard; after the
 * call the exit hooks, a single step over the call and the return-to-user
 * work. */
constexpr unsigned long SVC_ENTRY_WORK = _TIF_SYSCALL_WORK | (1UL << TIF_MTE_ASYNC_FAULT) | (1UL << TIF_SVE);
constexpr unsigned long SVC_EXIT_WORK = _TIF_SYSCALL_WORK | (1UL << TIF_SINGLESTEP) | _TIF_WORK_MASK;

__always_inline unsigned long read_thread_flags()
{
	return READ_ONCE(current->thread_info.flags);
}

__always_inline bool has_syscall_work(unsigned long flags)
{
	return flags & _TIF_SYSCALL_WORK;
}

/* idx if idx < size, else 0; the result cannot be speculated past the
 * bound (the mask comes from the comparison, then a CSDB). */
__always_inline unsigned long array_index_nospec(unsigned long idx, unsigned long size)
{
	unsigned long mask;
	__asm__ volatile("cmp %1, %2\n\tsbc %0, xzr, xzr" : "=r"(mask) : "r"(idx), "r"(size) : "cc");
	__asm__ volatile("hint #20" ::: "memory"); /* csdb */
	return idx & mask;
}

/* Nine random bits never used before: the pool's last ones (fewer than 9,
 * below the marker at bit n) and a fresh get_random_u32 above them. */
noinline u32 kstack_draw_bits(u32 pool)
{
	unsigned int n = pool ? 31 - __builtin_clz(pool) : 0;
	u64 bits = (pool & ((1U << n) - 1)) | ((u64)get_random_u32() << n);
	__this_cpu_write(kstack_random, (u32)(bits >> 9) | (1U << (n + 32 - 9)));
	return bits & 0x1ff;
}

__always_inline u32 kstack_fresh_bits()
{
	u32 pool = __this_cpu_read(kstack_random);
	if (__builtin_expect(pool < (1U << 9), 0))
		return kstack_draw_bits(pool);
	__this_cpu_write(kstack_random, pool >> 9);
	return pool & 0x1ff;
}

/* A new offset for the next call on this CPU: 9 fresh random bits XORed
 * in. */
__always_inline void kstack_offset_advance()
{
	if (randomize_kstack_offset)
		__this_cpu_write(kstack_offset, __this_cpu_read(kstack_offset) ^ kstack_fresh_bits());
}

/* The call itself: the stack moved down by the per-CPU offset (bits 4-10
 * of offset + 15: 0 to 512 bytes in steps of 16), the bounded table call
 * and the result in x0, cut to 32 bits for a 32-bit task.  The moved
 * stack lasts until the caller returns. */
#define dispatch(regs, scno, sc_nr, table, compat)                                                    \
	do {                                                                                          \
		if (randomize_kstack_offset) {                                                        \
			unsigned long __off = ((__this_cpu_read(kstack_offset) & 1023) + 15) & 0x7f0; \
			u8 *__moved = static_cast<u8 *>(__builtin_alloca(__off));                     \
			__asm__ volatile("" ::"r"(__moved) : "memory");                               \
		}                                                                                     \
		long __ret;                                                                           \
		if (__builtin_expect((scno) < (sc_nr), 1))                                            \
			__ret = (table)[array_index_nospec((scno), (sc_nr))](regs);                   \
		else                                                                                  \
			__ret = sys_ni_syscall();                                                     \
		if (compat)                                                                           \
			__ret = (u32)__ret;                                                           \
		(regs)->regs[0] = __ret;                                                              \
	} while (0)

/* Interim until the signal core lands: nothing can queue a signal, so no
 * fatal one is ever pending. */
inline bool fatal_pending()
{
	return false;
}

enum : unsigned long { PTRACE_SYSCALL_ENTER = 0, PTRACE_SYSCALL_EXIT = 1 };

/* The tracer's system-call stop: x7 (x12 for a 32-bit task) tells it entry
 * (0) from exit (1) and is given back afterwards. */
void report_syscall(struct pt_regs *regs, unsigned long dir)
{
	int regno = compat_user_mode(regs) ? 12 : 7;
	unsigned long saved = regs->regs[regno];
	regs->regs[regno] = dir;
	if (dir == PTRACE_SYSCALL_EXIT && (read_thread_flags() & (1UL << TIF_SINGLESTEP))) {
		regs->regs[regno] = saved;
		if (send_sig)
			send_sig(5 /* SIGTRAP */, current, 0);
		return;
	}
	if (ptrace_notify)
		ptrace_notify(5 /* SIGTRAP */);
	regs->regs[regno] = saved;
}

/* The common path once the flags are read, the call recorded in the frame
 * and exceptions unmasked.  Returns with exceptions masked when no exit
 * hook ran, else unmasked. */
__attribute__((no_stack_protector)) void svc_common(struct pt_regs *regs, int scno, unsigned long flags, int sc_nr,
						    const syscall_fn_t table[])
{
	if (flags & (1UL << TIF_MTE_ASYNC_FAULT)) {
		/* The fault's signal goes out on the way back; then the call
		 * runs again. */
		regs->regs[0] = compat_user_mode(regs) ? (u64)(u32)-ERESTARTNOINTR : (u64)-ERESTARTNOINTR;
		return;
	}

	if (has_syscall_work(flags)) {
		/* A tracer that skips the call without a result leaves -38. */
		if (scno == NO_SYSCALL)
			regs->regs[0] = (u64)-ENOSYS;
		scno = syscall_trace_enter(regs);
		if (scno != NO_SYSCALL)
			invoke_syscall(regs, (unsigned int)scno, (unsigned int)sc_nr, table);
	} else {
		invoke_syscall(regs, (unsigned int)scno, (unsigned int)sc_nr, table);
		local_daif_mask();
		flags = read_thread_flags();
		if (!has_syscall_work(flags) && !(flags & (1UL << TIF_SINGLESTEP)))
			return;
		local_daif_restore(DAIF_PROCCTX);
	}
	syscall_trace_exit(regs);
}

/* What follows a call with exit work: the exit hooks (unmasked), then the
 * return-to-user work, with everything masked again. */
noinline void svc_exit_work(struct pt_regs *regs, unsigned long flags)
{
	if (flags & (_TIF_SYSCALL_WORK | (1UL << TIF_SINGLESTEP))) {
		local_daif_restore(DAIF_PROCCTX);
		syscall_trace_exit(regs);
		local_daif_mask();
		flags = read_thread_flags();
	}
	if (flags & _TIF_WORK_MASK)
		do_notify_resume(regs, flags);
}

/* A call whose entry has work: SVE state to discard, a tag-check fault,
 * hooks.  The call and its exit go the long way. */
noinline void svc_entry_work(struct pt_regs *regs, int scno, unsigned long flags)
{
	if (flags & (1UL << TIF_SVE))
		sve_user_discard();
	svc_common(regs, scno, flags, __NR_syscalls, sys_call_table);
	local_daif_mask();
	flags = read_thread_flags();
	if (flags & _TIF_WORK_MASK)
		do_notify_resume(regs, flags);
}

} // namespace

early_param("randomize_kstack_offset", early_randomize_kstack_offset);

/* The system-call path returns into ret_to_user, which reloads every
 * register from the frame: nothing is left to clear on the way out, no
 * trace site belongs here, and the moved stack holds no buffer for a
 * canary to watch. */
#define __svc_path                                                                                   \
	__section(".noinstr.text") notrace __attribute__((no_stack_protector, zero_call_used_regs("skip")))

extern "C" {

__attribute__((no_stack_protector)) void invoke_syscall(struct pt_regs *regs, unsigned int scno, unsigned int sc_nr,
							const syscall_fn_t table[])
{
	dispatch(regs, scno, sc_nr, table, compat_user_mode(regs));
	unsigned long flags = local_irq_save();
	kstack_offset_advance();
	local_irq_restore(flags);
}

void el0_svc_common(struct pt_regs *regs, int scno, int sc_nr, const syscall_fn_t table[])
{
	unsigned long flags = read_thread_flags();
	regs->entry_x0 = regs->regs[0];
	regs->syscall_nr = scno;
	local_daif_restore(DAIF_PROCCTX);
	svc_common(regs, scno, flags, sc_nr, table);
}

void do_el0_svc(struct pt_regs *regs)
{
	/* A system call ends the SVE-only part of the state: the next SVE
	 * instruction traps and starts from the FP/SIMD view. */
	sve_user_discard();
	el0_svc_common(regs, (int)regs->regs[8], __NR_syscalls, sys_call_table);
}

/* SVC from a 64-bit task, all of do_el0_svc and the return-to-user work in
 * one: without work flags one test of the flags on entry, the offset, the
 * bounded call, and with everything masked the next offset and one test of
 * the flags for the exit hooks, a single step and the return-to-user work
 * together.  Any flag set takes the full path.  Returns with everything
 * masked. */
__svc_path void el0_svc(struct pt_regs *regs)
{
	unsigned long flags = read_thread_flags();
	int scno = (int)regs->regs[8];
	regs->entry_x0 = regs->regs[0];
	regs->syscall_nr = scno;
	local_daif_restore(DAIF_PROCCTX);
	if (__builtin_expect(flags & SVC_ENTRY_WORK, 0)) {
		svc_entry_work(regs, scno, flags);
		return;
	}
	dispatch(regs, (unsigned int)scno, (unsigned int)__NR_syscalls, sys_call_table, false);
	local_daif_mask();
	kstack_offset_advance();
	flags = read_thread_flags();
	if (__builtin_expect(flags & SVC_EXIT_WORK, 0))
		svc_exit_work(regs, flags);
}

int syscall_trace_enter(struct pt_regs *regs)
{
	unsigned long flags = read_thread_flags();
	if (flags & ((1UL << TIF_SYSCALL_TRACE) | (1UL << TIF_SYSCALL_EMU))) {
		report_syscall(regs, PTRACE_SYSCALL_ENTER);
		if (fatal_pending())
			regs->syscall_nr = NO_SYSCALL;
		if (flags & (1UL << TIF_SYSCALL_EMU))
			return NO_SYSCALL;
	}
	if ((flags & (1UL << TIF_SECCOMP)) && __secure_computing(nullptr) == -1)
		return NO_SYSCALL;
	/* No trace events exist (TIF_SYSCALL_TRACEPOINT has nothing to emit). */
	if (__audit_syscall_entry)
		__audit_syscall_entry(regs->syscall_nr, regs->entry_x0, regs->regs[1], regs->regs[2],
				      regs->regs[3]);
	return regs->syscall_nr;
}

void syscall_trace_exit(struct pt_regs *regs)
{
	unsigned long flags = read_thread_flags();
	if (__audit_syscall_exit) {
		long ret = compat_user_mode(regs) ? (long)(s32)regs->regs[0] : (long)regs->regs[0];
		__audit_syscall_exit(!(ret < 0 && ret >= -4095), ret);
	}
	if (flags & ((1UL << TIF_SYSCALL_TRACE) | (1UL << TIF_SINGLESTEP)))
		report_syscall(regs, PTRACE_SYSCALL_EXIT);
}

} // extern "C"

/* mmap's sixth argument is a byte offset; the mapping takes pages. */
SYSCALL_DEFINE6(mmap, unsigned long, addr, unsigned long, len, unsigned long, prot, unsigned long, flags,
		unsigned long, fd, unsigned long, off)
{
	if (off & 4095)
		return -EINVAL;
	return (long)ksys_mmap_pgoff(addr, len, prot, flags, fd, off >> 12);
}
