/* Wound/wait mutexes on the machine: two threads take the same two ww
 * mutexes in opposite orders, giving the CPU away between the two, under
 * each of the two classes.  Neither deadlocks: the loser of each conflict
 * gets -35, releases what it holds and starts again with its context, so
 * every round completes.  The first round is held until both threads
 * hold their first mutex, so that a back-off is certain. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/ww_mutex.h>

namespace {

DEFINE_WW_CLASS(test_wound_wait_class);
DEFINE_WD_CLASS(test_wait_die_class);

struct ww_case {
	struct ww_class *cls;
	struct ww_mutex m[2];
	int rounds;
	long shared;
	int backoffs;
	int arrived;
	int finished;
};
ww_case wc;

struct ww_thread {
	ww_case *c;
	int first;
	bool met;
};
ww_thread threads[2];

int ww_fn(void *arg)
{
	auto *t = (ww_thread *)arg;
	ww_case *c = t->c;
	struct ww_mutex *a = &c->m[t->first], *b = &c->m[1 - t->first];
	for (int i = 0; i < c->rounds; i++) {
		struct acquire_context ctx;
		ww_acquire_init(&ctx, c->cls);
		for (;;) {
			if (ww_mutex_lock(a, &ctx) == -35) {
				c->backoffs++;
				yield();
				continue;
			}
			/* The first time, wait until both hold their first
			 * mutex: the conflict is then certain. */
			if (!t->met) {
				t->met = true;
				__atomic_fetch_add(&c->arrived, 1, __ATOMIC_RELEASE);
				while (__atomic_load_n(&c->arrived, __ATOMIC_ACQUIRE) < 2)
					yield();
			}
			yield();
			if (ww_mutex_lock(b, &ctx) == -35) {
				ww_mutex_unlock(a);
				c->backoffs++;
				yield();
				continue;
			}
			break;
		}
		c->shared++;
		ww_mutex_unlock(b);
		ww_mutex_unlock(a);
		ww_acquire_fini(&ctx);
	}
	__atomic_fetch_add(&c->finished, 1, __ATOMIC_RELEASE);
	return 0;
}

void wait_for(int *counter, int n)
{
	while (__atomic_load_n(counter, __ATOMIC_ACQUIRE) < n)
		schedule();
	for (int i = 0; i < 4; i++)
		schedule();
}

} // namespace

KTEST(ww_mutex, opposite_orders_complete)
{
	struct ww_class *classes[] = { &test_wound_wait_class, &test_wait_die_class };
	for (struct ww_class *cls : classes) {
		wc.cls = cls;
		ww_mutex_init(&wc.m[0], cls);
		ww_mutex_init(&wc.m[1], cls);
		wc.rounds = 2000;
		wc.shared = 0;
		wc.backoffs = 0;
		wc.arrived = 0;
		wc.finished = 0;
		threads[0] = { &wc, 0, false };
		threads[1] = { &wc, 1, false };
		/* Both exist before either runs: the boot task, which makes
		 * them, only runs again when neither is runnable. */
		struct task_struct *ta = kthread_create(ww_fn, &threads[0], "ww-a");
		struct task_struct *tb = kthread_create(ww_fn, &threads[1], "ww-b");
		KT_ASSERT(ta != nullptr && tb != nullptr);
		wake_up_process(ta);
		wake_up_process(tb);
		wait_for(&wc.finished, 2);
		KT_EXPECT_EQ(wc.shared, 4000L);
		KT_EXPECT(wc.backoffs > 0);
		KT_EXPECT(!mutex_is_locked(&wc.m[0].base));
		KT_EXPECT(!mutex_is_locked(&wc.m[1].base));
		KT_EXPECT(wc.m[0].ctx == nullptr && wc.m[1].ctx == nullptr);
	}
}
