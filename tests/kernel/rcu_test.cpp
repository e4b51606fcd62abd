/* RCU on the machine: grace periods of "rcu_sched" wait for readers that
 * were inside before them, floods of call_rcu complete without running out
 * of memory, rcu_barrier waits for every queued callback, expedited grace
 * periods end sooner than normal ones, sleepable-RCU readers may sleep
 * inside their sections, Tasks RCU (Rude) completes.  The stall case runs
 * only on the command-line word "ktest.rcu_stall" (its scenario expects the
 * report).
 *
 * The cases run on the boot task, which never sleeps: each case's work runs
 * in kernel threads and the boot task waits by calling schedule. */
#include <vemar/ktest.h>
#include <vemar/rcupdate.h>
#include <vemar/srcu.h>
#include <vemar/rcupdate_wait.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/slab.h>
#include <vemar/delay.h>
#include <vemar/ktime.h>
#include <vemar/jiffies.h>
#include <vemar/printk.h>
#include <vemar/err.h>
#include <vemar/cpumask.h>
#include "../../kernel/rcu/tree.h"

namespace {

int done_count;

void wait_done(int n)
{
	while (__atomic_load_n(&done_count, __ATOMIC_ACQUIRE) < n)
		schedule();
	for (int i = 0; i < 4; i++)
		schedule();
}


void finish(void)
{
	__atomic_fetch_add(&done_count, 1, __ATOMIC_RELEASE);
}

/* ---- grace periods and readers ---- */

struct gp_case {
	struct rcu_head head;
	int invoked;
	int seen_inside;	/* the callback ran while the reader was inside */
	int reader_inside;
	int reader_left;
	unsigned long cookie;
	bool poll_before;
	bool poll_after;
};
gp_case gc;

void gp_cb(struct rcu_head *)
{
	if (__atomic_load_n(&gc.reader_inside, __ATOMIC_ACQUIRE))
		gc.seen_inside = 1;
	__atomic_store_n(&gc.invoked, 1, __ATOMIC_RELEASE);
}

int reader_fn(void *)
{
	/* Inside before the updater's grace period may start, and long enough
	 * for many ticks: no callback may run until the reader is out. */
	rcu_read_lock();
	__atomic_store_n(&gc.reader_inside, 1, __ATOMIC_RELEASE);
	call_rcu(&gc.head, gp_cb);
	gc.cookie = get_state_synchronize_rcu();
	u64 end = local_clock() + 50 * NSEC_PER_MSEC;
	while (local_clock() < end)
		cpu_relax();
	gc.poll_before = poll_state_synchronize_rcu(gc.cookie);
	__atomic_store_n(&gc.reader_inside, 0, __ATOMIC_RELEASE);
	rcu_read_unlock();
	__atomic_store_n(&gc.reader_left, 1, __ATOMIC_RELEASE);
	/* Outside: sleeping is allowed and lets the grace period end. */
	wait_rcu_gp(call_rcu);
	synchronize_rcu();
	gc.poll_after = poll_state_synchronize_rcu(gc.cookie);
	finish();
	return 0;
}

/* ---- flood and barrier ---- */

constexpr long kFlood = 1000000;

struct flood_obj {
	struct rcu_head head;
	long payload;
};

long flood_invoked;

void flood_cb(struct rcu_head *h)
{
	__atomic_fetch_add(&flood_invoked, 1, __ATOMIC_RELAXED);
	kfree(container_of(h, struct flood_obj, head));
}

struct flood_case {
	long queued;
	long failed_alloc;
	long invoked_at_barrier;
};
flood_case fc;

int flood_fn(void *)
{
	for (long i = 0; i < kFlood; i++) {
		auto *o = static_cast<flood_obj *>(kmalloc(sizeof(flood_obj), GFP_KERNEL));
		if (!o) {
			fc.failed_alloc++;
			break;
		}
		o->payload = i;
		call_rcu(&o->head, flood_cb);
		fc.queued++;
		if (!(i & 1023))
			cond_resched();
	}
	rcu_barrier();
	fc.invoked_at_barrier = __atomic_load_n(&flood_invoked, __ATOMIC_ACQUIRE);
	finish();
	return 0;
}

struct barrier_case {
	struct rcu_head heads[64];
	int invoked;
	int at_barrier;
	int second;
};
barrier_case bc;

void barrier_cb(struct rcu_head *)
{
	__atomic_fetch_add(&bc.invoked, 1, __ATOMIC_RELAXED);
}

int barrier_fn(void *)
{
	/* With no callbacks anywhere the count drops from 2 to 0 at once. */
	rcu_barrier();
	for (auto &h : bc.heads)
		call_rcu(&h, barrier_cb);
	rcu_barrier();
	bc.at_barrier = __atomic_load_n(&bc.invoked, __ATOMIC_ACQUIRE);
	rcu_barrier();
	bc.second = __atomic_load_n(&bc.invoked, __ATOMIC_ACQUIRE);
	finish();
	return 0;
}

/* ---- expedited against normal ---- */

struct exp_case {
	u64 normal_ns;
	u64 expedited_ns;
	unsigned long exp_before, exp_after;
};
exp_case ec;

int exp_fn(void *)
{
	constexpr int kRounds = 5;
	u64 t0 = ktime_get_ns();
	for (int i = 0; i < kRounds; i++)
		wait_rcu_gp(call_rcu);
	u64 t1 = ktime_get_ns();
	ec.exp_before = rcu_exp_batches_completed();
	for (int i = 0; i < kRounds; i++)
		synchronize_rcu_expedited();
	u64 t2 = ktime_get_ns();
	ec.exp_after = rcu_exp_batches_completed();
	ec.normal_ns = (t1 - t0) / kRounds;
	ec.expedited_ns = (t2 - t1) / kRounds;
	finish();
	return 0;
}

/* ---- sleepable RCU ---- */

struct srcu_case {
	struct srcu_struct ss;
	int reader_inside;
	int reader_left;
	int sync_returned_inside;
	int cb_invoked;
	struct rcu_head head;
};
srcu_case sc;

int srcu_reader_fn(void *)
{
	int idx = srcu_read_lock(&sc.ss);
	__atomic_store_n(&sc.reader_inside, 1, __ATOMIC_RELEASE);
	/* Sleeps inside its section: only this domain waits for it. */
	schedule_timeout_uninterruptible(20);
	__atomic_store_n(&sc.reader_inside, 0, __ATOMIC_RELEASE);
	srcu_read_unlock(&sc.ss, idx);
	__atomic_store_n(&sc.reader_left, 1, __ATOMIC_RELEASE);
	finish();
	return 0;
}

void srcu_cb(struct rcu_head *)
{
	__atomic_store_n(&sc.cb_invoked, 1, __ATOMIC_RELEASE);
}

int srcu_updater_fn(void *)
{
	while (!__atomic_load_n(&sc.reader_inside, __ATOMIC_ACQUIRE))
		schedule_timeout_uninterruptible(1);
	/* An ordinary grace period of RCU does not wait for the sleeper. */
	wait_rcu_gp(call_rcu);
	synchronize_srcu(&sc.ss);
	if (!__atomic_load_n(&sc.reader_left, __ATOMIC_ACQUIRE))
		sc.sync_returned_inside = 1;
	call_srcu(&sc.ss, &sc.head, srcu_cb);
	srcu_barrier(&sc.ss);
	finish();
	return 0;
}

/* ---- Tasks RCU ---- */

struct tasks_case {
	struct rcu_head head;
	int invoked;
};
tasks_case tc;

void tasks_cb(struct rcu_head *)
{
	__atomic_store_n(&tc.invoked, 1, __ATOMIC_RELEASE);
}

int tasks_fn(void *)
{
	call_rcu_tasks_rude(&tc.head, tasks_cb);
	rcu_barrier_tasks_rude();
	finish();
	return 0;
}

/* ---- stall ---- */

struct stall_case {
	struct rcu_head head;
	int invoked;
	unsigned long gp_was_running;
	unsigned long spun_jiffies;
};
stall_case stc;

void stall_cb(struct rcu_head *)
{
	__atomic_store_n(&stc.invoked, 1, __ATOMIC_RELEASE);
}

int stall_fn(void *)
{
	/* A grace period begins; then a reader hogs the CPU inside its
	 * section for longer than the stall timeout, so the grace period
	 * cannot end (on one CPU, its thread cannot even run). */
	call_rcu(&stc.head, stall_cb);
	/* Let the grace-period thread start a grace period and go to sleep
	 * waiting for quiescent states; then this thread runs again. */
	for (int i = 0; i < 100000 && !(rcu_get_gp_seq() & 3); i++) {
		start_poll_synchronize_rcu();
		schedule();
	}
	stc.gp_was_running = rcu_get_gp_seq() & 3;
	rcu_read_lock();
	unsigned long start = jiffies;
	u64 end = local_clock() + 4500 * NSEC_PER_MSEC;
	while (local_clock() < end)
		cpu_relax();
	stc.spun_jiffies = jiffies - start;
	rcu_read_unlock();
	rcu_barrier();
	pr_info("rcu stall case: the grace period ended after the reader left\n");
	finish();
	return 0;
}

} // namespace

