/* Several CPUs: enumerating them from the device tree, starting each
 * secondary CPU through its firmware method and running its start-up
 * sequence, taking CPUs down and up again for hot-plug, and the
 * inter-processor interrupts over the interrupt controller's SGIs.
 *
 * One CPU is brought up at a time (the hot-plug core serialises).  The
 * starting CPU and its starter share secondary_data and cpu_running; the
 * status word is written with barriers and cleaned to the point of
 * coherency, because the starter may read it while the starting CPU still
 * runs with its MMU off (that CPU's early code reports separately, in
 * __early_cpu_boot_status). */
#include <vemar/smp.h>
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/percpu.h>
#include <vemar/sched.h>
#include <vemar/mm_space.h>
#include <vemar/of.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/wait.h>
#include <vemar/jiffies.h>
#include <vemar/delay.h>
#include <vemar/interrupt.h>
#include <vemar/irq.h>
#include <vemar/irqdesc.h>
#include <vemar/irq_work.h>
#include <vemar/reboot.h>
#include <vemar/init.h>
#include <vemar/tick.h>
#include <vemar/rcupdate.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/cpu_ops.h>
#include <asm/sysreg.h>
#include <asm/virt.h>
#include <asm/pgtable.h>
#include <asm/irqflags.h>
#include <vemar/string.h>
#include <vemar/seq_file.h>

struct secondary_data {
	struct task_struct *task;
	long status;
};

__BEGIN_DECLS
extern struct secondary_data secondary_data;
extern u64 __early_cpu_boot_status;
void secondary_start_kernel(void);
void notify_cpu_starting(unsigned int cpu);
void cpuhp_report_idle_dead(void);
void scheduler_ipi(void);
__END_DECLS

DECLARE_PER_CPU(struct task_struct *, __entry_task);

