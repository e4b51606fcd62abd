/* Message rate limiting: at most burst messages per interval (in jiffies);
 * the callers suppressed in an interval are counted and reported when the
 * next interval begins. */
#pragma once

#include <vemar/types.h>
#include <vemar/spinlock.h>

#define DEFAULT_RATELIMIT_INTERVAL 1500 /* 5 s at the 300 Hz tick */
#define DEFAULT_RATELIMIT_BURST 10
#define RATELIMIT_MSG_ON_RELEASE (1UL << 0)

struct ratelimit_state {
	raw_spinlock_t lock;
	int interval;
	int burst;
	int printed;
	int missed;
	unsigned long begin;
	unsigned long flags;
};

#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) \
	{ .lock = __SPIN_LOCK_UNLOCKED(name.lock), .interval = (interval_init), .burst = (burst_init) }
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

static inline void ratelimit_state_init(struct ratelimit_state *rs, int interval, int burst)
{
	*rs = (struct ratelimit_state){};
	raw_spin_lock_init(&rs->lock);
	rs->interval = interval;
	rs->burst = burst;
}

__BEGIN_DECLS
int ___ratelimit(struct ratelimit_state *rs, const char *func);
__END_DECLS

#define __ratelimit(state) ___ratelimit((state), __func__)
