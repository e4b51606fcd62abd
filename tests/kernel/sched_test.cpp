/* The scheduler on the machine: kernel threads made through kthreadd
 * ping-pong on completions and a mutex, the idle task runs when
 * nothing else can, and the atomic-context checks report what they should
 * (those last ones only on the command-line word "ktest.sched_bugs", whose
 * scenario allows the reports).
 *
 * The cases run on the boot task, which is the CPU's idle task: it never
 * sleeps, it waits for its threads by calling schedule until they are done. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/wait.h>
#include <vemar/mutex.h>
#include <vemar/semaphore.h>
#include <vemar/rwsem.h>
#include <vemar/preempt.h>
#include <vemar/timekeeping.h>
#include <vemar/err.h>
#include "../../kernel/sched/sched.h"

namespace {

constexpr int kRounds = 100000;

struct pingpong {
	struct completion ping, pong;
	int rounds;
	int ping_done, pong_done;
	int finished;
};
pingpong pp;

int ping_fn(void *arg)
{
	auto *p = (pingpong *)arg;
	for (int i = 0; i < p->rounds; i++) {
		complete(&p->ping);
		wait_for_completion(&p->pong);
		p->ping_done++;
	}
	__atomic_fetch_add(&p->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

int pong_fn(void *arg)
{
	auto *p = (pingpong *)arg;
	for (int i = 0; i < p->rounds; i++) {
		wait_for_completion(&p->ping);
		p->pong_done++;
		complete(&p->pong);
	}
	__atomic_fetch_add(&p->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

/* The boot task waits by scheduling: it is picked again only when no
 * thread is runnable. */
void wait_for(int *counter, int n)
{
	while (__atomic_load_n(counter, __ATOMIC_ACQUIRE) < n)
		schedule();
	/* Let the finished threads die and be released. */
	for (int i = 0; i < 4; i++)
		schedule();
}

struct mutex_pp {
	struct mutex lock;
	int rounds;
	long shared;
	int finished;
};
mutex_pp mp;

