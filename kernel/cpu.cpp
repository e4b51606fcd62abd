/* The CPU hot-plug state machine: the step table, the walks up and down
 * with rollback on failure, the hand-over between the controlling CPU and
 * the plugged CPU's "cpuhp/%u" thread, registration of steps at run time,
 * the hot-plug lock, and the CPU state bits of the boot CPU.
 *
 * The controlling CPU (holding the write side of cpu_hotplug_lock) runs
 * the steps up to CPUHP_BRINGUP_CPU and CPUHP_TEARDOWN_CPU; the plugged
 * CPU runs the atomic steps in its start-up and dying paths and the rest
 * in its hot-plug thread.  A failed walk up undoes the steps it did; a
 * failed walk down brings the CPU back up. */
#include <vemar/cpu.h>
#include <vemar/cpuhotplug.h>
#include <vemar/smpboot.h>
#include <vemar/cpumask.h>
#include <vemar/percpu.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/mutex.h>
#include <vemar/rwsem.h>
#include <vemar/percpu-rwsem.h>
#include <vemar/wait.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/list.h>
#include <vemar/hrtimer.h>
#include <vemar/timer.h>
#include <vemar/workqueue.h>
#include <asm/irqflags.h>
#include <vemar/stop_machine.h>
#include <vemar/tick.h>

/* Steps of subsystems that are not all built yet: a missing one is an empty
 * step, which is what the system does without that subsystem. */
__BEGIN_DECLS
int perf_event_init_cpu(unsigned int cpu) __weak;
int perf_event_exit_cpu(unsigned int cpu) __weak;
int random_prepare_cpu(unsigned int cpu) __weak;
int random_online_cpu(unsigned int cpu) __weak;
int hrtimers_dead_cpu(unsigned int cpu) __weak;
int relay_prepare_cpu(unsigned int cpu) __weak;
int rcutree_prepare_cpu(unsigned int cpu) __weak;
int rcutree_dead_cpu(unsigned int cpu) __weak;
int rcutree_dying_cpu(unsigned int cpu) __weak;
int rcutree_online_cpu(unsigned int cpu) __weak;
int rcutree_offline_cpu(unsigned int cpu) __weak;
void rcu_cpu_starting(unsigned int cpu) __weak;
void rcu_report_dead(unsigned int cpu) __weak;
void rcutree_migrate_callbacks(int cpu) __weak;
int timers_dead_cpu(unsigned int cpu) __weak;
int sched_cpu_starting(unsigned int cpu) __weak;
int sched_cpu_dying(unsigned int cpu) __weak;
int sched_cpu_wait_empty(unsigned int cpu) __weak;
int irq_affinity_online_cpu(unsigned int cpu) __weak;
void cpuset_wait_for_hotplug(void) __weak;
void irq_lock_sparse(void) __weak;
void irq_unlock_sparse(void) __weak;
int smpcfd_prepare_cpu(unsigned int cpu);
int smpcfd_dead_cpu(unsigned int cpu);
int smpcfd_dying_cpu(unsigned int cpu);
int sched_cpu_activate(unsigned int cpu);
int sched_cpu_deactivate(unsigned int cpu);
void smp_call_function_single_async_complete(int cpu, struct completion *done);
int __cpu_up(unsigned int cpu, struct task_struct *idle);
int __cpu_disable(void);
void __cpu_die(unsigned int cpu);
__END_DECLS

/* No CPU threads share a core here. */
__weak void arch_smt_update(void) {}

bool cpuhp_tasks_frozen;

