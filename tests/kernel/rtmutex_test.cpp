/* Priority inheritance on the machine: a fair kernel thread holds an
 * rt-mutex while a real-time thread blocks on it; the holder runs at the
 * waiter's priority until it unlocks, drops back before the waiter gets
 * the lock, and the waiter then owns it.  A second case has two threads
 * pass one rt-mutex back and forth while giving the CPU away inside. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/wait.h>
#include <vemar/rtmutex.h>

namespace {

struct pi_case {
	struct rt_mutex lock;
	struct completion held, go;
	int prio_while_held, prio_after_unlock;
	int waiter_prio_with_lock;
	struct task_struct *owner_seen_by_waiter;
	int finished;
};
pi_case pc;

int pi_owner(void *arg)
{
	auto *c = (pi_case *)arg;
	rt_mutex_lock(&c->lock);
	complete(&c->held);
	wait_for_completion(&c->go);
	c->prio_while_held = current->prio;
	rt_mutex_unlock(&c->lock);
	c->prio_after_unlock = current->prio;
	__atomic_fetch_add(&c->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

int pi_waiter(void *arg)
{
	auto *c = (pi_case *)arg;
	rt_mutex_lock(&c->lock);
	c->waiter_prio_with_lock = current->prio;
	c->owner_seen_by_waiter = rt_mutex_owner(&c->lock.rtmutex);
	rt_mutex_unlock(&c->lock);
	__atomic_fetch_add(&c->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

/* The boot task is the idle task: it waits by scheduling. */
void wait_for(int *counter, int n)
{
	while (__atomic_load_n(counter, __ATOMIC_ACQUIRE) < n)
		schedule();
	for (int i = 0; i < 4; i++)
		schedule();
}

struct pass_case {
	struct rt_mutex lock;
	int rounds;
	long shared;
	int finished;
};
pass_case ps;

int pass_fn(void *arg)
{
	auto *c = (pass_case *)arg;
	for (int i = 0; i < c->rounds; i++) {
		rt_mutex_lock(&c->lock);
		long v = c->shared;
		yield();
		c->shared = v + 1;
		rt_mutex_unlock(&c->lock);
	}
	__atomic_fetch_add(&c->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

} // namespace

KTEST(rtmutex, owner_runs_at_waiter_priority)
{
	rt_mutex_init(&pc.lock);
	init_completion(&pc.held);
	init_completion(&pc.go);
	pc.finished = 0;
	pc.prio_while_held = pc.prio_after_unlock = pc.waiter_prio_with_lock = -100;
	struct task_struct *owner = kthread_run(pi_owner, &pc, "pi-owner");
	KT_ASSERT(owner != nullptr);
	while (!__atomic_load_n(&pc.held.done, __ATOMIC_ACQUIRE))
		schedule();
	KT_EXPECT_EQ(owner->prio, DEFAULT_PRIO);

	struct task_struct *waiter = kthread_create(pi_waiter, &pc, "pi-waiter");
	KT_ASSERT(waiter != nullptr);
	KT_ASSERT(sched_setscheduler_nocheck(waiter, SCHED_FIFO, 89) == 0);
	wake_up_process(waiter);
	while (!READ_ONCE(waiter->blocked_on_waiter))
		schedule();
	KT_EXPECT_EQ(waiter->prio, 10);
	KT_EXPECT_EQ(owner->prio, 10);
	KT_EXPECT(owner->pi_top_task == waiter);
	KT_EXPECT(rt_mutex_owner(&pc.lock.rtmutex) == owner);

	complete(&pc.go);
	wait_for(&pc.finished, 2);
	KT_EXPECT_EQ(pc.prio_while_held, 10);
	KT_EXPECT_EQ(pc.prio_after_unlock, DEFAULT_PRIO);
	KT_EXPECT_EQ(pc.waiter_prio_with_lock, 10);
	KT_EXPECT(pc.owner_seen_by_waiter == waiter);
	KT_EXPECT_EQ(pc.lock.rtmutex.owner, 0UL);
}

KTEST(rtmutex, two_threads_pass_the_lock)
{
	rt_mutex_init(&ps.lock);
	ps.rounds = 20000;
	ps.shared = 0;
	ps.finished = 0;
	KT_ASSERT(kthread_run(pass_fn, &ps, "rtm-a") != nullptr);
	KT_ASSERT(kthread_run(pass_fn, &ps, "rtm-b") != nullptr);
	wait_for(&ps.finished, 2);
	KT_EXPECT_EQ(ps.shared, 40000L);
	KT_EXPECT_EQ(ps.lock.rtmutex.owner, 0UL);
	KT_EXPECT(RB_EMPTY_ROOT(&ps.lock.rtmutex.waiters.rb_root));
}
