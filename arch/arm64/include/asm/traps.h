/* Traps and fatal errors: undefined-instruction hooks, fault signals on
 * behalf of the other exception routines, the oops report (die) and the
 * register dump. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <asm/ptrace.h>

struct undef_hook {
	struct list_head node;
	u32 instr_mask;
	u32 instr_val;
	u64 pstate_mask;
	u64 pstate_val;
	int (*fn)(struct pt_regs *regs, u32 instr);
};

#define SIGILL 4
#define SIGTRAP 5
#define SIGBUS 7
#define SIGKILL 9
#define SIGSEGV 11
#define ILL_ILLOPC 1
#define ILL_ILLOPN 2
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3
#define BUS_MCEERR_AR 4
#define TRAP_BRKPT 1
#define TRAP_TRACE 2
#define TRAP_HWBKPT 4
#define SI_KERNEL 0x80

__BEGIN_DECLS
void register_undef_hook(struct undef_hook *hook);
void unregister_undef_hook(struct undef_hook *hook);
void force_signal_inject(int signal, int code, unsigned long address, unsigned long err);
void arm64_notify_segfault(unsigned long addr);
void arm64_notify_die(const char *str, struct pt_regs *regs, int signo, int sicode, unsigned long far,
		      unsigned long err);
void arm64_force_sig_fault(int signo, int code, unsigned long far, const char *str);
void arm64_force_sig_mceerr(int code, unsigned long far, short lsb, const char *str);
void arm64_force_sig_ptrace_errno_trap(int errno, unsigned long far, const char *str);
void arm64_skip_faulting_instruction(struct pt_regs *regs, unsigned long size);
void die(const char *msg, struct pt_regs *regs, long err);
void __show_regs(struct pt_regs *regs);
void show_regs(struct pt_regs *regs);
const char *esr_get_class_string(unsigned long esr);
void trap_init(void);
/* Ends the current task (kernel/exit_interim.cpp until exit is built). */
void do_exit(long code) __noreturn;
/* Set by the sysctl "exception-trace". */
extern int show_unhandled_signals;
__END_DECLS