namespace {

struct cpuhp_cpu_state {
	int state;
	int target;
	int fail;
	struct task_struct *thread;
	bool should_run;
	bool rollback;
	bool single;
	bool bringup;
	struct hlist_node *node;
	struct hlist_node *last;
	int cb_state;
	int result;
	struct completion done_up;
	struct completion done_down;
};

DEFINE_PER_CPU(struct cpuhp_cpu_state, cpuhp_state) = { .state = 0, .target = 0, .fail = -1 };

struct hotplug_step {
	const char *name;
	union {
		int (*single)(unsigned int cpu);
		int (*multi)(unsigned int cpu, struct hlist_node *node);
	} startup;
	union {
		int (*single)(unsigned int cpu);
		int (*multi)(unsigned int cpu, struct hlist_node *node);
	} teardown;
	struct hlist_head list;
	bool cant_stop;
	bool multi_instance;
};

int bringup_cpu(unsigned int cpu);
int finish_cpu(unsigned int cpu);
int takedown_cpu(unsigned int cpu);

struct hotplug_step step(const char *name, int (*up)(unsigned int), int (*down)(unsigned int),
				   bool cant_stop = false)
{
	struct hotplug_step s = {};
	s.name = name;
	s.startup.single = up;
	s.teardown.single = down;
	s.cant_stop = cant_stop;
	return s;
}

struct hotplug_step cpuhp_hp_states[CPUHP_NR_STATES];

/* The steps named at boot; every other step is empty until registered. */
struct static_step {
	int nr;
	struct hotplug_step s;
};

const struct static_step cpuhp_static_steps[] = {
	{ CPUHP_OFFLINE, step("offline", nullptr, nullptr) },
	{ CPUHP_CREATE_THREADS, step("threads:prepare", smpboot_create_threads, nullptr, true) },
	{ CPUHP_PERF_PREPARE, step("perf:prepare", perf_event_init_cpu, perf_event_exit_cpu) },
	{ CPUHP_RANDOM_PREPARE, step("random:prepare", random_prepare_cpu, nullptr) },
	{ CPUHP_WORKQUEUE_PREP, step("workqueue:prepare", workqueue_prepare_cpu, nullptr) },
	{ CPUHP_HRTIMERS_PREPARE, step("hrtimers:prepare", hrtimers_prepare_cpu, hrtimers_dead_cpu) },
	{ CPUHP_SMPCFD_PREPARE, step("smpcfd:prepare", smpcfd_prepare_cpu, smpcfd_dead_cpu) },
	{ CPUHP_RELAY_PREPARE, step("relay:prepare", relay_prepare_cpu, nullptr) },
	{ CPUHP_SLAB_PREPARE, step("slab:prepare", nullptr, nullptr) },
	{ CPUHP_RCUTREE_PREP, step("RCU/tree:prepare", rcutree_prepare_cpu, rcutree_dead_cpu) },
	{ CPUHP_TIMERS_PREPARE, step("timers:prepare", timers_prepare_cpu, timers_dead_cpu) },
	{ CPUHP_BRINGUP_CPU, step("cpu:bringup", bringup_cpu, finish_cpu, true) },
	{ CPUHP_AP_IDLE_DEAD, step("idle:dead", nullptr, nullptr) },
	{ CPUHP_AP_OFFLINE, step("ap:offline", nullptr, nullptr, true) },
	{ CPUHP_AP_SCHED_STARTING, step("sched:starting", sched_cpu_starting, sched_cpu_dying) },
	{ CPUHP_AP_RCUTREE_DYING, step("RCU/tree:dying", nullptr, rcutree_dying_cpu) },
	{ CPUHP_AP_SMPCFD_DYING, step("smpcfd:dying", nullptr, smpcfd_dying_cpu) },
	{ CPUHP_AP_ONLINE, step("ap:online", nullptr, nullptr) },
	{ CPUHP_TEARDOWN_CPU, step("cpu:teardown", nullptr, takedown_cpu, true) },
	{ CPUHP_AP_SCHED_WAIT_EMPTY, step("sched:waitempty", nullptr, sched_cpu_wait_empty) },
	{ CPUHP_AP_SMPBOOT_THREADS, step("smpboot/threads:online", smpboot_unpark_threads, smpboot_park_threads) },
	{ CPUHP_AP_IRQ_AFFINITY_ONLINE, step("irq/affinity:online", irq_affinity_online_cpu, nullptr) },
	{ CPUHP_AP_PERF_ONLINE, step("perf:online", perf_event_init_cpu, perf_event_exit_cpu) },
	{ CPUHP_AP_WATCHDOG_ONLINE, step("lockup_detector:online", nullptr, nullptr) },
	{ CPUHP_AP_WORKQUEUE_ONLINE, step("workqueue:online", workqueue_online_cpu, workqueue_offline_cpu) },
	{ CPUHP_AP_RANDOM_ONLINE, step("random:online", random_online_cpu, nullptr) },
	{ CPUHP_AP_RCUTREE_ONLINE, step("RCU/tree:online", rcutree_online_cpu, rcutree_offline_cpu) },
	{ CPUHP_AP_ACTIVE, step("sched:active", sched_cpu_activate, sched_cpu_deactivate) },
	{ CPUHP_ONLINE, step("online", nullptr, nullptr) },
};

void cpuhp_init_table(void)
{
	for (const auto &st : cpuhp_static_steps)
		cpuhp_hp_states[st.nr] = st.s;
}

DEFINE_MUTEX(cpu_add_remove_lock);
DEFINE_STATIC_PERCPU_RWSEM(cpu_hotplug_lock);
DEFINE_MUTEX(cpuhp_state_mutex);
int cpu_hotplug_disabled;
cpumask_t frozen_cpus;
cpumask_t cpus_booted_once_mask;

struct cpuhp_cpu_state *cpuhp_st(unsigned int cpu) { return per_cpu_ptr(&cpuhp_state, cpu); }

struct hotplug_step *cpuhp_get_step(int state) { return cpuhp_hp_states + state; }

/* The steps the controlling CPU runs itself. */
bool cpuhp_is_ap_state(int state) { return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU; }
bool cpuhp_is_atomic_state(int state) { return CPUHP_AP_IDLE_DEAD <= state && state < CPUHP_AP_ONLINE; }

int cpuhp_invoke_callback(unsigned int cpu, int state, bool bringup, struct hlist_node *node,
			  struct hlist_node **lastp)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	struct hotplug_step *s = cpuhp_get_step(state);

