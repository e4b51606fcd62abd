/* Halt, power-off and restart of the machine.  Each masks interrupts and
 * stops the other CPUs first, so nothing runs on after the request. */
#include <vemar/printk.h>
#include <vemar/psci.h>
#include <vemar/reboot.h>
#include <asm/irqflags.h>

/* Other CPUs are stopped here once SMP bring-up (smp_send_stop) exists;
 * until then no other CPU runs. */
static inline void stop_other_cpus(void)
{
}

/* Installed by the firmware code that can turn the machine off. */
__weak void (*pm_power_off)(void);

namespace {

[[noreturn]] void spin_forever()
{
	for (;;)
		__asm__ volatile("wfi");
}

bool psci_found;

void psci_sys_poweroff(void)
{
	psci_early_call(PSCI_0_2_FN_SYSTEM_OFF);
}

} // namespace

/* Stands in for the PSCI driver's set-up until it exists: when the device
 * tree names a PSCI conduit, SYSTEM_OFF becomes the power-off hook and
 * SYSTEM_RESET the restart handler.  A version query probes the conduit. */
void __init psci_early_init(void)
{
	constexpr unsigned long PSCI_0_2_FN_PSCI_VERSION = 0x84000000UL;
	long version = psci_early_call(PSCI_0_2_FN_PSCI_VERSION);
	if (version < 0)
		return;
	unsigned long major = (unsigned long)version >> 16, minor = (unsigned long)version & 0xffff;
	if (major == 0 && minor < 2)
		return;
	psci_found = true;
	if (!pm_power_off)
		pm_power_off = psci_sys_poweroff;
}

void machine_halt(void)
{
	local_irq_disable();
	stop_other_cpus();
	spin_forever();
}

void machine_power_off(void)
{
	local_irq_disable();
	stop_other_cpus();
	if (pm_power_off)
		pm_power_off();
}

void machine_restart(char *cmd)
{
	local_irq_disable();
	stop_other_cpus();
	/* No EFI run-time services: the restart handlers, of which PSCI's is
	 * the only one so far. */
	if (psci_found)
		psci_early_call(PSCI_0_2_FN_SYSTEM_RESET);
	pr_emerg("Reboot failed -- System halted\n");
	spin_forever();
}

/* ---- thread state and the context switch ---------------------------- */

#include <vemar/sched.h>
#include <vemar/string.h>
#include <asm/ptrace.h>
#include <asm/exception.h>

namespace {

inline struct pt_regs *task_pt_regs(struct task_struct *p)
{
	return (struct pt_regs *)((unsigned long)p->stack + THREAD_SIZE) - 1;
}

} // namespace

/* Kernel threads only so far: the process code adds user tasks (their
 * frame copy, TLS and stack). */
int copy_thread(unsigned long, unsigned long stack_start, unsigned long stk_sz, struct task_struct *p,
		unsigned long)
{
	struct pt_regs *childregs = task_pt_regs(p);
	memset(&p->cpu_context, 0, sizeof(p->cpu_context));
	memset(childregs, 0, sizeof(*childregs));
	/* EL1h with the illegal-return bit: an accidental return faults. */
	childregs->pstate = PSR_MODE_EL1h | 0x00100000;
	p->cpu_context.x19 = stack_start;
	p->cpu_context.x20 = stk_sz;
	p->cpu_context.pc = (unsigned long)ret_from_fork;
	p->cpu_context.sp = (unsigned long)childregs;
	p->cpu_context.fp = (unsigned long)&childregs->frame_record;
	return 0;
}

struct task_struct *__switch_to(struct task_struct *prev, struct task_struct *next)
{
	/* No FP/SIMD, TLS, debug or pointer-authentication state of user
	 * tasks exists yet; the entry code finds the task here. */
	__this_cpu_write(__entry_task, next);
	__asm__ volatile("dsb ish" ::: "memory");
	return cpu_switch_to(prev, next);
}

/* The default idle instruction: returns with interrupts unmasked, at once
 * if one is pending. */
void arch_cpu_idle(void)
{
	__asm__ volatile("dsb sy\n\twfi" ::: "memory");
	local_irq_enable();
}