namespace {

enum ipi_msg_type {
	IPI_RESCHEDULE,
	IPI_CALL_FUNC,
	IPI_CPU_STOP,
	IPI_CPU_CRASH_STOP,
	IPI_TIMER,
	IPI_IRQ_WORK,
	IPI_WAKEUP,
	NR_IPI
};

const char *const ipi_types[NR_IPI] = {
	"Rescheduling interrupts",
	"Function call interrupts",
	"CPU stop interrupts",
	"CPU stop (for crash dump) interrupts",
	"Timer broadcast interrupts",
	"IRQ work interrupts",
	"CPU wake-up interrupts",
};

constexpr u64 CPU_MMU_OFF = (u64)-1;
constexpr long CPU_BOOT_SUCCESS = 0;
constexpr long CPU_KILL_ME = 1;
constexpr long CPU_STUCK_IN_KERNEL_ = 2;
constexpr long CPU_PANIC_KERNEL = 3;
constexpr long CPU_BOOT_STATUS_MASK = 0xff;

unsigned int cpu_count = 1;
bool bootcpu_valid;
int cpus_stuck_in_kernel;
DECLARE_COMPLETION(cpu_running);

int ipi_irq_base;
int nr_ipi = NR_IPI;
struct irq_desc *ipi_desc[NR_IPI];
DEFINE_PER_CPU(int, ipi_dev_cookie);

void update_cpu_boot_status(long val)
{
	__atomic_store_n(&secondary_data.status, val, __ATOMIC_RELAXED);
	dcache_clean_inval_poc_range(&secondary_data.status, sizeof(secondary_data.status));
}

bool is_mpidr_duplicate(unsigned int cpu, u64 hwid)
{
	for (unsigned int i = 1; i < cpu && i < NR_CPUS; i++)
		if (cpu_logical_map(i) == hwid)
			return true;
	return false;
}

bool is_cpu_node(const struct device_node *np)
{
	const char *type;
	if (!of_property_read_string(np, "device_type", &type))
		return !strcmp(type, "cpu");
	return of_node_name_eq(np, "cpu");
}

u64 of_get_cpu_hwid(struct device_node *dn, bool *ok)
{
	int ac = of_n_addr_cells(dn);
	int len;
	const u32 *cell = (const u32 *)of_get_property(dn, "reg", &len);
	if (!cell || ac <= 0 || len < ac * 4) {
		*ok = false;
		return INVALID_HWID;
	}
	*ok = true;
	return of_read_number(cell, ac);
}

void of_parse_and_init_cpus(void)
{
	struct device_node *cpus = of_find_node_by_path("/cpus");
	if (!cpus)
		return;
	for (struct device_node *dn = of_get_next_child(cpus, nullptr); dn; dn = of_get_next_child(cpus, dn)) {
		if (!is_cpu_node(dn))
			continue;
		bool ok;
		u64 hwid = of_get_cpu_hwid(dn, &ok);
		if (!ok) {
			pr_err("%pOF: missing reg property\n", dn);
			goto next;
		}
		if (hwid & ~MPIDR_HWID_BITMASK) {
			pr_err("%pOF: invalid reg property\n", dn);
			goto next;
		}
		if (is_mpidr_duplicate(cpu_count, hwid)) {
			pr_err("%pOF: duplicate cpu reg properties in the DT\n", dn);
			goto next;
		}
		if (hwid == cpu_logical_map(0)) {
			if (bootcpu_valid) {
				pr_err("%pOF: duplicate boot cpu reg property in DT\n", dn);
				goto next;
			}
			bootcpu_valid = true;
			/* One memory node: the boot CPU is in node 0. */
			continue;
		}
		if (cpu_count >= NR_CPUS)
			goto next;
		pr_debug("cpu logical map 0x%llx\n", (unsigned long long)hwid);
		set_cpu_logical_map(cpu_count, hwid);
next:
		cpu_count++;
	}
}

void ipi_setup(int cpu)
{
	(void)cpu;
	if (!ipi_irq_base)
		return;
	for (int i = 0; i < nr_ipi; i++)
		enable_percpu_irq((unsigned)(ipi_irq_base + i), 0);
}

void ipi_teardown(int cpu)
{
	(void)cpu;
	if (!ipi_irq_base)
		return;
	for (int i = 0; i < nr_ipi; i++)
		disable_percpu_irq((unsigned)(ipi_irq_base + i));
}

void smp_cross_call(const struct cpumask *target, unsigned int ipinr)
{
	if (!ipi_desc[ipinr])
		return;
	__ipi_send_mask(ipi_desc[ipinr], target);
}

[[noreturn]] void local_cpu_stop(void)
{
	set_cpu_online(smp_processor_id(), false);
	__asm__ volatile("msr daifset, #0xf" ::: "memory");
	for (;;)
		__asm__ volatile("wfi" ::: "memory");
}

DEFINE_PER_CPU(bool, wakeup_ipi_warned);

void do_handle_IPI(int ipinr)
{
	unsigned int cpu = smp_processor_id();
	switch (ipinr) {
	case IPI_RESCHEDULE:
		scheduler_ipi();
		break;
	case IPI_CALL_FUNC:
		generic_smp_call_function_single_interrupt();
		break;
	case IPI_CPU_STOP:
		local_cpu_stop();
		break;
	case IPI_CPU_CRASH_STOP:
		/* No crash kernel to hand over to. */
		break;
	case IPI_TIMER:
		tick_receive_broadcast();
		break;
	case IPI_IRQ_WORK:
		irq_work_run();
		break;
	case IPI_WAKEUP:
		/* Only CPUs of the ACPI parking protocol are woken this way. */
		if (!this_cpu_read(wakeup_ipi_warned)) {
			this_cpu_write(wakeup_ipi_warned, true);
			WARN(1, "CPU%u: Wake-up IPI outside the ACPI parking protocol\n", cpu);
		}
		break;
	default:
		pr_crit("CPU%u: Unknown IPI message 0x%x\n", cpu, ipinr);
		break;
	}
}

irqreturn_t ipi_handler(int irq, void *)
{
	do_handle_IPI(irq - ipi_irq_base);
	return IRQ_HANDLED;
}

int op_cpu_kill(unsigned int cpu)
{
	const struct cpu_method_ops *ops = get_cpu_ops((int)cpu);
	/* Without a way to confirm the death, assume it happened. */
	if (!ops->cpu_kill)
		return 1;
	return ops->cpu_kill(cpu);
}

int op_cpu_disable(unsigned int cpu)
{
	const struct cpu_method_ops *ops = get_cpu_ops((int)cpu);
	if (!ops || !ops->cpu_die)
		return -EOPNOTSUPP;
	if (ops->cpu_disable)
		return ops->cpu_disable(cpu);
	return 0;
}

} // namespace

void set_cpu_logical_map(unsigned int cpu, u64 hwid)
{
	__cpu_logical_map[cpu] = hwid;
}

int get_logical_index(u64 mpidr)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_logical_map(cpu) == mpidr)
			return (int)cpu;
	return -EINVAL;
}

