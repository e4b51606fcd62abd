/* A CPU brought up after the capability set is final is checked against
 * it.  Two crash scenarios (they leave a CPU out, so they run alone): the
 * system is given a capability the CPU lacks, by a record in a number no
 * table uses; the last CPU is taken down and brought up again.  A plain
 * system feature refuses the CPU and the system goes on; a feature whose
 * conflict cannot be lived with makes the bring-up panic. */
#include <vemar/ktest.h>
#include <vemar/bitops.h>
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/smp.h>
#include <asm/cpufeature.h>

namespace {

/* No detection record has this number. */
constexpr unsigned int KT_CAP = 12;
int kt_refused_cpu = -1;

bool kt_cap_matches(const struct cpu_capability *, int scope)
{
	return scope != SCOPE_LOCAL_CPU || (int)smp_processor_id() != kt_refused_cpu;
}

struct cpu_capability kt_cap_rec;

struct late_result {
	int down;
	int up;
	bool online;
	int call;
};
late_result late;

void kt_probe(void *arg)
{
	*(int *)arg = (int)smp_processor_id();
}

int late_cpu_thread(void *)
{
	int cpu = kt_refused_cpu;
	late.down = remove_cpu((unsigned)cpu);
	kt_cap_rec.matches = kt_cap_matches;
	cpu_hwcaps_ptrs[KT_CAP] = &kt_cap_rec;
	set_bit(KT_CAP, cpu_hwcaps);
	late.up = add_cpu((unsigned)cpu);
	late.online = cpu_online((unsigned)cpu);
	clear_bit(KT_CAP, cpu_hwcaps);
	cpu_hwcaps_ptrs[KT_CAP] = nullptr;
	/* The CPUs left still answer. */
	int ran_on = -1;
	late.call = smp_call_function_single((int)cpumask_first(cpu_online_mask), kt_probe, &ran_on, 1);
	if (!late.call && ran_on < 0)
		late.call = -1;
	return 0;
}

void run_late_cpu(u16 type, const char *desc)
{
	if (num_online_cpus() < 2) {
		ktest_printf("ktest: late cpu: one CPU\n");
		return;
	}
	kt_refused_cpu = (int)cpumask_last(cpu_online_mask);
	kt_cap_rec = {};
	kt_cap_rec.desc = desc;
	kt_cap_rec.capability = KT_CAP;
	kt_cap_rec.type = type;
	late = {};
	if (!ktest_run_in_thread(late_cpu_thread, nullptr)) {
		ktest_printf("ktest: late cpu: no thread\n");
		return;
	}
	ktest_printf("ktest: late cpu %d: down %d up %d online %d call %d\n", kt_refused_cpu, late.down, late.up,
		     late.online ? 1 : 0, late.call);
}

void ktest_crash_late_cpu_refused(void)
{
	run_late_cpu(ARM64_CPUCAP_SYSTEM_FEATURE, "ktest system feature");
}

void ktest_crash_late_cpu_panics(void)
{
	run_late_cpu(ARM64_CPUCAP_STRICT_BOOT_CPU_FEATURE, "ktest strict feature");
}

} // namespace

KTEST_CRASH("ktest.late_cpu_refused", ktest_crash_late_cpu_refused);
KTEST_CRASH("ktest.late_cpu_panics", ktest_crash_late_cpu_panics);