KTEST(rcu, synchronize_waits_for_readers)
{
	KT_EXPECT(ktest_run_in_thread(reader_fn, nullptr));
	KT_EXPECT_EQ(gc.seen_inside, 0);
	KT_EXPECT_EQ(gc.poll_before, false);
	KT_EXPECT_EQ(gc.reader_left, 1);
	KT_EXPECT_EQ(__atomic_load_n(&gc.invoked, __ATOMIC_ACQUIRE), 1);
	KT_EXPECT_EQ(gc.poll_after, true);
}

KTEST(rcu, call_rcu_flood)
{
	KT_EXPECT(ktest_run_in_thread(flood_fn, nullptr));
	KT_EXPECT_EQ(fc.failed_alloc, 0);
	KT_EXPECT_EQ(fc.queued, kFlood);
	KT_EXPECT_EQ(fc.invoked_at_barrier, kFlood);
}

KTEST(rcu, barrier_waits_for_all)
{
	KT_EXPECT(ktest_run_in_thread(barrier_fn, nullptr));
	KT_EXPECT_EQ(bc.at_barrier, 64);
	KT_EXPECT_EQ(bc.second, 64);
}

KTEST(rcu, expedited_faster_than_normal)
{
	KT_EXPECT(ktest_run_in_thread(exp_fn, nullptr));
	ktest_printf("ktest:     normal %llu ns, expedited %llu ns per grace period (%u CPUs)\n",
		     (unsigned long long)ec.normal_ns, (unsigned long long)ec.expedited_ns, num_online_cpus());
	KT_EXPECT(ec.expedited_ns < ec.normal_ns);
	/* With more than one CPU online expedited grace periods really run. */
	if (num_online_cpus() > 1)
		KT_EXPECT_EQ(ec.exp_after - ec.exp_before, 5UL * 4);
}