void __init smp_init_cpus(void)
{
	for (unsigned int i = 1; i < NR_CPUS; i++)
		set_cpu_logical_map(i, INVALID_HWID);
	of_parse_and_init_cpus();

	if (cpu_count > nr_cpu_ids)
		pr_warn("Number of cores (%d) exceeds configured maximum of %u - clipping\n", cpu_count, nr_cpu_ids);

	if (!bootcpu_valid) {
		pr_err("missing boot CPU MPIDR, not enabling secondaries\n");
		return;
	}

	for (unsigned int i = 1; i < nr_cpu_ids; i++) {
		if (cpu_logical_map(i) == INVALID_HWID)
			continue;
		if (init_cpu_ops((int)i))
			goto invalid;
		{
			const struct cpu_method_ops *ops = get_cpu_ops((int)i);
			if (ops->cpu_init((unsigned)i))
				goto invalid;
		}
		set_cpu_possible(i, true);
		continue;
invalid:
		set_cpu_logical_map(i, INVALID_HWID);
	}
}

void __init smp_prepare_cpus(unsigned int max_cpus)
{
	unsigned int this_cpu = smp_processor_id();
	/* Topology and memory nodes: one package, one node. */
	if (max_cpus == 0)
		return;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		if (cpu == this_cpu)
			continue;
		/* A CPU's number lives in its idle task, set when it was forked. */
		const struct cpu_method_ops *ops = get_cpu_ops((int)cpu);
		if (!ops)
			continue;
		if (ops->cpu_prepare(cpu))
			continue;
		set_cpu_present(cpu, true);
	}
}

int __cpu_up(unsigned int cpu, struct task_struct *idle)
{
	const struct cpu_method_ops *ops = get_cpu_ops((int)cpu);

	/* The new CPU finds its task, and the task's stack, here. */
	secondary_data.task = idle;
	update_cpu_boot_status((long)CPU_MMU_OFF);
	smp_mb();

	int ret = ops && ops->cpu_boot ? ops->cpu_boot(cpu) : -EOPNOTSUPP;
	if (ret) {
		if (ret != -EPERM)
			pr_err("CPU%u: failed to boot: %d\n", cpu, ret);
		return ret;
	}

	/* The new CPU comes up within five seconds or not at all. */
	wait_for_completion_timeout(&cpu_running, msecs_to_jiffies(5000));
	if (cpu_online(cpu))
		return 0;

	pr_crit("CPU%u: failed to come online\n", cpu);
	secondary_data.task = nullptr;
	dcache_clean_inval_poc_range(&secondary_data, sizeof(secondary_data));
	long status = __atomic_load_n(&secondary_data.status, __ATOMIC_RELAXED);
	if (status == (long)CPU_MMU_OFF) {
		dcache_clean_inval_poc_range(&__early_cpu_boot_status, sizeof(__early_cpu_boot_status));
		status = (long)__atomic_load_n(&__early_cpu_boot_status, __ATOMIC_RELAXED);
	}

	switch (status & CPU_BOOT_STATUS_MASK) {
	default:
		pr_err("CPU%u: failed in unknown state : 0x%lx\n", cpu, (unsigned long)status);
		cpus_stuck_in_kernel++;
		break;
	case CPU_KILL_ME:
		if (!op_cpu_kill(cpu)) {
			pr_crit("CPU%u: died during early boot\n", cpu);
			break;
		}
		pr_crit("CPU%u: may not have shut down cleanly\n", cpu);
		[[fallthrough]];
	case CPU_STUCK_IN_KERNEL_:
		pr_crit("CPU%u: is stuck in kernel\n", cpu);
		if (status & CPU_STUCK_REASON_52_BIT_VA)
			pr_crit("CPU%u: does not support 52-bit VAs\n", cpu);
		if (status & CPU_STUCK_REASON_NO_GRAN)
			pr_crit("CPU%u: does not support %luK granule\n", cpu, (unsigned long)(PAGE_SIZE / 1024));
		cpus_stuck_in_kernel++;
		break;
	case CPU_PANIC_KERNEL:
		panic("CPU%u detected unsupported configuration\n", cpu);
	}
	return -EIO;
}

