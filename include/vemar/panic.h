/* Warnings, taint and panic: how far the system goes on after something
 * went wrong.  A warning prints a report and taints; an oops is bracketed
 * by oops_enter/oops_exit; panic stops the system, optionally restarting
 * it after a time-out.  The taint mask only ever gains bits. */
#pragma once

#include <vemar/types.h>
#include <stdarg.h>

#define TAINT_PROPRIETARY_MODULE 0
#define TAINT_FORCED_MODULE 1
#define TAINT_CPU_OUT_OF_SPEC 2
#define TAINT_FORCED_RMMOD 3
#define TAINT_MACHINE_CHECK 4
#define TAINT_BAD_PAGE 5
#define TAINT_USER 6
#define TAINT_DIE 7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN 9
#define TAINT_CRAP 10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE 12
#define TAINT_UNSIGNED_MODULE 13
#define TAINT_SOFTLOCKUP 14
#define TAINT_LIVEPATCH 15
#define TAINT_AUX 16
#define TAINT_RANDSTRUCT 17
#define TAINT_FLAGS_COUNT 18
#define TAINT_FLAGS_MAX ((1UL << TAINT_FLAGS_COUNT) - 1)

/* Whether lock debugging can still be trusted after a taint. */
#define LOCKDEP_STILL_OK 0
#define LOCKDEP_NOW_UNRELIABLE 1

#define PANIC_PRINT_TASK_INFO 0x01
#define PANIC_PRINT_MEM_INFO 0x02
#define PANIC_PRINT_TIMER_INFO 0x04
#define PANIC_PRINT_LOCK_INFO 0x08
#define PANIC_PRINT_FTRACE_INFO 0x10
#define PANIC_PRINT_ALL_PRINTK_MSG 0x20

#define PANIC_CPU_INVALID -1

struct taint_flag {
	char c_true;
	char c_false;
	bool module;
};

struct pt_regs;
struct atomic_chain;

__BEGIN_DECLS
extern const struct taint_flag taint_flags[TAINT_FLAGS_COUNT];
extern unsigned long tainted_mask;
extern int panic_timeout;
extern int panic_on_oops;
extern int panic_on_warn;
extern unsigned long panic_print;
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nousertaint;
extern bool crash_kexec_post_notifiers;
extern int pause_on_oops;
extern int oops_in_progress;
extern int panic_cpu;
extern long (*panic_blink)(int state);
extern struct atomic_chain panic_notifier_list;

void add_taint(unsigned flag, int lockdep_ok);
int test_taint(unsigned flag);
unsigned long get_taint(void);
const char *print_tainted(void);

void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
	    const char *fmt, va_list *args);
void oops_enter(void);
void oops_exit(void);
bool oops_may_print(void);
void print_oops_end_marker(void);
/* Lets console output bypass held locks while an oops is reported. */
void bust_spinlocks(int yes);
void panic(const char *fmt, ...) __printf(1, 2) __noreturn __cold;
void nmi_panic(struct pt_regs *regs, const char *msg);

/* Machine hooks of the panic path (kernel/panic_machine.cpp). */
void emergency_restart(void);
void panic_smp_self_stop(void) __noreturn;
void panic_mdelay(unsigned int ms);
__END_DECLS
