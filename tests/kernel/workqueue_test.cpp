/* Workqueues, per-CPU threads and hot-plug steps on the machine: the
 * "kworker/%s", "ksoftirqd/%u" and "cpuhp/%u" threads exist for every
 * online CPU, work queued on a CPU runs there, flush colours (with the
 * overflow list) release each flusher exactly when the items queued before
 * it are done, a cancel that races with another cancel and a running
 * execution waits for both, delayed items run on the timer wheel or are
 * taken back, and a dynamic online step runs in the CPU's hot-plug thread.
 *
 * The cases run on the boot task, which is the CPU's idle task and never
 * sleeps: every sleeping part runs in a kernel thread, and the boot task
 * waits by scheduling. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/string.h>
#include <vemar/wait.h>
#include <vemar/workqueue.h>
#include <vemar/cpu.h>
#include <vemar/cpuhotplug.h>
#include <vemar/percpu.h>
#include <vemar/printk.h>
#include <vemar/jiffies.h>
#include <vemar/sprintf.h>
#include "../../kernel/workqueue_internal.h"

DECLARE_PER_CPU(struct task_struct *, ksoftirqd);

namespace {

void wait_for(int *counter, int n)
{
	while (__atomic_load_n(counter, __ATOMIC_ACQUIRE) < n)
		schedule();
	for (int i = 0; i < 4; i++)
		schedule();
}

int load(int *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void store(int *p, int v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
void inc(int *p) { __atomic_fetch_add(p, 1, __ATOMIC_ACQ_REL); }

/* Lets every runnable thread run until nothing changes. */
void settle(void)
{
	for (int i = 0; i < 50; i++)
		schedule();
}

} // namespace

KTEST(workqueue, per_cpu_threads_exist)
{
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		char want[16];
		struct worker_pool *pools = wq_cpu_pools((int)cpu);
		for (int i = 0; i < 2; i++) {
			KT_ASSERT(pools[i].nr_workers >= 1);
			KT_ASSERT(!list_empty(&pools[i].workers));
			struct worker *w = container_of(pools[i].workers.next, struct worker, node);
			snprintf(want, sizeof(want), "kworker/%u:%d%s", cpu, w->id, i ? "H" : "");
			KT_EXPECT(!strcmp(w->task->comm, want));
			ktest_printf("workqueue: %s on CPU %u\n", w->task->comm, cpu);
		}
		struct task_struct *k = per_cpu(ksoftirqd, cpu);
		KT_ASSERT(k);
		snprintf(want, sizeof(want), "ksoftirqd/%u", cpu);
		KT_EXPECT(!strcmp(k->comm, want));
		KT_EXPECT(kthread_is_per_cpu(k));
		ktest_printf("workqueue: %s on CPU %u\n", k->comm, cpu);
	}
}

namespace {
struct on_cpu_item {
	struct work_item work;
	int want_cpu;
	int ran_cpu;
	int is_worker;
	int done;
};

void on_cpu_fn(struct work_item *work)
{
	auto *it = container_of(work, on_cpu_item, work);
	it->ran_cpu = (int)smp_processor_id();
	it->is_worker = (current->flags & PF_WQ_WORKER) && current_work() == work &&
			!strncmp(current->comm, "kworker/", 8);
	store(&it->done, 1);
}
} // namespace

KTEST(workqueue, work_runs_on_its_cpu)
{
	static on_cpu_item items[NR_CPUS];
	unsigned int cpu;
	int n = 0;
	for_each_online_cpu(cpu) {
		on_cpu_item *it = &items[cpu];
		INIT_WORK(&it->work, on_cpu_fn);
		it->want_cpu = (int)cpu;
		it->ran_cpu = -1;
		it->done = 0;
		/* Already pending: a second queueing changes nothing. Only the
		 * local CPU's worker is sure not to have run in between, with
		 * preemption off; another CPU's may already have taken it. */
		bool local = cpu == raw_smp_processor_id();
		if (local)
			preempt_disable();
		KT_EXPECT(queue_work_on((int)cpu, system_wq, &it->work));
		if (local) {
			KT_EXPECT(!queue_work_on((int)cpu, system_wq, &it->work));
			preempt_enable();
		}
		n++;
	}
	for_each_online_cpu(cpu) {
		wait_for(&items[cpu].done, 1);
		KT_EXPECT_EQ(items[cpu].ran_cpu, cpu);
		KT_EXPECT(items[cpu].is_worker);
	}
	ktest_printf("workqueue: work ran on its CPU on all %d online CPUs\n", n);
}

