/* rcu_sync: lets a subsystem switch its readers between a lock-free fast
 * path (state SYNC_IDLE) and a slow path while writers are active; the
 * switches back and forth each wait for one RCU grace period.  Used by the
 * per-CPU read-write semaphores. */
#pragma once

#include <vemar/types.h>
#include <vemar/wait.h>
#include <vemar/rcupdate.h>

enum rcu_sync_state { SYNC_IDLE = 0, SYNC_ENTER = 1, SYNC_PASSED = 2, SYNC_EXIT = 3, SYNC_REPLAY = 4 };

struct rcu_sync {
	int gp_state;
	int gp_count;
	struct waitqueue_head gp_wait;
	struct rcu_head cb_head;
};

__BEGIN_DECLS
void rcu_sync_init(struct rcu_sync *rsp);
void rcu_sync_enter_start(struct rcu_sync *rsp);
void rcu_sync_enter(struct rcu_sync *rsp);
void rcu_sync_exit(struct rcu_sync *rsp);
void rcu_sync_dtor(struct rcu_sync *rsp);
__END_DECLS

/* Readers take their fast path while this holds. */
static inline bool rcu_sync_is_idle(struct rcu_sync *rsp)
{
	return !READ_ONCE(rsp->gp_state);
}