	if (st->fail == state) {
		st->fail = -1;
		return -EAGAIN;
	}
	if (!(bringup ? s->startup.single : s->teardown.single)) {
		WARN_ON_ONCE(1);
		return 0;
	}
	if (!s->multi_instance) {
		WARN_ON_ONCE(lastp && *lastp);
		auto cb = bringup ? s->startup.single : s->teardown.single;
		return cb(cpu);
	}
	auto cbm = bringup ? s->startup.multi : s->teardown.multi;
	if (node) {
		WARN_ON_ONCE(lastp && *lastp);
		return cbm(cpu, node);
	}

	/* The whole instance list, up to the instance of a partial walk. */
	int cnt = 0;
	int ret = 0;
	struct hlist_node *n;
	for (n = s->list.first; n; n = n->next) {
		if (lastp && n == *lastp)
			break;
		ret = cbm(cpu, n);
		if (ret) {
			if (!lastp)
				goto err;
			*lastp = n;
			return ret;
		}
		cnt++;
	}
	if (lastp)
		*lastp = nullptr;
	return 0;
err:
	/* Undo the instances that succeeded, in the same order. */
	{
		auto undo = bringup ? s->teardown.multi : s->startup.multi;
		if (!undo)
			return ret;
		struct hlist_node *m;
		for (m = s->list.first; m && cnt--; m = m->next)
			WARN_ON_ONCE(undo(cpu, m));
	}
	return ret;
}

bool cpuhp_step_empty(bool bringup, struct hotplug_step *s)
{
	return bringup ? !s->startup.single : !s->teardown.single;
}

bool cpuhp_next_state(bool bringup, int *state_to_run, struct cpuhp_cpu_state *st, int target)
{
	do {
		if (bringup) {
			if (st->state >= target)
				return false;
			*state_to_run = ++st->state;
		} else {
			if (st->state <= target)
				return false;
			*state_to_run = st->state--;
		}
		if (!cpuhp_step_empty(bringup, cpuhp_get_step(*state_to_run)))
			break;
	} while (true);
	return true;
}

int __cpuhp_invoke_callback_range(bool bringup, unsigned int cpu, struct cpuhp_cpu_state *st, int target,
				  bool nofail)
{
	int state, err = 0;
	while (cpuhp_next_state(bringup, &state, st, target)) {
		int ret = cpuhp_invoke_callback(cpu, state, bringup, nullptr, nullptr);
		if (!ret)
			continue;
		if (nofail) {
			pr_warn("CPU %u %s state %s (%d) failed (%d)\n", cpu, bringup ? "UP" : "DOWN",
				cpuhp_get_step(st->state)->name, st->state, ret);
			err = -1;
		} else {
			err = ret;
			break;
		}
	}
	return err;
}

int cpuhp_invoke_callback_range(bool bringup, unsigned int cpu, struct cpuhp_cpu_state *st, int target)
{
	return __cpuhp_invoke_callback_range(bringup, cpu, st, target, false);
}

void cpuhp_invoke_callback_range_nofail(bool bringup, unsigned int cpu, struct cpuhp_cpu_state *st, int target)
{
	__cpuhp_invoke_callback_range(bringup, cpu, st, target, true);
}

int cpuhp_set_state(unsigned int cpu, struct cpuhp_cpu_state *st, int target)
{
	int prev_state = st->state;
	bool bringup = st->state < target;
	st->rollback = false;
	st->last = nullptr;
	st->target = target;
	st->single = false;
	st->bringup = bringup;
	if (bringup)
		cpumask_clear_cpu(cpu, &__cpu_dying_mask);
	else
		cpumask_set_cpu(cpu, &__cpu_dying_mask);
	return prev_state;
}

void cpuhp_reset_state(unsigned int cpu, struct cpuhp_cpu_state *st, int prev_state)
{
	bool bringup = !st->bringup;
	st->target = prev_state;
	if (st->rollback)
		return;
	st->rollback = true;
	/* The failed step did not run: do not undo it. */
	if (!st->last) {
		if (st->bringup)
			st->state--;
		else
			st->state++;
	}
	st->bringup = bringup;
	if (bringup)
		cpumask_clear_cpu(cpu, &__cpu_dying_mask);
	else
		cpumask_set_cpu(cpu, &__cpu_dying_mask);
}

