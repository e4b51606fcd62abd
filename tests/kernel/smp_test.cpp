/* Several CPUs on the machine: every CPU the device tree describes comes
 * online; cross-CPU calls reach every online CPU, run on the caller with
 * interrupts off, refuse CPUs that are not online and wait as asked;
 * stop-machine runs its function with interrupts off while every other
 * CPU is held; a CPU taken down through the hot-plug path takes no calls,
 * and once brought up again runs calls and bound threads; a new affinity
 * mask moves a running thread before the call returns and a sleeping one
 * when it wakes.
 *
 * The cases run on the boot task, which never sleeps: what needs a
 * sleeping context runs in the test helper thread. */
#include <vemar/ktest.h>
#include <vemar/smp.h>
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/stop_machine.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/wait.h>
#include <vemar/delay.h>
#include <vemar/jiffies.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <asm/irqflags.h>

namespace {

struct call_probe {
	unsigned long hit_mask; /* bit per CPU that ran the function */
	int ran_on;
	int irqs_off;
	int calls;
};

void probe_fn(void *arg)
{
	struct call_probe *p = (struct call_probe *)arg;
	__atomic_fetch_or(&p->hit_mask, 1UL << smp_processor_id(), __ATOMIC_RELAXED);
	__atomic_store_n(&p->ran_on, (int)smp_processor_id(), __ATOMIC_RELAXED);
	if (irqs_disabled())
		__atomic_fetch_add(&p->irqs_off, 1, __ATOMIC_RELAXED);
	__atomic_fetch_add(&p->calls, 1, __ATOMIC_RELEASE);
}

unsigned long online_bits(void)
{
	unsigned long m = 0;
	unsigned int cpu;
	for_each_online_cpu(cpu)
		if (cpu < 64)
			m |= 1UL << cpu;
	return m;
}

} // namespace

KTEST(smp, every_described_cpu_is_online)
{
	KT_EXPECT_EQ(num_online_cpus(), num_possible_cpus());
	KT_EXPECT_EQ(num_present_cpus(), num_possible_cpus());
	unsigned int cpu;
	for_each_online_cpu(cpu)
		KT_EXPECT(cpu_active(cpu));
}

namespace {
struct calls_result {
	struct call_probe each;
	unsigned long single_hits;
	int single_wrong_cpu;
	int single_err;
	struct call_probe bad;
	int bad_err;
	int self_irqs_off;
	int self_ran_on;
	int self_cpu;
	struct call_probe many;
	unsigned long many_expect;
};
calls_result cr;

int calls_thread(void *)
{
	/* on_each_cpu with waiting: every online CPU has run it on return. */
	on_each_cpu(probe_fn, &cr.each, 1);

	/* One call to each online CPU, waiting: it ran there. */
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		struct call_probe p = {};
		int err = smp_call_function_single((int)cpu, probe_fn, &p, 1);
		if (err)
			cr.single_err = err;
		if (p.calls != 1 || p.ran_on != (int)cpu)
			cr.single_wrong_cpu++;
		else
			cr.single_hits |= 1UL << cpu;
	}

	/* A CPU number past the last: refused, never run. */
	cr.bad_err = smp_call_function_single((int)nr_cpu_ids, probe_fn, &cr.bad, 1);

	/* The calling CPU: at once, with interrupts off. */
	struct call_probe self = {};
	preempt_disable();
	cr.self_cpu = (int)smp_processor_id();
	smp_call_function_single(cr.self_cpu, probe_fn, &self, 0);
	preempt_enable();
	cr.self_irqs_off = self.irqs_off;
	cr.self_ran_on = self.calls == 1 ? self.ran_on : -1;

	/* smp_call_function_many leaves the caller out. */
	preempt_disable();
	cr.many_expect = online_bits() & ~(1UL << smp_processor_id());
	smp_call_function_many(cpu_online_mask, probe_fn, &cr.many, true);
	preempt_enable();
	return 0;
}
} // namespace