namespace {

constexpr int kFlushers = 17; /* 15 colours, then the overflow list */

struct gate_item {
	struct work_item work;
	struct completion gate;
	int done;
};

struct flush_case {
	struct workqueue *wq;
	gate_item items[kFlushers];
	int flushed[kFlushers];
	int started[kFlushers];
	int order[kFlushers];
	int next_order;
	int exited;
} fc;

void gate_fn(struct work_item *work)
{
	auto *g = container_of(work, gate_item, work);
	wait_for_completion(&g->gate);
	store(&g->done, 1);
}

int flusher_fn(void *arg)
{
	int i = (int)(long)arg;
	store(&fc.started[i], 1);
	flush_workqueue(fc.wq);
	fc.order[i] = __atomic_fetch_add(&fc.next_order, 1, __ATOMIC_ACQ_REL);
	store(&fc.flushed[i], 1);
	inc(&fc.exited);
	return 0;
}

} // namespace

KTEST(workqueue, flush_colours_and_overflow)
{
	memset(&fc, 0, sizeof(fc));
	fc.wq = alloc_workqueue("ktest_flush", 0, 0);
	KT_ASSERT(fc.wq);
	/* Item i is queued before flusher i starts: the first 15 flushers get
	 * colours 0..14 and wait for items 0..i exactly; the next ones wait on
	 * the overflow list. */
	for (int i = 0; i < kFlushers; i++) {
		INIT_WORK(&fc.items[i].work, gate_fn);
		init_completion(&fc.items[i].gate);
		KT_EXPECT(queue_work_on(0, fc.wq, &fc.items[i].work));
		struct task_struct *t = kthread_run(flusher_fn, (void *)(long)i, "kt_flush%d", i);
		KT_ASSERT(!IS_ERR(t));
		wait_for(&fc.started[i], 1);
		settle();
	}
	KT_EXPECT_EQ(fc.wq->work_color, 15);
	KT_EXPECT(!list_empty(&fc.wq->flusher_overflow));
	for (int i = 0; i < kFlushers; i++) {
		KT_EXPECT_EQ(load(&fc.flushed[i]), 0);
	}
	for (int i = 0; i < kFlushers; i++) {
		complete(&fc.items[i].gate);
		wait_for(&fc.items[i].done, 1);
		settle();
		/* Flushers past the 15 colours got the colour current when the
		 * oldest colour completed: they also wait for the items queued
		 * after them under that colour. */
		for (int j = 0; j < kFlushers; j++)
			if (load(&fc.flushed[j]) != (j < 15 ? j <= i : i == kFlushers - 1)) {
				ktest_printf("flush: item %d done, flusher %d flushed=%d\n", i, j, load(&fc.flushed[j]));
				KT_EXPECT(false);
			}
	}
	wait_for(&fc.exited, kFlushers);
	for (int i = 0; i < 15; i++)
		KT_EXPECT_EQ(fc.order[i], i);
	for (int i = 15; i < kFlushers; i++)
		KT_EXPECT(fc.order[i] >= 15);
	KT_EXPECT(list_empty(&fc.wq->flusher_overflow));
	KT_EXPECT(list_empty(&fc.wq->flusher_queue));
	destroy_workqueue(fc.wq);
}

namespace {

struct cancel_case {
	struct work_item work;
	struct completion gate;
	int runs;
	int running;
	int c1_done, c2_done, c1_started;
	bool c1_result, c2_result;
	int c2_before_c1;
} cc;

void cancel_fn(struct work_item *)
{
	store(&cc.running, 1);
	wait_for_completion(&cc.gate);
	inc(&cc.runs);
}

int canceller1(void *)
{
	store(&cc.c1_started, 1);
	cc.c1_result = cancel_work_sync(&cc.work);
	store(&cc.c1_done, 1);
	return 0;
}

int canceller2(void *)
{
	cc.c2_result = cancel_work_sync(&cc.work);
	if (!load(&cc.c1_done))
		store(&cc.c2_before_c1, 1);
	store(&cc.c2_done, 1);
	return 0;
}

} // namespace