void cpuhp_thread_fun(unsigned int cpu);

/* Runs the plugged CPU's thread function until the request is done; the
 * caller is the thread itself, or the requester while no thread exists. */
void cpuhp_run_ap_inline(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	while (READ_ONCE(st->should_run))
		cpuhp_thread_fun(cpu);
}

void __cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	if (!st->single && st->state == st->target)
		return;
	st->result = 0;
	/* The request is complete before the thread can see should_run. */
	smp_mb();
	st->should_run = true;
	if (!st->thread) {
		cpuhp_run_ap_inline(cpu, st);
		if (st->bringup)
			try_wait_for_completion(&st->done_up);
		else
			try_wait_for_completion(&st->done_down);
		return;
	}
	wake_up_process(st->thread);
	wait_for_completion(st->bringup ? &st->done_up : &st->done_down);
}

int cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st, int target)
{
	int prev_state = cpuhp_set_state(cpu, st, target);
	__cpuhp_kick_ap(cpu, st);
	int ret = st->result;
	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		__cpuhp_kick_ap(cpu, st);
	}
	return ret;
}

int cpuhp_kick_ap_work(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	return cpuhp_kick_ap(cpu, st, st->target);
}

void cpuhp_thread_fun(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	if (WARN_ON_ONCE(!st->should_run))
		return;
	/* Pairs with the barrier before should_run was set. */
	smp_mb();

	bool bringup = st->bringup;
	int state;
	if (st->single) {
		state = st->cb_state;
		st->should_run = false;
	} else {
		st->should_run = cpuhp_next_state(bringup, &state, st, st->target);
		if (!st->should_run)
			goto end;
	}
	WARN_ON_ONCE(!cpuhp_is_ap_state(state));
	if (cpuhp_is_atomic_state(state)) {
		unsigned long flags = local_irq_save();
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
		local_irq_restore(flags);
		WARN_ON_ONCE(st->result);
	} else {
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
	}
	if (st->result) {
		WARN_ON_ONCE(st->rollback);
		st->should_run = false;
	}
end:
	if (!st->should_run)
		complete(bringup ? &st->done_up : &st->done_down);
}

int cpuhp_invoke_ap_callback(unsigned int cpu, int state, bool bringup, struct hlist_node *node)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	if (!cpu_online(cpu))
		return 0;
	if (!st->thread)
		return cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);

	st->rollback = false;
	st->last = nullptr;
	st->node = node;
	st->bringup = bringup;
	st->cb_state = state;
	st->single = true;
	__cpuhp_kick_ap(cpu, st);

	int ret = st->result;
	if (ret && st->last) {
		st->rollback = true;
		st->bringup = !bringup;
		__cpuhp_kick_ap(cpu, st);
	}
	st->node = st->last = nullptr;
	return ret;
}

int cpuhp_should_run(unsigned int cpu) { return cpuhp_st(cpu)->should_run; }

void cpuhp_create(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	init_completion(&st->done_up);
	init_completion(&st->done_down);
}

/* The task slot of the "cpuhp/%u" threads is each CPU's record's thread. */
struct smpboot_thread_spec cpuhp_threads = {
	.store = &cpuhp_state.thread,
	.list = {},
	.thread_should_run = cpuhp_should_run,
	.thread_fn = cpuhp_thread_fun,
	.create = cpuhp_create,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "cpuhp/%u",
};

void undo_cpu_up(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	while (st->state > st->target) {
		int state = st->state;
		if (!cpuhp_step_empty(false, cpuhp_get_step(state)))
			WARN_ON_ONCE(cpuhp_invoke_callback(cpu, state, false, nullptr, nullptr));
		st->state--;
	}
}

int cpuhp_up_callbacks(unsigned int cpu, struct cpuhp_cpu_state *st, int target)
{
	int prev_state = st->state;
	int ret = cpuhp_invoke_callback_range(true, cpu, st, target);
	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		undo_cpu_up(cpu, st);
	}
	return ret;
}

void undo_cpu_down(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	while (st->state < st->target) {
		st->state++;
		if (!cpuhp_step_empty(true, cpuhp_get_step(st->state)))
			WARN_ON_ONCE(cpuhp_invoke_callback(cpu, st->state, true, nullptr, nullptr));
	}
}