KTEST(smp, cross_cpu_calls_reach_every_cpu_and_wait)
{
	cr = {};
	KT_ASSERT(ktest_run_in_thread(calls_thread, nullptr));
	KT_EXPECT_EQ(cr.each.hit_mask, online_bits());
	KT_EXPECT_EQ(cr.each.calls, num_online_cpus());
	/* Every CPU ran it from its interrupt or with interrupts off. */
	KT_EXPECT_EQ(cr.each.irqs_off, num_online_cpus());
	KT_EXPECT_EQ(cr.single_err, 0);
	KT_EXPECT_EQ(cr.single_wrong_cpu, 0);
	KT_EXPECT_EQ(cr.single_hits, online_bits());
	KT_EXPECT_EQ(cr.bad_err, -ENXIO);
	KT_EXPECT_EQ(cr.bad.calls, 0);
	KT_EXPECT_EQ(cr.self_ran_on, cr.self_cpu);
	KT_EXPECT_EQ(cr.self_irqs_off, 1);
	KT_EXPECT_EQ(cr.many.hit_mask, cr.many_expect);
}

namespace {
/* Calls queued to one CPU before it takes its interrupt run in order. */
struct order_rec {
	int seq[3];
	int n;
};
order_rec orec;
call_single_data_t order_csd[3];

void order_fn(void *arg)
{
	orec.seq[orec.n++] = (int)(long)arg;
}

/* An asynchronous record queues itself again from inside its function. */
call_single_data_t requeue_csd;
int requeue_runs;
void requeue_fn(void *)
{
	if (++requeue_runs < 3)
		smp_call_function_single_async((int)smp_processor_id(), &requeue_csd);
}

int order_thread(void *arg)
{
	int target = (int)(long)arg;
	for (int i = 0; i < 3; i++) {
		order_csd[i] = {};
		order_csd[i].func = order_fn;
		order_csd[i].info = (void *)(long)i;
	}
	unsigned long flags = local_irq_save();
	for (int i = 0; i < 3; i++)
		smp_call_function_single_async(target, &order_csd[i]);
	local_irq_restore(flags);
	for (int i = 0; i < 3; i++)
		while (__atomic_load_n(&order_csd[i].flags, __ATOMIC_ACQUIRE) & CSD_FLAG_LOCK)
			cpu_relax();
	requeue_csd = {};
	requeue_csd.func = requeue_fn;
	smp_call_function_single_async(target, &requeue_csd);
	unsigned long end = jiffies + HZ;
	while (__atomic_load_n(&requeue_runs, __ATOMIC_ACQUIRE) < 3 && time_before(jiffies, end))
		schedule();
	return 0;
}
} // namespace

KTEST(smp, queued_calls_run_in_order_and_may_requeue)
{
	if (num_online_cpus() < 2)
		KT_SKIP("one CPU");
	orec = {};
	requeue_runs = 0;
	int target = (int)cpumask_last(cpu_online_mask);
	KT_ASSERT(ktest_run_in_thread(order_thread, (void *)(long)target));
	/* Give the target's last call time to finish (it runs after unlock). */
	udelay(10000);
	KT_EXPECT_EQ(orec.n, 3);
	KT_EXPECT_EQ(orec.seq[0], 0);
	KT_EXPECT_EQ(orec.seq[1], 1);
	KT_EXPECT_EQ(orec.seq[2], 2);
	KT_EXPECT_EQ(__atomic_load_n(&requeue_runs, __ATOMIC_ACQUIRE), 3);
}