int mutex_fn(void *arg)
{
	auto *m = (mutex_pp *)arg;
	for (int i = 0; i < m->rounds; i++) {
		mutex_lock(&m->lock);
		long v = m->shared;
		/* Give the CPU away while holding the mutex: the other thread
		 * must block on it and be woken by the unlock. */
		yield();
		m->shared = v + 1;
		mutex_unlock(&m->lock);
	}
	__atomic_fetch_add(&m->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

} // namespace

KTEST(sched, completion_ping_pong)
{
	init_completion(&pp.ping);
	init_completion(&pp.pong);
	pp.rounds = kRounds;
	pp.ping_done = pp.pong_done = pp.finished = 0;
	u64 switches = nr_context_switches();
	KT_ASSERT(kthread_run(ping_fn, &pp, "ping") != nullptr);
	KT_ASSERT(kthread_run(pong_fn, &pp, "pong") != nullptr);
	wait_for(&pp.finished, 2);
	KT_EXPECT_EQ(pp.ping_done, kRounds);
	KT_EXPECT_EQ(pp.pong_done, kRounds);
	KT_EXPECT_EQ(pp.ping.done, 0U);
	KT_EXPECT_EQ(pp.pong.done, 0U);
	/* Every round blocks each side once. */
	KT_EXPECT(nr_context_switches() - switches >= 2ULL * kRounds);
}

KTEST(sched, mutex_ping_pong)
{
	mutex_init(&mp.lock);
	mp.rounds = kRounds / 2;
	mp.shared = 0;
	mp.finished = 0;
	KT_ASSERT(kthread_run(mutex_fn, &mp, "mutex-a") != nullptr);
	KT_ASSERT(kthread_run(mutex_fn, &mp, "mutex-b") != nullptr);
	wait_for(&mp.finished, 2);
	KT_EXPECT_EQ(mp.shared, (long)kRounds);
	KT_EXPECT(!mutex_is_locked(&mp.lock));
	KT_EXPECT_EQ(atomic_long_read(&mp.lock.owner), 0);
}

namespace {
struct idle_case {
	struct completion go;
	int stage;
	int finished;
};
idle_case ic;

int idle_waiter(void *arg)
{
	auto *c = (idle_case *)arg;
	__atomic_store_n(&c->stage, 1, __ATOMIC_RELEASE);
	wait_for_completion(&c->go);
	__atomic_store_n(&c->stage, 2, __ATOMIC_RELEASE);
	__atomic_fetch_add(&c->finished, 1, __ATOMIC_RELEASE);
	return 0;
}
} // namespace

KTEST(sched, idle_runs_when_nothing_is_runnable)
{
	struct rq *rq = this_rq();
	init_completion(&ic.go);
	ic.stage = ic.finished = 0;
	struct task_struct *t = kthread_run(idle_waiter, &ic, "idle-waiter");
	KT_ASSERT(t != nullptr);
	/* The only other task blocks: the next pick is the idle task, which
	 * is the one running these cases.  Service threads (RCU's, the
	 * timers') may wake meanwhile: look with interrupts off once the run
	 * queue is empty. */
	for (int i = 0; i < 100; i++) {
		schedule();
		local_irq_disable();
		if (!rq->nr_running)
			break;
		local_irq_enable();
	}
	KT_EXPECT_EQ(__atomic_load_n(&ic.stage, __ATOMIC_ACQUIRE), 1);
	KT_EXPECT(rq->curr == rq->idle);
	KT_EXPECT(current == rq->idle);
	KT_EXPECT_EQ(rq->nr_running, 0U);
	KT_EXPECT_EQ(idle_cpu(0), 1);
	KT_EXPECT_EQ(t->__state, (unsigned)TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(t->on_rq, 0);
	complete(&ic.go);
	KT_EXPECT_EQ(rq->nr_running, 1U);
	KT_EXPECT_EQ(idle_cpu(0), 0);
	local_irq_enable();
	wait_for(&ic.finished, 1);
	KT_EXPECT_EQ(ic.stage, 2);
}

namespace {
struct sem_case {
	struct semaphore sem;
	int got;
	int finished;
};
sem_case sc;

int sem_fn(void *arg)
{
	auto *s = (sem_case *)arg;
	down(&s->sem);
	s->got++;
	__atomic_fetch_add(&s->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

KTEST(sched, semaphore_hands_units_over)
{
	sema_init(&sc.sem, 0);
	sc.got = sc.finished = 0;
	KT_ASSERT(kthread_run(sem_fn, &sc, "sem") != nullptr);
	schedule();
	KT_EXPECT_EQ(sc.got, 0);
	KT_EXPECT_EQ(down_trylock(&sc.sem), 1);
	up(&sc.sem);
	/* The unit went to the sleeper, not to the count. */
	KT_EXPECT_EQ(sc.sem.count, 0U);
	wait_for(&sc.finished, 1);
	KT_EXPECT_EQ(sc.got, 1);
}

KTEST(sched, preempt_count_and_voluntary_points)
{
	/* Start with no reschedule due (a service thread's wake-up may have
	 * asked for one), and let no interrupt ask for one meanwhile: with
	 * the earlier cases' callbacks done, RCU's threads stay asleep. */
	ktest_rcu_barrier();
	schedule();
	local_irq_disable();
	KT_EXPECT_EQ(preempt_count(), 0UL);
	preempt_disable();
	KT_EXPECT_EQ(preempt_count(), 1UL);
	KT_EXPECT(in_atomic());
	preempt_enable();
	KT_EXPECT_EQ(preempt_count(), 0UL);
	/* The word is 0 only with count 0 and a reschedule due. */
	KT_EXPECT(!should_resched_word());
	set_tsk_need_resched(current);
	set_preempt_need_resched();
	KT_EXPECT(should_resched_word());
	preempt_disable();
	KT_EXPECT(!should_resched_word());
	preempt_enable();
	local_irq_enable();
	KT_EXPECT_EQ(__cond_resched(), 1);
	KT_EXPECT(!need_resched());
	KT_EXPECT(!should_resched_word());
	KT_EXPECT_EQ(__cond_resched(), 0);
}

/* No involuntary preemption: the end of a non-preemptible section with a
 * runnable thread and a reschedule due switches nothing; the next
 * voluntary point does. */
namespace {
int preempt_runs;
int preempt_thread(void *)
{
	__atomic_fetch_add(&preempt_runs, 1, __ATOMIC_RELEASE);
	return 0;
}
} // namespace

KTEST(sched, preempt_enable_does_not_switch)
{
	preempt_runs = 0;
	KT_ASSERT(!IS_ERR(kthread_run(preempt_thread, nullptr, "preempt-case")));
	unsigned long long before = nr_context_switches();
	preempt_disable();
	set_tsk_need_resched(current);
	set_preempt_need_resched();
	preempt_enable();
	KT_EXPECT_EQ(nr_context_switches(), before);
	KT_EXPECT(need_resched());
	KT_EXPECT_EQ(__atomic_load_n(&preempt_runs, __ATOMIC_ACQUIRE), 0);
	/* schedule_preempt_disabled is a plain blocking entry.  (Whether a
	 * reschedule is due afterwards is not looked at: the thread's exit
	 * may wake RCU's threads.) */
	schedule_preempt_disabled();
	KT_EXPECT_EQ(__atomic_load_n(&preempt_runs, __ATOMIC_ACQUIRE), 1);
	KT_EXPECT(nr_context_switches() > before);
	for (int i = 0; i < 4; i++)
		schedule();
}

/* Provoked reports, only on their scenario's word. */
KTEST(sched, atomic_context_reports)
{
	if (!ktest_cmdline_has("ktest.sched_bugs"))
		KT_SKIP("needs ktest.sched_bugs");
	preempt_disable();
	might_sleep();
	/* schedule reports and resets the count to zero. */
	schedule();
	KT_EXPECT_EQ(preempt_count(), 0UL);
}

namespace {
struct rwsem_case {
	struct rw_semaphore sem;
	int readers_inside, max_readers, writer_saw_readers, writes;
	int finished;
};
rwsem_case rc;

int rwsem_reader(void *arg)
{
	auto *c = (rwsem_case *)arg;
	for (int i = 0; i < 200; i++) {
		down_read(&c->sem);
		c->readers_inside++;
		if (c->readers_inside > c->max_readers)
			c->max_readers = c->readers_inside;
		yield();
		c->readers_inside--;
		up_read(&c->sem);
	}
	__atomic_fetch_add(&c->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

int rwsem_writer(void *arg)
{
	auto *c = (rwsem_case *)arg;
	for (int i = 0; i < 200; i++) {
		down_write(&c->sem);
		if (c->readers_inside)
			c->writer_saw_readers++;
		yield();
		c->writes++;
		up_write(&c->sem);
		yield();
	}
	__atomic_fetch_add(&c->finished, 1, __ATOMIC_RELEASE);
	return 0;
}
} // namespace

KTEST(sched, rwsem_readers_share_writers_exclude)
{
	init_rwsem(&rc.sem);
	rc.readers_inside = rc.max_readers = rc.writer_saw_readers = rc.writes = rc.finished = 0;
	KT_ASSERT(kthread_run(rwsem_reader, &rc, "rwsem-r1") != nullptr);
	KT_ASSERT(kthread_run(rwsem_reader, &rc, "rwsem-r2") != nullptr);
	KT_ASSERT(kthread_run(rwsem_writer, &rc, "rwsem-w") != nullptr);
	wait_for(&rc.finished, 3);
	KT_EXPECT_EQ(rc.writes, 200);
	KT_EXPECT_EQ(rc.writer_saw_readers, 0);
	KT_EXPECT(rc.max_readers >= 1);
	KT_EXPECT_EQ(atomic_long_read(&rc.sem.count), 0);
	/* Readers share: two read holds are 0x200, and no writer gets in. */
	KT_EXPECT_EQ(down_read_trylock(&rc.sem), 1);
	KT_EXPECT_EQ(down_read_trylock(&rc.sem), 1);
	KT_EXPECT_EQ(atomic_long_read(&rc.sem.count), 0x200);
	KT_EXPECT_EQ(down_write_trylock(&rc.sem), 0);
	up_read(&rc.sem);
	up_read(&rc.sem);
	KT_EXPECT_EQ(down_write_trylock(&rc.sem), 1);
	KT_EXPECT_EQ(down_read_trylock(&rc.sem), 0);
	up_write(&rc.sem);
}

/* ---- kernel-thread control ------------------------------------------- */

namespace {
int kthread_calls;

int kthread_until_stopped(void *arg)
{
	__atomic_fetch_add(&kthread_calls, 1, __ATOMIC_RELAXED);
	while (!kthread_should_stop()) {
		if (kthread_should_park())
			kthread_parkme();
		yield();
	}
	return (int)(long)arg;
}
} // namespace

KTEST(sched, kthread_stop_and_park)
{
	kthread_calls = 0;
	/* Stopped before it was ever woken: the function never runs. */
	struct task_struct *t = kthread_create(kthread_until_stopped, (void *)7L, "kt-%s-%d-long-name", "never", 1);
	KT_ASSERT(!IS_ERR(t));
	KT_EXPECT_EQ(strcmp(t->comm, "kt-never-1-long"), 0);
	KT_EXPECT_EQ(kthread_stop(t), -EINTR);
	KT_EXPECT_EQ(kthread_calls, 0);

	t = kthread_run(kthread_until_stopped, (void *)7L, "kt-run");
	KT_ASSERT(!IS_ERR(t));
	KT_EXPECT_EQ(kthread_park(t), 0);
	KT_EXPECT(__kthread_should_park(t));
	kthread_unpark(t);
	KT_EXPECT(!__kthread_should_park(t));
	KT_EXPECT_EQ(kthread_stop(t), 7);
	KT_EXPECT_EQ(kthread_calls, 1);
}

namespace {
/* Two CPU-bound threads on one CPU, until a common deadline. */
struct share_case {
	ktime_t deadline;
	int ready;
	int finished;
};
share_case shc;

int share_spinner(void *arg)
{
	auto *s = (share_case *)arg;
	__atomic_fetch_add(&s->ready, 1, __ATOMIC_RELEASE);
	while (ktime_get() < s->deadline)
		cond_resched();
	__atomic_fetch_add(&s->finished, 1, __ATOMIC_RELEASE);
	return 0;
}
} // namespace

/* One measurement: thousandths of the CPU time the two threads got
 * together that went to the nice 0 one. */
u64 measure_share(void)
{
	shc = {};
	shc.deadline = ktime_get() + 900 * NSEC_PER_MSEC;
	struct task_struct *a = kthread_create(share_spinner, &shc, "share-nice0");
	struct task_struct *b = kthread_create(share_spinner, &shc, "share-nice5");
	if (IS_ERR_OR_NULL(a) || IS_ERR_OR_NULL(b))
		return 0;
	get_task_struct(a);
	get_task_struct(b);
	kthread_bind(a, 0);
	kthread_bind(b, 0);
	set_user_nice(b, 5);
	u64 a0 = a->se.sum_exec_runtime, b0 = b->se.sum_exec_runtime;
	wake_up_process(a);
	wake_up_process(b);
	wait_for(&shc.finished, 2);
	u64 ra = a->se.sum_exec_runtime - a0, rb = b->se.sum_exec_runtime - b0;
	put_task_struct(a);
	put_task_struct(b);
	u64 total = ra + rb;
	if (!total)
		return 0;
	u64 share_a = ra * 1000 / total;
	ktest_printf("ktest:     nice 0: %llu ms, nice 5: %llu ms (%llu per mille to nice 0)\n",
		     (unsigned long long)(ra / NSEC_PER_MSEC), (unsigned long long)(rb / NSEC_PER_MSEC),
		     (unsigned long long)share_a);
	return share_a;
}
} // namespace

/* The fair class divides one CPU by weight: nice 0 (1024) against nice 5
 * (335) gives 75.3% and 24.7%.  The run times are wall-clock, so a host
 * that stalls the virtual CPU charges the stall to whichever thread runs;
 * over 900 ms the shares stay within four points, which still tells nice 5
 * apart from its neighbours (nice 4 gives 70.8%, nice 6 79.0%).  A badly
 * loaded host can stall one run by more than that: up to three runs are
 * made, and one inside the band passes (wrong weights miss it every time). */
KTEST(sched, nice_0_and_nice_5_share_a_cpu_by_weight)
{
	bool inside = false;
	for (int run = 0; run < 3 && !inside; run++) {
		u64 share_a = measure_share();
		KT_ASSERT(share_a > 0);
		inside = share_a >= 713 && share_a <= 793;
	}
	KT_EXPECT(inside);
}
