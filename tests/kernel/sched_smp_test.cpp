/* The scheduler across several CPUs: a thread that disabled migration
 * stays on its CPU while its affinity is changed to exclude that CPU (the
 * change waits), and moves when it enables migration again (at the next
 * preemption point), the change returning only once it moved; a CPU taken down leaves its root domain's online
 * CPUs and the domains, and comes back online in them when brought up.
 *
 * The cases run on the boot task, which never sleeps: what needs a
 * sleeping context runs in the test helper thread. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/jiffies.h>
#include <vemar/err.h>
#include <vemar/preempt.h>
#include "../../kernel/sched/sched.h"

namespace {

int load(const int *v)
{
	return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}

void store(int *v, int x)
{
	__atomic_store_n(v, x, __ATOMIC_RELEASE);
}

/* Polls until *v holds want, for at most two seconds. */
bool wait_for(const int *v, int want)
{
	unsigned long end = jiffies + 2 * HZ;
	while (load(v) != want) {
		if (time_after(jiffies, end))
			return false;
		schedule_timeout_uninterruptible(1);
	}
	return true;
}

struct pin_state {
	struct task_struct *pinned;
	int pinned_cpu;	   /* where it disabled migration */
	int is_pinned;	   /* migration disabled, waiting to be released */
	int release;	   /* told to enable migration */
	int strayed;	   /* seen on another CPU while pinned */
	int rounds;	   /* switches while pinned */
	int cpu_after;	   /* where it ran once migrate_enable returned */
	int done;
	int target;	   /* the one CPU of its new mask */
	int set_ret;
	int set_done;	   /* the affinity change returned */
	int cpu_on_return; /* the thread's CPU when it did */
	int done_before_release;
	int cpu_while_pinned;
	int mask_while_pinned; /* the new mask was already installed */
	int ptr_narrowed;  /* its effective mask was its one CPU */
	int nested_ok;	   /* an inner enable kept it pinned */
};
pin_state pin;

int pinned_fn(void *)
{
	migrate_disable();
	migrate_disable();
	int cpu = (int)raw_smp_processor_id();
	store(&pin.pinned_cpu, cpu);
	store(&pin.is_pinned, 1);
	while (!load(&pin.release)) {
		/* Switch out often: each switch may move an unpinned task. */
		schedule_timeout_uninterruptible(1);
		if ((int)raw_smp_processor_id() != cpu)
			store(&pin.strayed, 1);
		__atomic_fetch_add(&pin.rounds, 1, __ATOMIC_RELAXED);
	}
	migrate_enable(); /* the inner one: still pinned */
	schedule_timeout_uninterruptible(1);
	store(&pin.nested_ok, (int)raw_smp_processor_id() == cpu && current->migration_disabled == 1);
	/* The outermost enable starts the move; the stopper it woke runs at
	 * the next preemption point. */
	migrate_enable();
	cond_resched();
	store(&pin.cpu_after, (int)raw_smp_processor_id());
	store(&pin.done, 1);
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return 0;
}

int setter_fn(void *)
{
	store(&pin.set_ret, set_cpus_allowed_ptr(pin.pinned, cpumask_of((unsigned)pin.target)));
	store(&pin.cpu_on_return, (int)task_cpu(pin.pinned));
	store(&pin.set_done, 1);
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return 0;
}

int pin_thread(void *)
{
	struct task_struct *t = kthread_create(pinned_fn, nullptr, "kt-pinned");
	if (IS_ERR(t))
		return 0;
	get_task_struct(t);
	pin.pinned = t;
	wake_up_process(t);
	if (!wait_for(&pin.is_pinned, 1)) {
		store(&pin.release, 1);
		kthread_stop(t);
		put_task_struct(t);
		return 0;
	}
	int cpu = load(&pin.pinned_cpu);
	pin.target = -1;
	unsigned int c;
	for_each_online_cpu(c)
		if ((int)c != cpu) {
			pin.target = (int)c;
			break;
		}
	struct task_struct *s = kthread_create(setter_fn, nullptr, "kt-setaff");
	if (IS_ERR(s)) {
		store(&pin.release, 1);
		kthread_stop(t);
		put_task_struct(t);
		return 0;
	}
	get_task_struct(s);
	wake_up_process(s);
	/* A while with the change asked for: the thread keeps switching on
	 * its CPU and the change keeps waiting. */
	unsigned long until = jiffies + HZ / 5;
	while (time_before(jiffies, until) && !cpumask_equal(&t->cpus_mask, cpumask_of((unsigned)pin.target)))
		schedule_timeout_uninterruptible(1);
	int rounds_at = __atomic_load_n(&pin.rounds, __ATOMIC_RELAXED);
	until = jiffies + HZ / 5;
	while (time_before(jiffies, until) || __atomic_load_n(&pin.rounds, __ATOMIC_RELAXED) < rounds_at + 5) {
		if (time_after(jiffies, until + 2 * HZ))
			break;
		schedule_timeout_uninterruptible(1);
	}
	pin.done_before_release = load(&pin.set_done);
	pin.cpu_while_pinned = (int)task_cpu(t);
	pin.mask_while_pinned = cpumask_equal(&t->cpus_mask, cpumask_of((unsigned)pin.target));
	pin.ptr_narrowed = cpumask_equal(t->cpus_ptr, cpumask_of((unsigned)cpu));
	store(&pin.release, 1);
	wait_for(&pin.set_done, 1);
	wait_for(&pin.done, 1);
	kthread_stop(s);
	put_task_struct(s);
	kthread_stop(t);
	put_task_struct(t);
	return 0;
}

} // namespace