int cpuhp_down_callbacks(unsigned int cpu, struct cpuhp_cpu_state *st, int target)
{
	int prev_state = st->state;
	int ret = cpuhp_invoke_callback_range(false, cpu, st, target);
	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		if (st->state < prev_state)
			undo_cpu_down(cpu, st);
	}
	return ret;
}

int bringup_wait_for_ap(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	/* The plugged CPU completes done_up once it reached online-idle. */
	wait_for_completion(&st->done_up);
	if (WARN_ON_ONCE(!cpu_online(cpu)))
		return -ECANCELED;
	if (st->thread)
		kthread_unpark(st->thread);
	if (st->target <= CPUHP_AP_ONLINE_IDLE)
		return 0;
	return cpuhp_kick_ap(cpu, st, st->target);
}

int bringup_cpu(unsigned int cpu)
{
	struct task_struct *idle = idle_thread_get(cpu);
	if (irq_lock_sparse)
		irq_lock_sparse();
	int ret = __cpu_up(cpu, idle);
	if (irq_unlock_sparse)
		irq_unlock_sparse();
	if (ret)
		return ret;
	return bringup_wait_for_ap(cpu);
}

int finish_cpu(unsigned int)
{
	/* The idle task's borrowed address space goes back to the initial
	 * one when address spaces exist; kernel threads borrow none yet. */
	return 0;
}

struct take_cpu_down_arg {
	unsigned int cpu;
};

int take_cpu_down(void *data)
{
	unsigned int cpu = ((struct take_cpu_down_arg *)data)->cpu;
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	int target = max(st->target, (int)CPUHP_AP_OFFLINE);
	int err = __cpu_disable();
	if (err < 0)
		return err;
	WARN_ON(st->state != CPUHP_AP_ONLINE);
	cpuhp_invoke_callback_range_nofail(false, cpu, st, target);
	tick_handover_do_timer();
	stop_machine_park((int)cpu);
	return 0;
}

int takedown_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	if (st->thread)
		kthread_park(st->thread);
	if (irq_lock_sparse)
		irq_lock_sparse();
	struct take_cpu_down_arg arg = { cpu };
	int err = stop_machine_cpuslocked(take_cpu_down, &arg, cpumask_of(cpu));
	if (err) {
		if (irq_unlock_sparse)
			irq_unlock_sparse();
		if (st->thread)
			kthread_unpark(st->thread);
		return err;
	}
	BUG_ON(cpu_online(cpu));
	/* The dying CPU's idle task reports state CPUHP_AP_IDLE_DEAD. */
	wait_for_completion(&st->done_down);
	BUG_ON(st->state != CPUHP_AP_IDLE_DEAD);
	if (irq_unlock_sparse)
		irq_unlock_sparse();
	__cpu_die(cpu);
	tick_cleanup_dead_cpu((int)cpu);
	if (rcutree_migrate_callbacks)
		rcutree_migrate_callbacks((int)cpu);
	return 0;
}

int cpu_down_maps_locked(unsigned int cpu, int target);

} // namespace

/* ---- locks ------------------------------------------------------------- */

void cpu_maps_update_begin(void) { mutex_lock(&cpu_add_remove_lock); }
void cpu_maps_update_done(void) { mutex_unlock(&cpu_add_remove_lock); }
void cpus_read_lock(void) { percpu_down_read(&cpu_hotplug_lock); }
int cpus_read_trylock(void) { return percpu_down_read_trylock(&cpu_hotplug_lock); }
void cpus_read_unlock(void) { percpu_up_read(&cpu_hotplug_lock); }
void cpus_write_lock(void) { percpu_down_write(&cpu_hotplug_lock); }
void cpus_write_unlock(void) { percpu_up_write(&cpu_hotplug_lock); }
void lockdep_assert_cpus_held(void) {}

void cpu_hotplug_disable(void)
{
	cpu_maps_update_begin();
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
}

void cpu_hotplug_enable(void)
{
	cpu_maps_update_begin();
	if (WARN_ONCE(!cpu_hotplug_disabled, "Unbalanced cpu hotplug enable\n"))
		;
	else
		cpu_hotplug_disabled--;
	cpu_maps_update_done();
}

/* ---- the walks ----------------------------------------------------------- */

int _cpu_up(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	int ret = 0;

	cpus_write_lock();
	if (!cpu_present(cpu)) {
		ret = -EINVAL;
		goto out;
	}
	if (st->state >= (int)target)
		goto out;
	if (st->state == CPUHP_OFFLINE) {
		struct task_struct *idle = idle_thread_get(cpu);
		if (IS_ERR(idle)) {
			ret = (int)PTR_ERR(idle);
			goto out;
		}
	}
	cpuhp_tasks_frozen = tasks_frozen;
	cpuhp_set_state(cpu, st, target);
	if (st->state > CPUHP_BRINGUP_CPU) {
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
	}
	target = (enum cpuhp_state)min((int)target, (int)CPUHP_BRINGUP_CPU);
	ret = cpuhp_up_callbacks(cpu, st, target);
out:
	cpus_write_unlock();
	arch_smt_update();
	if (!tasks_frozen && cpuset_wait_for_hotplug)
		cpuset_wait_for_hotplug();
	return ret;
}

