/* The death-reporting protocol of CPU hot-plug: a dying CPU reports its
 * death (cpu_report_death, from its last code) to the CPU that waits for it
 * (cpu_wait_death, from the architecture's CPU-kill path), and both agree,
 * by exchanging the CPU's state with the expected old value, on whether the
 * report came in time.  cpu_check_up_prepare tells a later bring-up whether
 * the CPU may start again. */
#include <vemar/cpu.h>
#include <vemar/percpu.h>
#include <vemar/atomic.h>
#include <vemar/sched.h>
#include <vemar/delay.h>
#include <vemar/errno.h>

namespace {

/* Values of cpu_hotplug_state. */
enum : int {
	CPU_ONLINE = 2,
	CPU_UP_PREPARE = 3,
	CPU_DEAD = 7,
	CPU_DEAD_FROZEN = 8,
	CPU_POST_DEAD = 9,
	CPU_BROKEN = 11,
};
DEFINE_PER_CPU(atomic_t, cpu_hotplug_state) = ATOMIC_INIT(CPU_POST_DEAD);

} // namespace

int cpu_report_state(int cpu)
{
	return atomic_read(&per_cpu(cpu_hotplug_state, cpu));
}

int cpu_check_up_prepare(int cpu)
{
	atomic_t *st = &per_cpu(cpu_hotplug_state, cpu);
	switch (atomic_read(st)) {
	case CPU_POST_DEAD:
		atomic_set(st, CPU_UP_PREPARE);
		return 0;
	case CPU_DEAD_FROZEN:
		/* It died late; the caller may proceed. */
		return -EBUSY;
	case CPU_BROKEN:
		/* It never finished dying: try later. */
		return -EAGAIN;
	default:
		return -EIO;
	}
}

void cpu_set_state_online(int cpu)
{
	atomic_xchg(&per_cpu(cpu_hotplug_state, cpu), CPU_ONLINE);
}

bool cpu_wait_death(unsigned int cpu, int seconds)
{
	long jf_left = (long)seconds * HZ;
	unsigned long sleep_jf = 1;
	atomic_t *st = &per_cpu(cpu_hotplug_state, cpu);
	int oldstate;
	bool ret = true;

	might_sleep();
	if (atomic_read(st) == CPU_DEAD)
		goto update_state;
	udelay(5);
	while (atomic_read(st) != CPU_DEAD) {
		schedule_timeout_uninterruptible((long)sleep_jf);
		jf_left -= (long)sleep_jf;
		if (jf_left <= 0)
			break;
		sleep_jf = (sleep_jf * 11 + 9) / 10;
	}
update_state:
	oldstate = atomic_read(st);
	if (oldstate == CPU_DEAD) {
		smp_mb();
		atomic_set(st, CPU_POST_DEAD);
	} else {
		while (!atomic_try_cmpxchg(st, &oldstate, CPU_BROKEN)) {
			if (oldstate == CPU_DEAD) {
				smp_mb();
				atomic_set(st, CPU_POST_DEAD);
				return true;
			}
		}
		ret = false;
	}
	return ret;
}

bool cpu_report_death(void)
{
	atomic_t *st = this_cpu_ptr(&cpu_hotplug_state);
	int oldstate = atomic_read(st);
	int newstate;
	do {
		newstate = oldstate != CPU_BROKEN ? CPU_DEAD : CPU_DEAD_FROZEN;
	} while (!atomic_try_cmpxchg(st, &oldstate, newstate));
	return newstate == CPU_DEAD;
}
