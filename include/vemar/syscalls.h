/* System-call handlers and the tables that reach them.
 *
 * A 64-bit task calls number x8 with up to six arguments in x0-x5 and gets
 * the result in x0.  The dispatcher (arch/arm64/kernel/syscall.cpp) calls
 * the table entry for the number with the saved exception frame; the entry
 * is a handler
 *
 *     extern "C" long __arm64_sys_<name>(const struct pt_regs *regs);
 *
 * which reads its arguments from the frame, converts each to its declared
 * type (a descriptor is the low 32 bits of its register) and calls the
 * implementation.  Write a handler with
 *
 *     SYSCALL_DEFINE3(read, unsigned int, fd, char __user *, buf, size_t, count)
 *     {
 *             return ksys_read(fd, buf, count);
 *     }
 *
 * in the subsystem's own source file.  Nothing else needs editing: the
 * table (arch/arm64/kernel/sys.cpp, numbers in asm/unistd64.h) names the
 * handler of every numbered call, and each of those names is also defined
 * there as a weak alias of `__arm64_sys_ni_syscall`, which returns -38
 * (ENOSYS).  While no object defines the handler the alias fills the slot;
 * once one is linked in, its strong definition takes the slot at link time.
 * The dispatch stays one bounded indirect call either way.  Defining a
 * handler twice is a link error, so each call has exactly one home.
 *
 * The body is a static function of the typed arguments: it returns long
 * (a negative value from -4095 to -1 is an error number). */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>

#ifndef __user
#define __user
#endif

struct pt_regs;

/* The calls of the 64-bit table are numbered 0 to 448. */
#define __NR_syscalls 449
#define __NR_compat_syscalls 449

typedef long (*syscall_fn_t)(const struct pt_regs *regs);

__BEGIN_DECLS
extern const syscall_fn_t sys_call_table[__NR_syscalls];

/* -38: the handler of every unimplemented number. */
long __arm64_sys_ni_syscall(const struct pt_regs *regs);
long sys_ni_syscall(void);

/* The dispatch step: runs entry scno of table (sc_nr entries) with the
 * frame, stores the result in x0. */
void invoke_syscall(struct pt_regs *regs, unsigned int scno, unsigned int sc_nr, const syscall_fn_t table[]);
void el0_svc_common(struct pt_regs *regs, int scno, int sc_nr, const syscall_fn_t table[]);
void do_el0_svc(struct pt_regs *regs);
/* The hooks around a call with system-call work flags set. */
int syscall_trace_enter(struct pt_regs *regs);
void syscall_trace_exit(struct pt_regs *regs);
__END_DECLS

/* Argument n of the call in the frame: x0 to x5 are its first words. */
#define __SC_REG(regs, n) (reinterpret_cast<const u64 *>(regs)[n])
#define __SC_ARG(regs, n, t) ((t)__SC_REG(regs, n))

#define __SYSCALL_DEFINE(name, params, args)                                                  \
	static long __se_sys_##name params;                                                  \
	extern "C" long __arm64_sys_##name(const struct pt_regs *__regs)                      \
	{                                                                                      \
		(void)__regs;                                                                  \
		return __se_sys_##name args;                                                   \
	}                                                                                      \
	static long __se_sys_##name params

#define SYSCALL_DEFINE0(name) __SYSCALL_DEFINE(name, (void), ())
#define SYSCALL_DEFINE1(name, t1, a1) __SYSCALL_DEFINE(name, (t1 a1), (__SC_ARG(__regs, 0, t1)))
#define SYSCALL_DEFINE2(name, t1, a1, t2, a2)                                                  \
	__SYSCALL_DEFINE(name, (t1 a1, t2 a2), (__SC_ARG(__regs, 0, t1), __SC_ARG(__regs, 1, t2)))
#define SYSCALL_DEFINE3(name, t1, a1, t2, a2, t3, a3)                                          \
	__SYSCALL_DEFINE(name, (t1 a1, t2 a2, t3 a3),                                          \
			 (__SC_ARG(__regs, 0, t1), __SC_ARG(__regs, 1, t2), __SC_ARG(__regs, 2, t3)))
#define SYSCALL_DEFINE4(name, t1, a1, t2, a2, t3, a3, t4, a4)                                  \
	__SYSCALL_DEFINE(name, (t1 a1, t2 a2, t3 a3, t4 a4),                                   \
			 (__SC_ARG(__regs, 0, t1), __SC_ARG(__regs, 1, t2), __SC_ARG(__regs, 2, t3), \
			  __SC_ARG(__regs, 3, t4)))
#define SYSCALL_DEFINE5(name, t1, a1, t2, a2, t3, a3, t4, a4, t5, a5)                          \
	__SYSCALL_DEFINE(name, (t1 a1, t2 a2, t3 a3, t4 a4, t5 a5),                            \
			 (__SC_ARG(__regs, 0, t1), __SC_ARG(__regs, 1, t2), __SC_ARG(__regs, 2, t3), \
			  __SC_ARG(__regs, 3, t4), __SC_ARG(__regs, 4, t5)))
#define SYSCALL_DEFINE6(name, t1, a1, t2, a2, t3, a3, t4, a4, t5, a5, t6, a6)                  \
	__SYSCALL_DEFINE(name, (t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6),                     \
			 (__SC_ARG(__regs, 0, t1), __SC_ARG(__regs, 1, t2), __SC_ARG(__regs, 2, t3), \
			  __SC_ARG(__regs, 3, t4), __SC_ARG(__regs, 4, t5), __SC_ARG(__regs, 5, t6)))
