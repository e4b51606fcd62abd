/* rcu_sync: the state machine that moves readers of a subsystem to their
 * slow path before a writer proceeds, and back to the fast path one grace
 * period after the last writer has left.  The wait queue's lock guards the
 * state and the writer count; readers read the state without it. */
#include <vemar/rcu_sync.h>
#include <vemar/spinlock.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/sched.h>

namespace {

void rcu_sync_func(struct rcu_head *rhp);

void rcu_sync_call(struct rcu_sync *rsp)
{
	call_rcu(&rsp->cb_head, rcu_sync_func);
}

/* One grace period after a state change. */
void rcu_sync_func(struct rcu_head *rhp)
{
	struct rcu_sync *rsp = container_of(rhp, struct rcu_sync, cb_head);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == SYNC_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == SYNC_PASSED);

	unsigned long flags;
	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	if (rsp->gp_count) {
		/* A writer came: readers stay on the slow path. */
		WRITE_ONCE(rsp->gp_state, SYNC_PASSED);
		__wake_up_locked(&rsp->gp_wait, TASK_NORMAL, 0);
	} else if (rsp->gp_state == SYNC_REPLAY) {
		/* A writer came and went while the exit grace period ran: one
		 * more grace period before readers may return. */
		WRITE_ONCE(rsp->gp_state, SYNC_EXIT);
		rcu_sync_call(rsp);
	} else {
		WRITE_ONCE(rsp->gp_state, SYNC_IDLE);
	}
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
}

} // namespace

void rcu_sync_init(struct rcu_sync *rsp)
{
	memset(rsp, 0, sizeof(*rsp));
	init_waitqueue_head(&rsp->gp_wait);
}

void rcu_sync_enter_start(struct rcu_sync *rsp)
{
	rsp->gp_count++;
	rsp->gp_state = SYNC_PASSED;
}

void rcu_sync_enter(struct rcu_sync *rsp)
{
	int gp_state;
	spin_lock_irq(&rsp->gp_wait.lock);
	gp_state = rsp->gp_state;
	if (gp_state == SYNC_IDLE) {
		WRITE_ONCE(rsp->gp_state, SYNC_ENTER);
		WARN_ON_ONCE(rsp->gp_count);
	}
	rsp->gp_count++;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (gp_state == SYNC_IDLE) {
		/* The first writer waits for the readers itself; the callback
		 * moves the state to SYNC_PASSED. */
		synchronize_rcu();
		rcu_sync_func(&rsp->cb_head);
		return;
	}
	wait_event(rsp->gp_wait, READ_ONCE(rsp->gp_state) >= SYNC_PASSED);
}

void rcu_sync_exit(struct rcu_sync *rsp)
{
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == SYNC_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_count) == 0);
	spin_lock_irq(&rsp->gp_wait.lock);
	if (!--rsp->gp_count) {
		if (rsp->gp_state == SYNC_PASSED) {
			WRITE_ONCE(rsp->gp_state, SYNC_EXIT);
			rcu_sync_call(rsp);
		} else if (rsp->gp_state == SYNC_EXIT) {
			WRITE_ONCE(rsp->gp_state, SYNC_REPLAY);
		}
	}
	spin_unlock_irq(&rsp->gp_wait.lock);
}

void rcu_sync_dtor(struct rcu_sync *rsp)
{
	WARN_ON_ONCE(READ_ONCE(rsp->gp_count));
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == SYNC_PASSED);
	spin_lock_irq(&rsp->gp_wait.lock);
	if (rsp->gp_state == SYNC_REPLAY)
		WRITE_ONCE(rsp->gp_state, SYNC_EXIT);
	int gp_state = rsp->gp_state;
	spin_unlock_irq(&rsp->gp_wait.lock);
	if (gp_state != SYNC_IDLE) {
		rcu_barrier();
		WARN_ON_ONCE(rsp->gp_state);
	}
}