int cpu_up(unsigned int cpu, enum cpuhp_state target)
{
	if (!cpu_possible(cpu)) {
		pr_err("can't online cpu %d because it is not configured as may-hotadd at boot time\n", cpu);
		return -EINVAL;
	}
	int err = 0;
	cpu_maps_update_begin();
	if (cpu_hotplug_disabled)
		err = -EBUSY;
	else
		err = _cpu_up(cpu, 0, target);
	cpu_maps_update_done();
	return err;
}

int _cpu_down(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	if (num_online_cpus() == 1)
		return -EBUSY;
	if (!cpu_present(cpu))
		return -EINVAL;

	cpus_write_lock();
	cpuhp_tasks_frozen = tasks_frozen;
	int prev_state = cpuhp_set_state(cpu, st, target);
	int ret = 0;
	if (st->state > CPUHP_TEARDOWN_CPU) {
		st->target = max((int)CPUHP_TEARDOWN_CPU, (int)target);
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
		if (st->state > CPUHP_TEARDOWN_CPU)
			goto out;
		st->target = target;
	}
	ret = cpuhp_down_callbacks(cpu, st, target);
	if (ret && st->state < prev_state) {
		if (st->state == CPUHP_TEARDOWN_CPU) {
			cpuhp_reset_state(cpu, st, prev_state);
			__cpuhp_kick_ap(cpu, st);
		} else {
			WARN(1, "DEAD callback error for CPU%d", cpu);
		}
	}
out:
	cpus_write_unlock();
	arch_smt_update();
	return ret;
}

namespace {
int cpu_down_maps_locked(unsigned int cpu, int target)
{
	if (cpu_hotplug_disabled)
		return -EBUSY;
	return _cpu_down(cpu, 0, (enum cpuhp_state)target);
}
} // namespace

int add_cpu(unsigned int cpu)
{
	/* Through the device layer once CPU devices exist. */
	return cpu_up(cpu, CPUHP_ONLINE);
}

int remove_cpu(unsigned int cpu)
{
	cpu_maps_update_begin();
	int err = cpu_down_maps_locked(cpu, CPUHP_OFFLINE);
	cpu_maps_update_done();
	return err;
}

void bringup_nonboot_cpus(unsigned int setup_max_cpus)
{
	unsigned int cpu;
	for_each_present_cpu(cpu) {
		if (num_online_cpus() >= setup_max_cpus)
			break;
		if (!cpu_online(cpu))
			cpu_up(cpu, CPUHP_ONLINE);
	}
}

int bringup_hibernate_cpu(unsigned int sleep_cpu)
{
	if (!cpu_online(sleep_cpu)) {
		pr_info("Hibernated on a CPU that is offline! Bringing CPU up.\n");
		int ret = cpu_up(sleep_cpu, CPUHP_ONLINE);
		if (ret) {
			pr_err("Failed to bring hibernate-CPU up!\n");
			return ret;
		}
	}
	return 0;
}

void smp_shutdown_nonboot_cpus(unsigned int primary_cpu)
{
	cpu_maps_update_begin();
	if (!cpu_online(primary_cpu))
		primary_cpu = cpumask_first(cpu_online_mask);
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		if (cpu == primary_cpu)
			continue;
		int error = cpu_down_maps_locked(cpu, CPUHP_OFFLINE);
		if (error) {
			pr_err("Failed to offline CPU%d - error=%d", cpu, error);
			break;
		}
	}
	/* Every other CPU must be down here; nothing brings them back. */
	BUG_ON(num_online_cpus() > 1);
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
}

int freeze_secondary_cpus(int primary)
{
	int error = 0;
	cpu_maps_update_begin();
	if (primary == -1 || !cpu_online((unsigned int)primary))
		primary = (int)cpumask_first(cpu_online_mask);
	cpumask_clear(&frozen_cpus);
	pr_info("Disabling non-boot CPUs ...\n");
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		if ((int)cpu == primary)
			continue;
		error = _cpu_down(cpu, 1, CPUHP_OFFLINE);
		if (!error) {
			cpumask_set_cpu(cpu, &frozen_cpus);
		} else {
			pr_err("Error taking CPU%d down: %d\n", cpu, error);
			break;
		}
	}
	if (error)
		pr_err("Non-boot CPUs are not disabled\n");
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
	return error;
}

