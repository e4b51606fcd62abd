/* The message rate limiter.  A contended state suppresses its caller
 * without counting a miss: whoever holds the lock is printing already. */
#include <vemar/ratelimit.h>
#include <vemar/printk.h>

extern "C" volatile unsigned long jiffies;

extern "C" int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	int interval = READ_ONCE(rs->interval);
	int burst = READ_ONCE(rs->burst);
	unsigned long flags;
	int ret;

	if (!interval)
		return 1;

	flags = local_irq_save();
	if (!raw_spin_trylock(&rs->lock)) {
		local_irq_restore(flags);
		return 0;
	}

	unsigned long now = jiffies;
	if (!rs->begin)
		rs->begin = now;

	/* Wrap-safe: after begin + interval. */
	if ((long)(rs->begin + (unsigned long)interval - now) < 0) {
		if (rs->missed) {
			if (!(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
				printk_deferred(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
				rs->missed = 0;
			}
		}
		rs->begin = now;
		rs->printed = 0;
	}
	if (burst && burst > rs->printed) {
		rs->printed++;
		ret = 1;
	} else {
		rs->missed++;
		ret = 0;
	}
	raw_spin_unlock_irqrestore(&rs->lock, flags);
	return ret;
}
