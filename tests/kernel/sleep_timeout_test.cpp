/* Sleeping on the timer wheel: schedule_timeout runs out after its jiffies
 * and returns 0, returns what is left when woken early, and msleep sleeps at
 * least its milliseconds plus one jiffy.  The sleepers are kernel threads;
 * the boot task, which runs the cases, waits for them by scheduling. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/jiffies.h>
#include <vemar/delay.h>

namespace {

struct sleeper {
	int mode; /* 0: run out, 1: woken early, 2: msleep */
	long timeout;
	long result;
	unsigned long start, end;
	unsigned int state_after;
	int asleep;
	int finished;
};
sleeper sl;

int sleeper_fn(void *arg)
{
	auto *s = (sleeper *)arg;
	s->start = jiffies;
	__atomic_store_n(&s->asleep, 1, __ATOMIC_RELEASE);
	if (s->mode == 2) {
		msleep((unsigned int)s->timeout);
		s->result = 0;
	} else if (s->mode == 1) {
		s->result = schedule_timeout_interruptible(s->timeout);
	} else {
		s->result = schedule_timeout_uninterruptible(s->timeout);
	}
	s->end = jiffies;
	s->state_after = current->__state;
	__atomic_store_n(&s->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

struct task_struct *start_sleeper(int mode, long timeout)
{
	sl = {};
	sl.mode = mode;
	sl.timeout = timeout;
	struct task_struct *t = kthread_run(sleeper_fn, &sl, "sleeper");
	if (IS_ERR(t))
		return nullptr;
	/* The new thread runs until it sleeps. */
	if (t)
		schedule();
	return t;
}

/* Bounded: a sleeper that never wakes fails the case instead of hanging
 * the run (the boot task is the idle task and runs with the tick). */
bool wait_finished(unsigned long max_jiffies)
{
	unsigned long until = jiffies + max_jiffies;
	while (!__atomic_load_n(&sl.finished, __ATOMIC_ACQUIRE)) {
		if (time_after(jiffies, until))
			return false;
		schedule();
		cpu_relax();
	}
	for (int i = 0; i < 4; i++)
		schedule();
	return true;
}

} // namespace

KTEST(sleep_timeout, runs_out_after_its_jiffies)
{
	KT_ASSERT(start_sleeper(0, 3) != nullptr);
	KT_ASSERT(__atomic_load_n(&sl.asleep, __ATOMIC_ACQUIRE));
	KT_ASSERT(wait_finished(HZ));
	KT_EXPECT_EQ(sl.result, 0L);
	KT_EXPECT((long)(sl.end - sl.start) >= 3);
	KT_EXPECT_EQ(sl.state_after, (unsigned)TASK_RUNNING);
}

KTEST(sleep_timeout, woken_early_returns_what_is_left)
{
	struct task_struct *t = start_sleeper(1, 10 * HZ);
	KT_ASSERT(t != nullptr);
	KT_ASSERT(__atomic_load_n(&sl.asleep, __ATOMIC_ACQUIRE));
	KT_EXPECT(!__atomic_load_n(&sl.finished, __ATOMIC_ACQUIRE));
	KT_EXPECT_EQ(t->__state, (unsigned)TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(wake_up_process(t), 1);
	KT_ASSERT(wait_finished(HZ));
	/* Woken long before the time ran out: nearly all of it is left, and
	 * the timer is gone with the sleep. */
	KT_EXPECT(sl.result > 9 * HZ);
	KT_EXPECT(sl.result <= 10 * HZ);
}

KTEST(sleep_timeout, msleep_sleeps_its_time_plus_one_jiffy)
{
	KT_ASSERT(start_sleeper(2, 10) != nullptr);
	KT_ASSERT(wait_finished(HZ));
	/* 10 ms is 3 jiffies at 300 Hz; one more for the partial jiffy. */
	KT_EXPECT((long)(sl.end - sl.start) >= (long)msecs_to_jiffies(10) + 1);
}

KTEST(sleep_timeout, negative_timeout_returns_at_once)
{
	if (!ktest_cmdline_has("ktest.sched_bugs"))
		KT_SKIP("needs ktest.sched_bugs");
	__set_current_state(TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(schedule_timeout(-1), 0L);
	KT_EXPECT_EQ(current->__state, (unsigned)TASK_RUNNING);
}