/* The first C code a secondary CPU runs, on its idle task's stack. */
void secondary_start_kernel(void)
{
	unsigned int cpu = smp_processor_id();
	struct mm_struct *mm = &init_mm;

	/* The idle task borrows the kernel's address space. */
	mmgrab(mm);
	current->active_mm = mm;
	__this_cpu_write(__entry_task, current);

	/* TTBR0 gets the empty table: the identity map is done with. */
	cpu_uninstall_idmap();

	/* RCU hears of the CPU before anything can refuse it, so a refused
	 * CPU can be reported dead. */
	rcu_cpu_starting(cpu);

	/* A CPU that lacks what the system already relies on stops here. */
	check_local_cpu_capabilities();

	const struct cpu_method_ops *ops = get_cpu_ops((int)cpu);
	if (ops && ops->cpu_postboot)
		ops->cpu_postboot();

	/* Its identification registers join the system's sanitised view. */
	cpuinfo_store_cpu();

	/* The starting steps (interrupt controller, timers). */
	notify_cpu_starting(cpu);
	ipi_setup((int)cpu);

	u64 mpidr = read_sysreg(mpidr_el1) & MPIDR_HWID_BITMASK;
	pr_info("CPU%u: Booted secondary processor 0x%010lx [0x%08x]\n", cpu, (unsigned long)mpidr,
		(unsigned)read_sysreg(midr_el1));

	update_cpu_boot_status(CPU_BOOT_SUCCESS);
	set_cpu_online(cpu, true);
	complete(&cpu_running);

	/* Exceptions on: debug, SError, IRQ and FIQ. */
	__asm__ volatile("msr daifclr, #0xf" ::: "memory");

	cpu_startup_entry(CPUHP_AP_ONLINE_IDLE);
}

void __init smp_cpus_done(unsigned int)
{
	pr_info("SMP: Total of %d processors activated.\n", num_online_cpus());
	/* The capability set becomes final. */
	setup_cpu_features();
	if (__boot_cpu_mode[0] != __boot_cpu_mode[1]) {
		WARN(1, "CPU: CPUs started in inconsistent modes");
		add_taint(TAINT_CPU_OUT_OF_SPEC, LOCKDEP_STILL_OK);
	} else if (is_hyp_mode_available()) {
		pr_info("CPU: All CPU(s) started at EL2\n");
	} else {
		pr_info("CPU: All CPU(s) started at EL1\n");
	}
	/* Every site not patched at boot, now that the set is final. */
	apply_alternatives_all();
	/* Text changes only through the text-poke slot from here on. */
	mark_linear_text_alias_ro();
}

void cpu_die_early(void)
{
	unsigned int cpu = smp_processor_id();
	pr_crit("CPU%d: will not boot\n", cpu);
	set_cpu_present(cpu, false);
	/* RCU hears of its death; the hot-plug core never saw it start, so
	 * the starter learns of it from the boot status alone. */
	rcu_report_dead(cpu);
	update_cpu_boot_status(CPU_KILL_ME);
	const struct cpu_method_ops *ops = get_cpu_ops((int)cpu);
	if (ops && ops->cpu_die)
		ops->cpu_die(cpu);
	update_cpu_boot_status(CPU_STUCK_IN_KERNEL_);
	__asm__ volatile("msr daifset, #0xf" ::: "memory");
	for (;;)
		__asm__ volatile("wfe; wfi" ::: "memory");
}

/* A starting CPU whose conflict the system cannot live with: its starter,
 * waiting in __cpu_up, reads the status and panics; the CPU parks. */
void cpu_panic_kernel(void)
{
	update_cpu_boot_status(CPU_PANIC_KERNEL);
	__asm__ volatile("msr daifset, #0xf" ::: "memory");
	for (;;)
		__asm__ volatile("wfe; wfi" ::: "memory");
}

/* On the dying CPU, with everything else stopped. */
int __cpu_disable(void)
{
	unsigned int cpu = smp_processor_id();
	int ret = op_cpu_disable(cpu);
	if (ret)
		return ret;
	/* No topology or memory node to leave. */
	set_cpu_online(cpu, false);
	ipi_teardown((int)cpu);
	/* Per-CPU interrupts stay with their CPU; shared interrupts are all
	 * routed to the boot CPU, so nothing needs to move. */
	return 0;
}

/* On a live CPU: waits for the dying CPU's report, then confirms it. */
void __cpu_die(unsigned int cpu)
{
	/* The hot-plug core waited for the report already; the firmware
	 * confirms the CPU is really off. */
	int err = op_cpu_kill(cpu);
	if (err < 0)
		pr_warn("CPU%d may not have shut down cleanly: %d\n", cpu, err);
}

/* The dying CPU's last call, from its idle loop. */
void cpu_die(void)
{
	unsigned int cpu = smp_processor_id();
	const struct cpu_method_ops *ops = get_cpu_ops((int)cpu);

	current->active_mm = nullptr;
	__asm__ volatile("msr daifset, #0xf" ::: "memory");

	/* Tells the hot-plug core we are done; from here on the CPU may be
	 * powered off at any time. */
	cpuhp_report_idle_dead();

	ops->cpu_die(cpu);
	panic("CPU%u: cpu_die() returned\n", cpu);
}

void arch_cpu_idle_dead(void)
{
	cpu_die();
}

