/* Process, signal and power calls of the test programs, with the records
 * they pass: fork as clone with only SIGCHLD, execve, wait4 and its status
 * word, kill, rt_sigaction with the 64-bit action record, the reboot call's
 * guard values and commands, and the virtual counter. */
#pragma once
#include "sys.h"

constexpr int SIGUSR1 = 10, SIGCHLD = 17;
constexpr unsigned long SA_SIGINFO = 0x4, SA_RESTORER = 0x04000000;

/* The kernel's action record: handler, flags, restorer, blocked mask. */
struct kernel_sigaction {
	void (*handler)(int, void *, void *);
	unsigned long flags;
	void (*restorer)(void);
	unsigned long mask;
};

inline long fork() { return sys::call(sys::clone, SIGCHLD, 0, 0, 0, 0); }
inline long execve(const char *path, const char *const *argv, const char *const *envp)
{
	return sys::call(sys::execve, (long)path, (long)argv, (long)envp);
}
inline long wait4(long pid, int *status, int options = 0) { return sys::call(sys::wait4, pid, (long)status, options, 0); }
inline long kill(long pid, int sig) { return sys::call(sys::kill, pid, sig); }
inline long rt_sigaction(int sig, const kernel_sigaction *act, kernel_sigaction *old)
{
	return sys::call(sys::rt_sigaction, sig, (long)act, (long)old, 8);
}
[[noreturn]] inline void exit_now(int status)
{
	for (;;)
		sys::call(sys::exit, status);
}

inline bool exited(int status) { return (status & 0x7f) == 0; }
inline int exit_code(int status) { return (status >> 8) & 0xff; }

constexpr unsigned long REBOOT_MAGIC1 = 0xfee1dead, REBOOT_MAGIC2 = 672274793;
constexpr unsigned long REBOOT_CMD_POWER_OFF = 0x4321fedc;
inline long power_off()
{
	return sys::call(sys::reboot, (long)REBOOT_MAGIC1, (long)REBOOT_MAGIC2, (long)REBOOT_CMD_POWER_OFF, 0);
}

/* The virtual counter and its frequency, readable from user mode. */
inline unsigned long read_cntvct()
{
	unsigned long v;
	__asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(v) :: "memory");
	return v;
}
inline unsigned long read_cntfrq()
{
	unsigned long v;
	__asm__ volatile("mrs %0, cntfrq_el0" : "=r"(v));
	return v;
}