KTEST(srcu, reader_sleeps_inside)
{
	KT_EXPECT_EQ(init_srcu_struct(&sc.ss), 0);
	__atomic_store_n(&done_count, 0, __ATOMIC_RELEASE);
	struct task_struct *r = kthread_run(srcu_reader_fn, nullptr, "srcu_reader");
	struct task_struct *u = kthread_run(srcu_updater_fn, nullptr, "srcu_updater");
	KT_EXPECT(!IS_ERR(r) && !IS_ERR(u));
	wait_done(2);
	KT_EXPECT_EQ(sc.sync_returned_inside, 0);
	KT_EXPECT_EQ(sc.reader_left, 1);
	KT_EXPECT_EQ(__atomic_load_n(&sc.cb_invoked, __ATOMIC_ACQUIRE), 1);
	KT_EXPECT_EQ(srcu_readers_active(&sc.ss), false);
	cleanup_srcu_struct(&sc.ss);
	KT_EXPECT(sc.ss.sda == nullptr);
}

namespace {
struct urgent_case {
	int yielded;
	int cleared;
	unsigned long waited;
};
urgent_case uc;

/* A thread that loops over cond_resched in the kernel: once RCU wants an
 * urgent quiescent state from its CPU, the next tick asks for a
 * reschedule, and the loop's preemption point must take it. */
int urgent_fn(void *)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	unsigned long start = jiffies;
	smp_store_release(&rdp->urgent_qs_wanted, true);
	while (time_before(jiffies, start + HZ)) {
		if (cond_resched()) {
			uc.yielded = 1;
			break;
		}
		cpu_relax();
	}
	uc.waited = jiffies - start;
	uc.cleared = !READ_ONCE(rdp->urgent_qs_wanted);
	return 0;
}
} // namespace

KTEST(rcu, urgent_request_reaches_a_cond_resched_loop)
{
	uc = {};
	KT_EXPECT(ktest_run_in_thread(urgent_fn, nullptr));
	KT_EXPECT_EQ(uc.yielded, 1);
	KT_EXPECT_EQ(uc.cleared, 1);
	KT_EXPECT(uc.waited < (unsigned long)HZ);
}

KTEST(rcu, tasks_rude_completes)
{
	KT_EXPECT(ktest_run_in_thread(tasks_fn, nullptr));
	KT_EXPECT_EQ(__atomic_load_n(&tc.invoked, __ATOMIC_ACQUIRE), 1);
}

KTEST(rcu, stall_report_and_recovery)
{
	if (!ktest_cmdline_has("ktest.rcu_stall"))
		KT_SKIP("needs ktest.rcu_stall");
	KT_EXPECT(ktest_run_in_thread(stall_fn, nullptr));
	KT_EXPECT(stc.gp_was_running);
	KT_EXPECT(stc.spun_jiffies > 900);
	KT_EXPECT_EQ(__atomic_load_n(&stc.invoked, __ATOMIC_ACQUIRE), 1);
}