namespace {
struct stop_probe {
	unsigned long counters[64];
	int stop_spinners;
	int spinning;
	unsigned long before[64];
	unsigned long after[64];
	int fn_cpu;
	int fn_irqs_off;
	int fn_calls;
	int ret;
	int ret_two;
};
stop_probe sp;

int spinner(void *arg)
{
	unsigned int cpu = (unsigned int)(long)arg;
	__atomic_fetch_add(&sp.spinning, 1, __ATOMIC_RELEASE);
	while (!__atomic_load_n(&sp.stop_spinners, __ATOMIC_ACQUIRE)) {
		__atomic_fetch_add(&sp.counters[cpu], 1, __ATOMIC_RELAXED);
		/* Kernel code is preempted only where it offers to be. */
		cond_resched();
	}
	__atomic_fetch_sub(&sp.spinning, 1, __ATOMIC_RELEASE);
	return 0;
}

int held_fn(void *)
{
	unsigned int cpu;
	sp.fn_cpu = (int)smp_processor_id();
	sp.fn_irqs_off = irqs_disabled();
	sp.fn_calls++;
	for_each_online_cpu(cpu)
		sp.before[cpu] = __atomic_load_n(&sp.counters[cpu], __ATOMIC_RELAXED);
	udelay(5000);
	for_each_online_cpu(cpu)
		sp.after[cpu] = __atomic_load_n(&sp.counters[cpu], __ATOMIC_RELAXED);
	return 7;
}

int fail_on_last(void *)
{
	return smp_processor_id() == cpumask_last(cpu_online_mask) ? -EBUSY : 0;
}

int stop_thread(void *)
{
	unsigned int cpu, me = smp_processor_id();
	int started = 0;
	for_each_online_cpu(cpu) {
		if (cpu == me || cpu >= 64)
			continue;
		struct task_struct *t = kthread_create_on_cpu(spinner, (void *)(long)cpu, cpu, "kt-spin/%u");
		if (IS_ERR(t))
			continue;
		wake_up_process(t);
		started++;
	}
	while (__atomic_load_n(&sp.spinning, __ATOMIC_ACQUIRE) < started)
		schedule();
	/* The function runs on the boot CPU while the others are held. */
	sp.ret = stop_machine(held_fn, nullptr, cpumask_of(0));
	/* Two running CPUs, one failing: its error is the result. */
	sp.ret_two = stop_machine(fail_on_last, nullptr, cpu_online_mask);
	__atomic_store_n(&sp.stop_spinners, 1, __ATOMIC_RELEASE);
	while (__atomic_load_n(&sp.spinning, __ATOMIC_ACQUIRE))
		schedule();
	return 0;
}
} // namespace

KTEST(smp, stop_machine_holds_every_cpu)
{
	sp = {};
	KT_ASSERT(ktest_run_in_thread(stop_thread, nullptr));
	KT_EXPECT_EQ(sp.ret, 7);
	KT_EXPECT_EQ(sp.fn_calls, 1);
	KT_EXPECT_EQ(sp.fn_cpu, 0);
	KT_EXPECT(sp.fn_irqs_off);
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		if (cpu == 0 || cpu >= 64)
			continue;
		/* Each spinner was running before, and made no progress while
		 * the function ran. */
		KT_EXPECT(sp.counters[cpu] > 0);
		KT_EXPECT_EQ(sp.after[cpu], sp.before[cpu]);
	}
	KT_EXPECT_EQ(sp.ret_two, -EBUSY);
}

namespace {
struct plug_result {
	int cpu;
	int down;
	bool online_after_down;
	bool active_after_down;
	int call_while_down;
	int up;
	bool online_after_up;
	int call_after_up;
	int ran_on;
	int thread_cpu;
	int cycles_ok;
};
plug_result pr;

int on_cpu_fn(void *arg)
{
	__atomic_store_n((int *)arg, (int)smp_processor_id(), __ATOMIC_RELEASE);
	return 0;
}

int plug_thread(void *)
{
	int cpu = pr.cpu;
	struct call_probe p = {};
	pr.down = remove_cpu((unsigned)cpu);
	pr.online_after_down = cpu_online((unsigned)cpu);
	pr.active_after_down = cpu_active((unsigned)cpu);
	pr.call_while_down = smp_call_function_single(cpu, probe_fn, &p, 1);
	pr.up = add_cpu((unsigned)cpu);
	pr.online_after_up = cpu_online((unsigned)cpu);
	struct call_probe q = {};
	pr.call_after_up = smp_call_function_single(cpu, probe_fn, &q, 1);
	pr.ran_on = q.calls == 1 ? q.ran_on : -1;
	/* A thread bound to the CPU runs there. */
	pr.thread_cpu = -1;
	struct task_struct *t = kthread_create_on_cpu(on_cpu_fn, &pr.thread_cpu, (unsigned)cpu, "kt-plug/%u");
	if (!IS_ERR(t)) {
		wake_up_process(t);
		while (__atomic_load_n(&pr.thread_cpu, __ATOMIC_ACQUIRE) < 0)
			schedule();
	}
	/* Twice more, down and up. */
	for (int i = 0; i < 2; i++)
		if (!remove_cpu((unsigned)cpu) && !add_cpu((unsigned)cpu))
			pr.cycles_ok++;
	return 0;
}
} // namespace

