/* start_kernel: brings the subsystems up, in their fixed order, on the boot
 * CPU with interrupts masked.  Each subsystem adds its calls here as it
 * arrives; nothing is called that is not built. */
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/cpumask.h>
#include <vemar/sched.h>
#include <vemar/ktest.h>
#include <vemar/mm.h>
#include <vemar/vmalloc.h>
#include <vemar/moduleparam.h>
#include <vemar/panic.h>
#include <vemar/percpu.h>
#include <vemar/smp.h>
#include <vemar/radix-tree.h>
#include <vemar/slab.h>
#include <asm/setup.h>
#include <vemar/extable.h>
#include <asm/irqflags.h>
#include <asm/traps.h>
#include <vemar/irqdesc.h>
#include <vemar/irqchip.h>
#include <vemar/interrupt.h>
#include <vemar/tick.h>
#include <vemar/timer.h>
#include <vemar/hrtimer.h>
#include <vemar/timekeeping.h>
#include <vemar/clocksource.h>
#include <vemar/sched_clock.h>
#include <vemar/bug.h>

__BEGIN_DECLS
extern const char vemar_banner[];
bool early_boot_irqs_disabled;
void time_init(void);
void calibrate_delay(void);
__END_DECLS

namespace {
char *command_line;
} // namespace

void start_kernel(void)
{
	set_task_stack_end_magic(&init_task);
	smp_setup_processor_id();

	local_irq_disable();
	early_boot_irqs_disabled = true;
	boot_cpu_init();
	pr_notice("%s", vemar_banner);

	setup_arch(&command_line);
	setup_command_line(command_line);

	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	build_all_zonelists(nullptr);
	page_alloc_init();

	pr_notice("Kernel command line: %s\n", saved_command_line);
	/* setup_arch ran it already; this call does nothing then. */
	parse_early_param();
	parse_boot_args();

	setup_log_buf(0);

	sort_main_extable();
	trap_init();
	init_mem_debugging_and_hardening();
	mem_init();
	mem_init_print_info();
	kmem_cache_init();
	vmalloc_init();

	sched_init();
	if (WARN(!irqs_disabled(), "Interrupts were enabled *very* early, fixing it\n"))
		local_irq_disable();
	radix_tree_init();
	rcu_init();

	early_irq_init();
	init_IRQ();
	tick_init();
	init_timers();
	srcu_init();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();

	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	early_boot_irqs_disabled = false;
	local_irq_enable();

	kmem_cache_init_late();
	console_init();
	/* Words that did not fit stop the boot now that it can be seen. */
	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);

	setup_per_cpu_pageset();
	sched_clock_init();
	calibrate_delay();

	/* Interim: kernel_init runs the initcall levels once it exists; until
	 * then the clock-source registry's two boot steps run here, so that
	 * timekeeping leaves "jiffies" for the hardware counter. */
	init_jiffies_clocksource();
	clocksource_done_booting();

	/* Interim: rest_init, kernel_init and the initcall levels do not run
	 * yet.  RCU's start-up steps from them run here in their order: the
	 * scheduler is about to switch tasks (rest_init), the Tasks RCU
	 * threads (kernel_init_freeable), the grace-period thread and the
	 * stall panic notifier (early initcalls), the run-time mode (a
	 * core initcall). */
	rcu_scheduler_starting();
	rcu_init_tasks_generic();
	rcu_spawn_gp_kthread();
	check_cpu_stall_init();
	rcu_set_runtime_mode();

	/* Test images run their in-kernel cases once everything above is up. */
	if (ktest_run_all)
		ktest_run_all();

	pr_info("start_kernel: reached the end of what is built\n");
	/* The boot task is this CPU's idle task from here on. */
	cpu_startup_entry(CPUHP_ONLINE);
}