KTEST(sched_smp, migrate_disable_holds_a_task_until_enable)
{
	if (num_online_cpus() < 2)
		KT_SKIP("one CPU");
	pin = {};
	pin.pinned_cpu = pin.cpu_after = -1;
	pin.set_ret = 1;
	pin.cpu_on_return = -1;
	KT_ASSERT(ktest_run_in_thread(pin_thread, nullptr));
	KT_ASSERT(load(&pin.is_pinned));
	KT_ASSERT(pin.target >= 0);
	KT_EXPECT(pin.rounds >= 5);
	KT_EXPECT_EQ(pin.strayed, 0);
	KT_EXPECT_EQ(pin.done_before_release, 0);
	KT_EXPECT_EQ(pin.cpu_while_pinned, pin.pinned_cpu);
	KT_EXPECT(pin.mask_while_pinned);
	KT_EXPECT(pin.ptr_narrowed);
	KT_EXPECT(pin.nested_ok);
	KT_EXPECT_EQ(pin.set_done, 1);
	KT_EXPECT_EQ(pin.set_ret, 0);
	KT_EXPECT_EQ(pin.cpu_on_return, pin.target);
	KT_EXPECT_EQ(pin.cpu_after, pin.target);
	KT_EXPECT_EQ(pin.done, 1);
}

namespace {

struct plug_state {
	int cpu;
	int down, up;
	int online_down, in_span_down, in_online_down, default_rd_down, chain_weight_down, own_chain_down;
	int online_up, same_rd_up, in_online_up, chain_weight_up;
};
plug_state pl;

int plug_fn(void *)
{
	unsigned int n = num_online_cpus();
	pl.down = remove_cpu((unsigned)pl.cpu);
	struct rq *rq = cpu_rq(pl.cpu);
	struct rq *rq0 = cpu_rq(0);
	rcu_read_lock();
	pl.online_down = rq->online;
	pl.default_rd_down = rq->rd == &def_root_domain;
	pl.in_span_down = cpumask_test_cpu((unsigned)pl.cpu, &rq0->rd->span);
	pl.in_online_down = cpumask_test_cpu((unsigned)pl.cpu, &rq0->rd->online);
	pl.chain_weight_down = rq0->sd ? (int)rq0->sd->span_weight : 1;
	pl.own_chain_down = rq->sd != nullptr;
	rcu_read_unlock();
	pl.up = add_cpu((unsigned)pl.cpu);
	rcu_read_lock();
	pl.online_up = rq->online;
	pl.same_rd_up = rq->rd == rq0->rd && rq->rd != &def_root_domain;
	pl.in_online_up = cpumask_test_cpu((unsigned)pl.cpu, &rq0->rd->online);
	pl.chain_weight_up = rq->sd ? (int)rq->sd->span_weight : 1;
	rcu_read_unlock();
	(void)n;
	return 0;
}

} // namespace

KTEST(sched_smp, cpu_down_and_up_takes_its_queue_offline_and_back)
{
	if (num_online_cpus() < 2)
		KT_SKIP("one CPU");
	pl = {};
	pl.cpu = (int)cpumask_last(cpu_online_mask);
	unsigned int n = num_online_cpus();
	KT_ASSERT(ktest_run_in_thread(plug_fn, nullptr));
	KT_EXPECT_EQ(pl.down, 0);
	KT_EXPECT_EQ(pl.online_down, 0);
	KT_EXPECT(pl.default_rd_down);
	KT_EXPECT(!pl.in_span_down);
	KT_EXPECT(!pl.in_online_down);
	KT_EXPECT_EQ(pl.chain_weight_down, (int)n - 1);
	KT_EXPECT(!pl.own_chain_down);
	KT_EXPECT_EQ(pl.up, 0);
	KT_EXPECT_EQ(pl.online_up, 1);
	KT_EXPECT(pl.same_rd_up);
	KT_EXPECT(pl.in_online_up);
	KT_EXPECT_EQ(pl.chain_weight_up, (int)n);
	KT_EXPECT_EQ(num_online_cpus(), n);
}
