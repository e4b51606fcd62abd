/* start_kernel: brings the subsystems up, in their fixed order, on the boot
 * CPU with interrupts masked.  Each subsystem adds its calls here as it
 * arrives; nothing is called that is not built. */
#include <vemar/init.h>
#include <generated/compile.h>
#include <vemar/signal.h>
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
#include <vemar/task.h>
#include <vemar/kthread.h>
#include <vemar/async.h>
#include <vemar/rcupdate.h>
#include <vemar/gfp.h>
#include <asm/pgtable.h>
#include <vemar/pid.h>
#include <vemar/cred.h>
#include <vemar/nsproxy.h>
#include <vemar/utsname.h>
#include <vemar/user_namespace.h>
#include <vemar/pid_namespace.h>
#include <vemar/cpu.h>
#include <vemar/smpboot.h>
#include <vemar/workqueue.h>
#include <vemar/vmstat.h>
#include <vemar/dcache.h>
#include <vemar/seq_file.h>
#include <vemar/proc_fs.h>
#include <vemar/sysctl.h>
#include <vemar/mm_space.h>
#include <asm/pointer_auth.h>
#include <vemar/pagemap.h>
#include <vemar/device.h>
#include <vemar/random.h>
#include <vemar/initrd.h>
#include <vemar/init_syscalls.h>
#include <vemar/do_mounts.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/errno.h>
#include <vemar/binfmts.h>
#include <vemar/jump_label.h>
#include <vemar/proc_ns.h>

__BEGIN_DECLS
extern const char vemar_banner[];
extern unsigned long __stack_chk_guard;
bool early_boot_irqs_disabled;
void time_init(void);
void calibrate_delay(void);
__END_DECLS

struct pid *cad_pid;

namespace {
char *command_line;

/* The boot task's canary, and the global guard of the linked C libraries,
 * from the random generator. The task canary is mixed with the release
 * code and keeps a zero low byte, as fork makes them. */
void boot_init_stack_canary(void)
{
	current->stack_canary = (get_random_long() ^ VEMAR_VERSION_CODE) & ~0xffUL;
	__stack_chk_guard = get_random_long();
}
DECLARE_COMPLETION(kthreadd_done);
/* The test image's cases run on the boot task once kernel_init is done. */
bool kernel_init_done;
} // namespace

/* The canary changes below, so this function (which never returns) keeps
 * none of its own. */
__attribute__((no_stack_protector)) void start_kernel(void)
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
	boot_cpu_hotplug_init();
	build_all_zonelists(nullptr);
	page_alloc_init();

	pr_notice("Kernel command line: %s\n", saved_command_line);
	/* setup_arch ran both already; these calls do nothing then. */
	jump_label_init();
	parse_early_param();
	parse_boot_args();

	setup_log_buf(0);
	vfs_caches_init_early();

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
	workqueue_init_early();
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
	random_init(command_line);
	boot_init_stack_canary();
	ptrauth_enable_kernel_boot(&current->thread.keys_kernel, &current->thread.sctlr_user);
	call_function_init();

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
	pid_idr_init();
	anon_vma_init();
	cred_init();
	fork_init();
	proc_caches_init();
	uts_ns_init();
	vfs_caches_init();
	pagecache_init();
	signals_init();
	seq_file_init();
	proc_root_init();
	nsfs_init();

	arch_call_rest_init();
}

void arch_call_rest_init(void)
{
	rest_init();
}

void rest_init(void)
{
	rcu_scheduler_starting();
	/* pid 1 first, so that it gets that number. */
	int pid = kernel_thread(kernel_init, nullptr, CL_SHARE_FS);
	{
		rcu_read_lock();
		struct task_struct *tsk = find_task_by_pid_ns(pid, &init_pid_ns);
		rcu_read_unlock();
		if (tsk) {
			/* Pinned to the boot CPU until the initcalls are done. */
			unsigned long flags;
			raw_spin_lock_irqsave(&tsk->pi_lock, flags);
			tsk->flags |= PF_NO_SETAFFINITY;
			cpumask_copy(&tsk->cpus_mask, cpumask_of(smp_processor_id()));
			tsk->nr_cpus_allowed = 1;
			raw_spin_unlock_irqrestore(&tsk->pi_lock, flags);
		}
	}

	pid = kernel_thread(kthreadd, nullptr, CL_SHARE_FS | CL_SHARE_FILES);
	rcu_read_lock();
	kthreadd_task = find_task_by_pid_ns(pid, &init_pid_ns);
	rcu_read_unlock();
	system_state = SYSTEM_SCHEDULING;
	complete(&kthreadd_done);

	schedule_preempt_disabled();

	/* Test images run their in-kernel cases on the boot task once
	 * kernel_init has brought everything up; the boot task is the idle
	 * task, picked only when nothing else can run. */
	if (ktest_run_all) {
		while (!READ_ONCE(kernel_init_done))
			schedule();
		ktest_run_all();
	}
	/* The boot task is this CPU's idle task from here on. */
	cpu_startup_entry(CPUHP_ONLINE);
}