bool cpus_are_stuck_in_kernel(void)
{
	bool smp_spin_tables = num_possible_cpus() > 1 && !(get_cpu_ops((int)smp_processor_id()) &&
							   get_cpu_ops((int)smp_processor_id())->cpu_die);
	return cpus_stuck_in_kernel || smp_spin_tables;
}

/* ---- inter-processor interrupts ---- */

void set_smp_ipi_range(int ipi_base, int n)
{
	WARN_ON(n < NR_IPI);
	nr_ipi = n < NR_IPI ? n : NR_IPI;
	for (int i = 0; i < nr_ipi; i++) {
		int err = request_percpu_irq((unsigned)(ipi_base + i), ipi_handler, "IPI", &ipi_dev_cookie);
		WARN_ON(err);
		ipi_desc[i] = irq_to_desc((unsigned)(ipi_base + i));
		/* Listed by the architecture's own lines, not as interrupts. */
		irq_set_status_flags((unsigned)(ipi_base + i), IRQ_NOPROBE | IRQ_HIDE);
	}
	ipi_irq_base = ipi_base;
	ipi_setup((int)smp_processor_id());
}

void smp_send_reschedule(int cpu)
{
	smp_cross_call(cpumask_of((unsigned)cpu), IPI_RESCHEDULE);
}

void arch_send_call_function_ipi_mask(const struct cpumask *mask)
{
	smp_cross_call(mask, IPI_CALL_FUNC);
}

void arch_send_call_function_single_ipi(int cpu)
{
	smp_cross_call(cpumask_of((unsigned)cpu), IPI_CALL_FUNC);
}

void arch_send_wakeup_ipi_mask(const struct cpumask *mask)
{
	smp_cross_call(mask, IPI_WAKEUP);
}

void tick_broadcast(const struct cpumask *mask)
{
	smp_cross_call(mask, IPI_TIMER);
}

void arch_irq_work_raise(void)
{
	if (ipi_irq_base)
		smp_cross_call(cpumask_of(smp_processor_id()), IPI_IRQ_WORK);
}

void smp_send_stop(void)
{
	if (num_online_cpus() > 1) {
		cpumask_t mask;
		cpumask_copy(&mask, cpu_online_mask);
		cpumask_clear_cpu(smp_processor_id(), &mask);
		if (system_state <= SYSTEM_RUNNING)
			pr_crit("SMP: stopping secondary CPUs\n");
		smp_cross_call(&mask, IPI_CPU_STOP);
	}
	/* Wait up to one second for the other CPUs to stop. */
	unsigned long timeout = 1000000UL;
	while (num_online_cpus() > 1 && timeout--)
		udelay(1);
	if (num_online_cpus() > 1)
		pr_warn("SMP: failed to stop secondary CPUs %*pbl\n", (int)nr_cpu_ids, cpumask_bits(cpu_online_mask));
}

void panic_smp_self_stop(void)
{
	local_cpu_stop();
}

int setup_profiling_timer(unsigned int)
{
	return -EINVAL;
}

/* How many of each IPI a CPU took (the /proc/interrupts lines). */
unsigned int smp_ipi_count(int ipinr, int cpu)
{
	if (ipinr < 0 || ipinr >= nr_ipi || !ipi_desc[ipinr])
		return 0;
	return kstat_irqs_cpu((unsigned)(ipi_irq_base + ipinr), cpu);
}

const char *smp_ipi_name(int ipinr)
{
	return ipinr >= 0 && ipinr < NR_IPI ? ipi_types[ipinr] : nullptr;
}

/* The IPI lines of /proc/interrupts, aligned with the interrupt lines
 * whose number column is prec wide. */
void arch_show_interrupts(struct seq_file *p, int prec)
{
	unsigned int cpu;
	for (int i = 0; i < NR_IPI; i++) {
		seq_printf(p, "%*s%u:%s", prec - 1, "IPI", i, prec >= 4 ? " " : "");
		for_each_online_cpu(cpu)
			seq_printf(p, "%10u ", smp_ipi_count(i, (int)cpu));
		seq_printf(p, "      %s\n", ipi_types[i]);
	}
}

/* The boot CPU's side of multiprocessor start-up.  Until now it has run on
 * the image's own copy of the static per-CPU section (offset 0); from here
 * on it uses its unit of the first chunk, which starts as a copy of that
 * section as it stood when the units were built. */
void smp_prepare_boot_cpu(void)
{
	set_my_cpu_offset(per_cpu_offset(smp_processor_id()));
	/* The boot CPU's features, and the code that depends on those of
	 * boot scope, before anything else runs. */
	cpuinfo_store_boot_cpu();
	apply_boot_alternatives();
}
