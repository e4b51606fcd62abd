/* The per-CPU interrupt stacks the entry code switches to.  The boot CPU's
 * lives in the image, 16 KiB on 32 KiB alignment like every stack (the
 * overflow check tests bit 14); the stacks of further CPUs are allocated
 * with them once virtual allocations exist. */
#include <vemar/percpu.h>
#include <asm/exception.h>

namespace {
unsigned long boot_irq_stack[IRQ_STACK_SIZE / sizeof(long)] __aligned(THREAD_ALIGN);
} // namespace

DEFINE_PER_CPU(unsigned long *, irq_stack_ptr) = boot_irq_stack;

/* ---- interrupt set-up ----------------------------------------------------- */

#include <vemar/irqchip.h>
#include <vemar/irq.h>
#include <vemar/cpumask.h>
#include <vemar/gfp.h>
#include <vemar/panic.h>
#include <vemar/init.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <vemar/irqdesc.h>

void __init init_IRQ(void)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		/* The boot CPU's stack is in the image; CPUs without a per-CPU
		 * area of their own yet share it and get theirs with the area. */
		if ((unsigned int)cpu == smp_processor_id() || per_cpu_offset(cpu) == per_cpu_offset(smp_processor_id()))
			continue;
		/* Eight pages give 32 KiB alignment; the stack is the lower half,
		 * so bit 14 of every pointer into it is clear. */
		unsigned long stack = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 3);
		if (!stack)
			panic("Failed to allocate IRQ stack for CPU%d\n", cpu);
		per_cpu(irq_stack_ptr, cpu) = (unsigned long *)stack;
	}
	irqchip_init();
}

/* Whether the interrupt being handled interrupted user mode (the tick
 * charges its time as user time then). */
extern "C" bool irq_from_user_mode(void)
{
	struct pt_regs *regs = get_irq_regs();
	return regs && user_mode(regs);
}