void thaw_secondary_cpus(void)
{
	cpu_maps_update_begin();
	if (cpu_hotplug_disabled)
		cpu_hotplug_disabled--;
	if (cpumask_empty(&frozen_cpus))
		goto out;
	pr_info("Enabling non-boot CPUs ...\n");
	unsigned int cpu;
	for_each_cpu(cpu, &frozen_cpus) {
		int error = _cpu_up(cpu, 1, CPUHP_ONLINE);
		if (!error) {
			pr_info("CPU%d is up\n", cpu);
			continue;
		}
		pr_warn("Error taking CPU%d up: %d\n", cpu, error);
	}
	cpumask_clear(&frozen_cpus);
out:
	cpu_maps_update_done();
}

/* ---- the plugged CPU's side ----------------------------------------------- */

void notify_cpu_starting(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	int target = min(st->target, (int)CPUHP_AP_ONLINE);
	if (rcu_cpu_starting)
		rcu_cpu_starting(cpu);
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	cpuhp_invoke_callback_range_nofail(true, cpu, st, target);
}

void cpuhp_online_idle(enum cpuhp_state state)
{
	unsigned int cpu = smp_processor_id();
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	if (state != CPUHP_AP_ONLINE_IDLE)
		return;
	stop_machine_unpark((int)cpu);
	st->state = CPUHP_AP_ONLINE_IDLE;
	complete(&st->done_up);
}

void cpuhp_report_idle_dead(void)
{
	unsigned int cpu = smp_processor_id();
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	BUG_ON(st->state != CPUHP_AP_OFFLINE);
	if (rcu_report_dead)
		rcu_report_dead(cpu);
	st->state = CPUHP_AP_IDLE_DEAD;
	/* The waiter sleeps on done_down; a live CPU completes it. */
	smp_call_function_single_async_complete((int)cpumask_first(cpu_online_mask), &st->done_down);
}

/* ---- registration ------------------------------------------------------- */

namespace {

int cpuhp_reserve_state(int state)
{
	int i, end;
	if (state == CPUHP_AP_ONLINE_DYN) {
		i = CPUHP_AP_ONLINE_DYN;
		end = CPUHP_AP_ONLINE_DYN_END;
	} else {
		i = CPUHP_BP_PREPARE_DYN;
		end = CPUHP_BP_PREPARE_DYN_END;
	}
	for (; i <= end; i++)
		if (!cpuhp_hp_states[i].name)
			return i;
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

int cpuhp_store_callbacks(int state, const char *name, cpuhp_single_cb_t startup, cpuhp_single_cb_t teardown,
			  bool multi_instance)
{
	int ret = 0;
	/* Only a registration asks for a number; clearing names the step. */
	if (name && (state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN)) {
		ret = cpuhp_reserve_state(state);
		if (ret < 0)
			return ret;
		state = ret;
	}
	struct hotplug_step *s = cpuhp_get_step(state);
	if (name && s->name)
		return -EBUSY;
	s->startup.single = startup;
	s->teardown.single = teardown;
	s->name = name;
	s->multi_instance = multi_instance;
	s->list.first = nullptr;
	return ret;
}

bool cpuhp_runs_on_control_cpu(int state) { return state <= CPUHP_BRINGUP_CPU || state == CPUHP_TEARDOWN_CPU; }

int cpuhp_issue_call(unsigned int cpu, int state, bool bringup, struct hlist_node *node)
{
	struct hotplug_step *s = cpuhp_get_step(state);
	if ((bringup && !s->startup.single) || (!bringup && !s->teardown.single))
		return 0;
	if (cpuhp_runs_on_control_cpu(state))
		return cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);
	return cpuhp_invoke_ap_callback(cpu, state, bringup, node);
}

void cpuhp_rollback_install(unsigned int failedcpu, int state, struct hlist_node *node)
{
	unsigned int cpu;
	for_each_present_cpu(cpu) {
		if (cpu >= failedcpu)
			break;
		if (cpuhp_st(cpu)->state >= state)
			cpuhp_issue_call(cpu, state, false, node);
	}
}

} // namespace

