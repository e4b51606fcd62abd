/* Stack dumps: the header lines of every report, and the call trace of the
 * current task under the printk CPU lock so that two CPUs' dumps do not
 * interleave. */
#include <vemar/dump_stack.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/sched.h>
#include <vemar/percpu.h>
#include <vemar/sprintf.h>
#include <vemar/bug.h>
#include <asm/irqflags.h>
#include <generated/compile.h>
#include <stdarg.h>

/* The architecture's unwinder; weak so the dump links where it is absent. */
__BEGIN_DECLS
void show_stack(struct task_struct *tsk, unsigned long *sp, const char *loglvl) __weak;
__END_DECLS

char dump_stack_arch_desc_str[128];

void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

void dump_stack_print_info(const char *log_lvl)
{
	const char *version = UTS_VERSION;
	int first_word = 0;
	while (version[first_word] && version[first_word] != ' ')
		first_word++;
	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl, (int)raw_smp_processor_id(),
	       current->pid, current->comm, "", print_tainted(), UTS_RELEASE, first_word, version, "");
	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
	/* Worker and stopper threads come with their subsystems. */
}

void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

void dump_stack_lvl(const char *log_lvl)
{
	unsigned long flags;
	/* Reentrant on this CPU, so a nested dump cannot deadlock. */
	for (;;) {
		flags = local_irq_save();
		if (__printk_cpu_trylock())
			break;
		local_irq_restore(flags);
		__printk_wait_on_cpu_lock();
	}
	dump_stack_print_info(log_lvl);
	if (show_stack)
		show_stack(nullptr, nullptr, log_lvl);
	__printk_cpu_unlock();
	local_irq_restore(flags);
}

void dump_stack(void)
{
	dump_stack_lvl(KERN_DEFAULT);
}

void show_mem(unsigned int filter, void *nodemask)
{
	printk("Mem-Info:\n");
	/* Zones and their free areas come with the page allocator; until then
	 * there are no pages to count. */
	printk("%lu pages RAM\n", 0UL);
	printk("%lu pages HighMem/MovableOnly\n", 0UL);
	printk("%lu pages reserved\n", 0UL);
	printk("%lu pages cma reserved\n", 0UL);
}

void fortify_panic(const char *name)
{
	pr_emerg("detected buffer overflow in %s\n", name);
	BUG();
}