KTEST(workqueue, cancel_races_running_item_and_other_canceller)
{
	memset(&cc, 0, sizeof(cc));
	INIT_WORK(&cc.work, cancel_fn);
	init_completion(&cc.gate);
	KT_ASSERT(queue_work(system_wq, &cc.work));
	wait_for(&cc.running, 1);
	/* Queued again while it runs: pending behind itself. */
	KT_EXPECT(queue_work(system_wq, &cc.work));
	KT_EXPECT_EQ(work_busy(&cc.work), WORK_BUSY_PENDING | WORK_BUSY_RUNNING);

	KT_ASSERT(!IS_ERR(kthread_run(canceller1, nullptr, "kt_cancel1")));
	wait_for(&cc.c1_started, 1);
	settle();
	/* The first canceller took the pending item back and waits for the
	 * running execution; the second finds the item being cancelled. */
	KT_EXPECT_EQ(load(&cc.c1_done), 0);
	KT_ASSERT(!IS_ERR(kthread_run(canceller2, nullptr, "kt_cancel2")));
	settle();
	KT_EXPECT_EQ(load(&cc.c2_done), 0);

	complete(&cc.gate);
	wait_for(&cc.c1_done, 1);
	wait_for(&cc.c2_done, 1);
	KT_EXPECT(cc.c1_result);
	KT_EXPECT(!cc.c2_result);
	KT_EXPECT_EQ(load(&cc.c2_before_c1), 0);
	/* The requeued execution never ran. */
	KT_EXPECT_EQ(load(&cc.runs), 1);
	KT_EXPECT_EQ(work_busy(&cc.work), 0);
	KT_EXPECT_EQ((unsigned long)atomic_long_read(&cc.work.data), WORK_STRUCT_NO_POOL);
}

namespace {
struct delayed_case {
	struct delayed_work a, b;
	int a_runs, b_runs;
	unsigned long queued_at, ran_at;
} dc;

void delayed_a(struct work_item *) { inc(&dc.a_runs); }
void delayed_b(struct work_item *)
{
	dc.ran_at = jiffies;
	inc(&dc.b_runs);
}
} // namespace

KTEST(workqueue, delayed_items_on_the_timer_wheel)
{
	memset(&dc, 0, sizeof(dc));
	INIT_DELAYED_WORK(&dc.a, delayed_a);
	INIT_DELAYED_WORK(&dc.b, delayed_b);
	KT_EXPECT(queue_delayed_work(system_wq, &dc.a, 3));
	/* Timer-armed counts as pending. */
	KT_EXPECT(!queue_delayed_work(system_wq, &dc.a, 3));
	KT_EXPECT(cancel_delayed_work(&dc.a));
	KT_EXPECT(!delayed_work_pending(&dc.a));

	dc.queued_at = jiffies;
	KT_EXPECT(queue_delayed_work_on(0, system_wq, &dc.b, 2));
	unsigned long end = jiffies + 300;
	while (!load(&dc.b_runs) && time_before(jiffies, end))
		schedule();
	KT_EXPECT_EQ(load(&dc.b_runs), 1);
	KT_EXPECT(time_after_eq(dc.ran_at, dc.queued_at + 2));
	/* Delay 0: queued at once, no timer. */
	KT_EXPECT(queue_delayed_work(system_wq, &dc.a, 0));
	KT_EXPECT(!timer_pending(&dc.a.timer));
	wait_for(&dc.a_runs, 1);
	settle();
	KT_EXPECT_EQ(load(&dc.a_runs), 1);
}

namespace {
struct hp_case {
	int up_runs, down_runs;
	int up_in_thread;
	int done;
	int state;
	int again;
} hc;

int hp_up(unsigned int cpu)
{
	inc(&hc.up_runs);
	char want[16];
	snprintf(want, sizeof(want), "cpuhp/%u", cpu);
	if (!strcmp(current->comm, want) && smp_processor_id() == cpu)
		inc(&hc.up_in_thread);
	return 0;
}

int hp_down(unsigned int)
{
	inc(&hc.down_runs);
	return 0;
}

int hp_fn(void *)
{
	hc.state = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "ktest:online", hp_up, hp_down);
	if (hc.state > 0) {
		cpuhp_remove_state(hc.state);
		/* The step is free again: the next request gets it. */
		hc.again = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "ktest:again", nullptr, nullptr);
		if (hc.again > 0)
			cpuhp_remove_state_nocalls(hc.again);
	}
	store(&hc.done, 1);
	return 0;
}
} // namespace

KTEST(workqueue, dynamic_online_step_runs_in_cpuhp_thread)
{
	memset(&hc, 0, sizeof(hc));
	KT_ASSERT(!IS_ERR(kthread_run(hp_fn, nullptr, "kt_cpuhp")));
	wait_for(&hc.done, 1);
	KT_EXPECT(hc.state >= CPUHP_AP_ONLINE_DYN && hc.state <= CPUHP_AP_ONLINE_DYN_END);
	KT_EXPECT_EQ(hc.again, hc.state);
	KT_EXPECT_EQ(load(&hc.up_runs), num_online_cpus());
	KT_EXPECT_EQ(load(&hc.up_in_thread), num_online_cpus());
	KT_EXPECT_EQ(load(&hc.down_runs), num_online_cpus());
}
