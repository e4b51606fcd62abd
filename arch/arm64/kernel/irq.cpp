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