KTEST(smp, hotplug_down_and_up_runs_work_again)
{
	if (num_online_cpus() < 2)
		KT_SKIP("one CPU");
	pr = {};
	pr.cpu = (int)cpumask_last(cpu_online_mask);
	KT_ASSERT(ktest_run_in_thread(plug_thread, nullptr));
	KT_EXPECT_EQ(pr.down, 0);
	KT_EXPECT(!pr.online_after_down);
	KT_EXPECT(!pr.active_after_down);
	KT_EXPECT_EQ(pr.call_while_down, -ENXIO);
	KT_EXPECT_EQ(pr.up, 0);
	KT_EXPECT(pr.online_after_up);
	KT_EXPECT_EQ(pr.call_after_up, 0);
	KT_EXPECT_EQ(pr.ran_on, pr.cpu);
	KT_EXPECT_EQ(pr.thread_cpu, pr.cpu);
	KT_EXPECT_EQ(pr.cycles_ok, 2);
	KT_EXPECT_EQ(num_online_cpus(), num_possible_cpus());
}

namespace {
/* Two ordinary kernel threads that may run anywhere but sit on the CPU
 * that goes down: one keeps running (yielding now and then), one sleeps.
 * Taking the CPU down moves the runner away and keeps the sleeper off it;
 * the hot-plug walk waits for the queue to empty rather than warn. */
struct push_state {
	int cpu;
	int stop;
	int runner_cpu;
	unsigned long runner_rounds;
	int runner_done;
	int sleeper_cpu;
	int sleeper_woken;
	int sleeper_done;
	int down, up;
	int runner_cpu_after, sleeper_cpu_after;
	unsigned long rounds_at_down;
	bool runner_went_on;
};
push_state ps;

int push_runner(void *)
{
	while (!__atomic_load_n(&ps.stop, __ATOMIC_ACQUIRE)) {
		__atomic_store_n(&ps.runner_cpu, (int)raw_smp_processor_id(), __ATOMIC_RELEASE);
		__atomic_fetch_add(&ps.runner_rounds, 1, __ATOMIC_RELAXED);
		schedule();
	}
	__atomic_store_n(&ps.runner_done, 1, __ATOMIC_RELEASE);
	return 0;
}

int push_sleeper(void *)
{
	__atomic_store_n(&ps.sleeper_cpu, (int)raw_smp_processor_id(), __ATOMIC_RELEASE);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&ps.sleeper_woken, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	__atomic_store_n(&ps.sleeper_cpu, (int)raw_smp_processor_id(), __ATOMIC_RELEASE);
	__atomic_store_n(&ps.sleeper_done, 1, __ATOMIC_RELEASE);
	return 0;
}

void wait_until(int *p, int v)
{
	while (__atomic_load_n(p, __ATOMIC_ACQUIRE) != v)
		schedule();
}

int push_plug_thread(void *)
{
	struct task_struct *r = kthread_create(push_runner, nullptr, "kt-push-run");
	struct task_struct *sl = kthread_create(push_sleeper, nullptr, "kt-push-sleep");
	if (IS_ERR(r) || IS_ERR(sl))
		return 0;
	/* Started on the CPU, then allowed everywhere: neither moves. */
	set_cpus_allowed_ptr(r, cpumask_of((unsigned)ps.cpu));
	set_cpus_allowed_ptr(sl, cpumask_of((unsigned)ps.cpu));
	wake_up_process(r);
	wake_up_process(sl);
	wait_until(&ps.runner_cpu, ps.cpu);
	wait_until(&ps.sleeper_cpu, ps.cpu);
	while (READ_ONCE(sl->__state) != TASK_UNINTERRUPTIBLE)
		schedule();
	set_cpus_allowed_ptr(r, cpu_possible_mask);
	set_cpus_allowed_ptr(sl, cpu_possible_mask);

	ps.down = remove_cpu((unsigned)ps.cpu);
	ps.rounds_at_down = __atomic_load_n(&ps.runner_rounds, __ATOMIC_RELAXED);
	ps.runner_cpu_after = (int)task_cpu(r);
	unsigned long t0 = jiffies;
	while (__atomic_load_n(&ps.runner_rounds, __ATOMIC_RELAXED) < ps.rounds_at_down + 100 &&
	       time_before(jiffies, t0 + HZ))
		schedule();
	ps.runner_went_on = __atomic_load_n(&ps.runner_rounds, __ATOMIC_RELAXED) >= ps.rounds_at_down + 100;
	__atomic_store_n(&ps.sleeper_woken, 1, __ATOMIC_RELEASE);
	wake_up_process(sl);
	wait_until(&ps.sleeper_done, 1);
	ps.sleeper_cpu_after = __atomic_load_n(&ps.sleeper_cpu, __ATOMIC_ACQUIRE);
	__atomic_store_n(&ps.stop, 1, __ATOMIC_RELEASE);
	wait_until(&ps.runner_done, 1);
	ps.up = add_cpu((unsigned)ps.cpu);
	return 0;
}
} // namespace

