/* Run-once sites: the first caller runs the work under once_lock; the
 * site's key is then switched off from the system workqueue, because the
 * switch may not happen in the (possibly atomic) context of the caller. */
#include <vemar/once.h>
#include <vemar/bug.h>
#include <vemar/kernel.h>
#include <vemar/list.h>
#include <vemar/mutex.h>
#include <vemar/slab.h>
#include <vemar/spinlock.h>
#include <vemar/workqueue.h>

namespace {

DEFINE_SPINLOCK(once_lock);
DEFINE_MUTEX(once_mutex);

struct once_work {
	struct work_struct work;
	struct once_key *key;
	struct module *module;
};

void once_deferred(struct work_struct *w)
{
	struct once_work *work = container_of(w, struct once_work, work);
	BUG_ON(!once_key_enabled(work->key));
	__atomic_store_n(&work->key->enabled, false, __ATOMIC_RELEASE);
	kfree(work);
}

/* Without the record the key simply stays on: the done flag still stops
 * the work from running again. */
void once_disable_jump(struct once_key *key, struct module *mod)
{
	struct once_work *w = (struct once_work *)kmalloc(sizeof(*w), GFP_ATOMIC);
	if (!w)
		return;
	INIT_WORK(&w->work, once_deferred);
	w->key = key;
	w->module = mod;
	queue_work(system_wq, &w->work);
}

} // namespace

extern "C" {

bool __do_once_start(bool *done, unsigned long *flags)
{
	spin_lock_irqsave(&once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&once_lock, *flags);
		return false;
	}
	return true;
}

void __do_once_done(bool *done, struct once_key *once_key, unsigned long *flags, struct module *mod)
{
	*done = true;
	spin_unlock_irqrestore(&once_lock, *flags);
	once_disable_jump(once_key, mod);
}

bool __do_once_slow_start(bool *done)
{
	mutex_lock(&once_mutex);
	if (*done) {
		mutex_unlock(&once_mutex);
		return false;
	}
	return true;
}

void __do_once_slow_done(bool *done, struct once_key *once_key, struct module *mod)
{
	*done = true;
	mutex_unlock(&once_mutex);
	once_disable_jump(once_key, mod);
}

} // extern "C"