int __cpuhp_setup_state_cpuslocked(int state, const char *name, bool invoke, cpuhp_single_cb_t startup,
				   cpuhp_single_cb_t teardown, bool multi_instance)
{
	if (state < CPUHP_OFFLINE + 1 || state > CPUHP_ONLINE - 1 || !name)
		return -EINVAL;
	bool dynstate = state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN;
	mutex_lock(&cpuhp_state_mutex);
	int ret = cpuhp_store_callbacks(state, name, startup, teardown, multi_instance);
	if (ret > 0 && dynstate) {
		state = ret;
		ret = 0;
	}
	if (ret || !invoke || !startup)
		goto out;

	unsigned int cpu;
	for_each_present_cpu(cpu) {
		if (cpuhp_st(cpu)->state < state)
			continue;
		ret = cpuhp_issue_call(cpu, state, true, nullptr);
		if (ret) {
			if (teardown)
				cpuhp_rollback_install(cpu, state, nullptr);
			cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
			goto out;
		}
	}
out:
	mutex_unlock(&cpuhp_state_mutex);
	if (!ret && dynstate)
		return state;
	return ret;
}

int __cpuhp_setup_state(int state, const char *name, bool invoke, cpuhp_single_cb_t startup,
			cpuhp_single_cb_t teardown, bool multi_instance)
{
	cpus_read_lock();
	int ret = __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
	cpus_read_unlock();
	return ret;
}

void __cpuhp_remove_state_cpuslocked(int state, bool invoke)
{
	struct hotplug_step *s = cpuhp_get_step(state);
	BUG_ON(state < CPUHP_OFFLINE + 1 || state > CPUHP_ONLINE - 1);
	mutex_lock(&cpuhp_state_mutex);
	if (s->multi_instance) {
		WARN(s->list.first, "Error: Removing state %d which has instances left.\n", state);
		goto remove;
	}
	if (!invoke || !s->teardown.single)
		goto remove;
	{
		unsigned int cpu;
		for_each_present_cpu(cpu)
			if (cpuhp_st(cpu)->state >= state)
				cpuhp_issue_call(cpu, state, false, nullptr);
	}
remove:
	cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
	mutex_unlock(&cpuhp_state_mutex);
}

void __cpuhp_remove_state(int state, bool invoke)
{
	cpus_read_lock();
	__cpuhp_remove_state_cpuslocked(state, invoke);
	cpus_read_unlock();
}

int __cpuhp_state_add_instance_cpuslocked(int state, struct hlist_node *node, bool invoke)
{
	struct hotplug_step *s = cpuhp_get_step(state);
	if (!s->multi_instance)
		return -EINVAL;
	int ret = 0;
	mutex_lock(&cpuhp_state_mutex);
	if (invoke && s->startup.multi) {
		unsigned int cpu;
		for_each_present_cpu(cpu) {
			if (cpuhp_st(cpu)->state < state)
				continue;
			ret = cpuhp_issue_call(cpu, state, true, node);
			if (ret) {
				if (s->teardown.multi)
					cpuhp_rollback_install(cpu, state, node);
				goto unlock;
			}
		}
	}
	hlist_add_head(node, &s->list);
unlock:
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}

int __cpuhp_state_add_instance(int state, struct hlist_node *node, bool invoke)
{
	cpus_read_lock();
	int ret = __cpuhp_state_add_instance_cpuslocked(state, node, invoke);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_state_remove_instance(int state, struct hlist_node *node, bool invoke)
{
	struct hotplug_step *s = cpuhp_get_step(state);
	BUG_ON(state < CPUHP_OFFLINE + 1 || state > CPUHP_ONLINE - 1);
	if (!s->multi_instance)
		return -EINVAL;
	cpus_read_lock();
	mutex_lock(&cpuhp_state_mutex);
	if (invoke && s->teardown.multi) {
		unsigned int cpu;
		for_each_present_cpu(cpu)
			if (cpuhp_st(cpu)->state >= state)
				cpuhp_issue_call(cpu, state, false, node);
	}
	hlist_del(node);
	mutex_unlock(&cpuhp_state_mutex);
	cpus_read_unlock();
	return 0;
}

/* ---- start-up ----------------------------------------------------------- */

void boot_cpu_hotplug_init(void)
{
	unsigned int cpu;
	cpuhp_init_table();
	for_each_possible_cpu(cpu) {
		cpuhp_st(cpu)->fail = -1;
		init_completion(&cpuhp_st(cpu)->done_up);
		init_completion(&cpuhp_st(cpu)->done_down);
	}
	cpu = smp_processor_id();
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	cpuhp_st(cpu)->state = CPUHP_ONLINE;
	cpuhp_st(cpu)->target = CPUHP_ONLINE;
}

void cpuhp_threads_init(void)
{
	BUG_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	unsigned int me = smp_processor_id();
	kthread_unpark(cpuhp_st(me)->thread);
}


/* For tests: a CPU's position in the walk and its fault-injection slot. */
extern "C" int cpuhp_cpu_state_of(unsigned int cpu) { return cpuhp_st(cpu)->state; }
extern "C" int *cpuhp_fail_slot(unsigned int cpu) { return &cpuhp_st(cpu)->fail; }