KTEST(smp, hotplug_pushes_tasks_off_the_dying_cpu)
{
	if (num_online_cpus() < 2)
		KT_SKIP("one CPU");
	ps = {};
	ps.cpu = (int)cpumask_last(cpu_online_mask);
	ps.runner_cpu = ps.sleeper_cpu = -1;
	KT_ASSERT(ktest_run_in_thread(push_plug_thread, nullptr));
	KT_EXPECT_EQ(ps.down, 0);
	KT_EXPECT(ps.runner_cpu_after != ps.cpu);
	KT_EXPECT(ps.runner_went_on);
	KT_EXPECT(ps.sleeper_cpu_after != ps.cpu);
	KT_EXPECT_EQ(ps.up, 0);
	KT_EXPECT_EQ(num_online_cpus(), num_possible_cpus());
	ktest_printf("ktest: smp: runner moved from CPU %d to %d, sleeper woke on %d\n", ps.cpu,
		     ps.runner_cpu_after, ps.sleeper_cpu_after);
}

namespace {
/* A thread spinning on its CPU and one asleep, each given a mask of one
 * other CPU. */
struct move_result {
	int spin_from, spin_to;
	int ret_running, cpu_on_return, spin_seen;
	int ret_same, cpu_after_same;
	int ret_empty;
	int sleep_to, ret_sleeping, woke_on;
};
move_result mv;
int spin_cpu = -1;
int sleeper_armed;
struct completion sleeper_go;

int spin_fn(void *)
{
	while (!kthread_should_stop()) {
		__atomic_store_n(&spin_cpu, (int)smp_processor_id(), __ATOMIC_RELEASE);
		cond_resched();
	}
	return 0;
}

int sleep_fn(void *)
{
	__atomic_store_n(&sleeper_armed, 1, __ATOMIC_RELEASE);
	wait_for_completion(&sleeper_go);
	int cpu = (int)smp_processor_id();
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return cpu;
}

/* Any online CPU but cpu. */
int other_cpu(int cpu)
{
	unsigned int c;
	for_each_online_cpu(c)
		if ((int)c != cpu)
			return (int)c;
	return -1;
}

/* Polls until *v holds want, for at most two seconds. */
bool wait_value(int *v, int want)
{
	unsigned long end = jiffies + 2 * HZ;
	while (__atomic_load_n(v, __ATOMIC_ACQUIRE) != want)
		if (time_after(jiffies, end))
			return false;
		else
			schedule_timeout_uninterruptible(1);
	return true;
}

int move_thread(void *)
{
	spin_cpu = -1;
	struct task_struct *t = kthread_create(spin_fn, nullptr, "kt-spin");
	if (IS_ERR(t))
		return 0;
	get_task_struct(t);
	wake_up_process(t);
	unsigned long end = jiffies + 2 * HZ;
	while (__atomic_load_n(&spin_cpu, __ATOMIC_ACQUIRE) < 0 && time_before(jiffies, end))
		schedule_timeout_uninterruptible(1);
	mv.spin_from = __atomic_load_n(&spin_cpu, __ATOMIC_ACQUIRE);
	mv.spin_to = other_cpu(mv.spin_from);
	if (mv.spin_from >= 0 && mv.spin_to >= 0) {
		mv.ret_running = set_cpus_allowed_ptr(t, cpumask_of((unsigned)mv.spin_to));
		mv.cpu_on_return = (int)task_cpu(t);
		mv.spin_seen = wait_value(&spin_cpu, mv.spin_to) ? mv.spin_to : spin_cpu;
		mv.ret_same = set_cpus_allowed_ptr(t, cpumask_of((unsigned)mv.spin_to));
		mv.cpu_after_same = (int)task_cpu(t);
		cpumask_t none;
		cpumask_clear(&none);
		mv.ret_empty = set_cpus_allowed_ptr(t, &none);
	}
	kthread_stop(t);
	put_task_struct(t);

	sleeper_armed = 0;
	init_completion(&sleeper_go);
	t = kthread_create(sleep_fn, nullptr, "kt-sleep");
	if (IS_ERR(t))
		return 0;
	get_task_struct(t);
	wake_up_process(t);
	wait_value(&sleeper_armed, 1);
	/* Until it is off its CPU, asleep on the completion. */
	end = jiffies + 2 * HZ;
	while ((READ_ONCE(t->on_rq) || READ_ONCE(t->on_cpu)) && time_before(jiffies, end))
		schedule_timeout_uninterruptible(1);
	mv.sleep_to = other_cpu((int)task_cpu(t));
	mv.ret_sleeping = set_cpus_allowed_ptr(t, cpumask_of((unsigned)mv.sleep_to));
	complete(&sleeper_go);
	mv.woke_on = kthread_stop(t);
	put_task_struct(t);
	return 0;
}
} // namespace

/* A new mask moves a running thread before the call returns, leaves an
 * unchanged mask alone, refuses a mask with no CPU, and a sleeping
 * thread wakes up on its new CPU. */
KTEST(smp, affinity_change_moves_running_and_sleeping_threads)
{
	if (num_online_cpus() < 2)
		KT_SKIP("one CPU");
	mv = {};
	KT_ASSERT(ktest_run_in_thread(move_thread, nullptr));
	KT_ASSERT(mv.spin_from >= 0);
	KT_EXPECT_EQ(mv.ret_running, 0);
	KT_EXPECT_EQ(mv.cpu_on_return, mv.spin_to);
	KT_EXPECT_EQ(mv.spin_seen, mv.spin_to);
	KT_EXPECT_EQ(mv.ret_same, 0);
	KT_EXPECT_EQ(mv.cpu_after_same, mv.spin_to);
	KT_EXPECT_EQ(mv.ret_empty, -EINVAL);
	KT_EXPECT_EQ(mv.ret_sleeping, 0);
	KT_EXPECT_EQ(mv.woke_on, mv.sleep_to);
}