namespace {
/* Descriptors 0, 1 and 2 of the first program: the console. */
void console_on_rootfs()
{
	struct file *file = filp_open("/dev/console", O_RDWR, 0);
	if (IS_ERR(file)) {
		pr_err("Warning: unable to open an initial console.\n");
		return;
	}
	init_dup(file);
	init_dup(file);
	init_dup(file);
	fput(file);
}

int run_init_process(const char *init_filename)
{
	argv_init[0] = init_filename;
	pr_info("Run %s as init process\n", init_filename);
	pr_debug("  with arguments:\n");
	for (const char *const *p = argv_init; *p; p++)
		pr_debug("    %s\n", *p);
	pr_debug("  with environment:\n");
	for (const char *const *p = envp_init; *p; p++)
		pr_debug("    %s\n", *p);
	return kernel_execve(init_filename, argv_init, envp_init);
}

int try_to_run_init_process(const char *init_filename)
{
	int ret = run_init_process(init_filename);
	if (ret && ret != -ENOENT)
		pr_err("Starting init: %s exists but couldn't execute it (error %d)\n", init_filename, ret);
	return ret;
}
} // namespace

void kernel_init_freeable(void)
{
	/* Wait until kthreadd is known: kernel threads are requested below. */
	wait_for_completion(&kthreadd_done);
	gfp_allowed_mask = 0x1ffffff;
	cad_pid = get_task_pid(current, PIDTYPE_PID);

	smp_prepare_cpus(setup_max_cpus);
	workqueue_init();
	init_mm_internals();
	rcu_init_tasks_generic();
	do_pre_smp_initcalls();
	smp_init();
	sched_init_smp();
	page_alloc_init_late();
	driver_init();
	do_initcalls();

	/* The first program looks for itself in what the RAM disk holds. */
	wait_for_initramfs();
	console_on_rootfs();
	if (!ramdisk_execute_command)
		ramdisk_execute_command = "/init";
	if (init_eaccess(ramdisk_execute_command) != 0) {
		ramdisk_execute_command = nullptr;
		prepare_namespace();
	}
}

int kernel_init(void *)
{
	kernel_init_freeable();
	async_synchronize_full();

	if (ktest_run_all) {
		/* The cases may call init code: they run before it is freed. */
		WRITE_ONCE(kernel_init_done, true);
		for (;;) {
			set_current_state(TASK_IDLE);
			schedule();
		}
	}

	free_initmem();
	if (rodata_enabled) {
		rcu_barrier();
		mark_rodata_ro();
	} else {
		pr_info("Kernel memory protection disabled.\n");
	}
	system_state = SYSTEM_RUNNING;
	rcu_end_inkernel_boot();
	do_sysctl_args();

	/* The first program: success returns to user mode through the
	 * registers the loader set up. */
	if (ramdisk_execute_command) {
		int ret = run_init_process(ramdisk_execute_command);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d)\n", ramdisk_execute_command, ret);
	}
	if (execute_command) {
		int ret = run_init_process(execute_command);
		if (!ret)
			return 0;
		panic("Requested init %s failed (error %d).", execute_command, ret);
	}
	if (!try_to_run_init_process("/sbin/init") || !try_to_run_init_process("/etc/init") ||
	    !try_to_run_init_process("/bin/init") || !try_to_run_init_process("/bin/sh"))
		return 0;
	panic("No working init found.  Try passing init= option to kernel. "
	      "See Vemar Documentation/admin-guide/init.rst for guidance.");
}
