/* Host layer: the update controls and deferred work of the kernel's RCU,
 * which the host build leaves out: grace periods are never expedited here,
 * and deferred work runs at once in the caller (an item that queues itself
 * again runs again after it returns).  Apart from host_rcu, so that tests
 * of code that only reads under RCU do not pull in completions. */
#include <vector>
#include <vemar/srcu.h>
#include <vemar/rcupdate_wait.h>
#include <vemar/wait.h>

int rcu_scheduler_active __attribute__((weak)) = 2;

namespace {
thread_local bool host_rcu_work_running;
thread_local std::vector<rcu_gp_item *> host_rcu_work_queue;
} // namespace

extern "C" {

__attribute__((weak)) bool rcu_gp_is_normal(void)
{
	return false;
}

__attribute__((weak)) bool rcu_gp_is_expedited(void)
{
	return false;
}

__attribute__((weak)) void wakeme_after_rcu(struct rcu_head *head)
{
	struct rcu_synchronize *rcu = container_of(head, struct rcu_synchronize, head);
	complete(&rcu->completion);
}

__attribute__((weak)) void rcu_work_init(struct rcu_gp_item *w, void (*func)(struct rcu_gp_item *w))
{
	INIT_LIST_HEAD(&w->entry);
	w->func = func;
	w->pending = 0;
}

__attribute__((weak)) bool rcu_work_queue(struct rcu_gp_item *w, unsigned long)
{
	if (w->pending)
		return false;
	w->pending = 1;
	host_rcu_work_queue.push_back(w);
	if (host_rcu_work_running)
		return true;
	host_rcu_work_running = true;
	while (!host_rcu_work_queue.empty()) {
		rcu_gp_item *item = host_rcu_work_queue.front();
		host_rcu_work_queue.erase(host_rcu_work_queue.begin());
		item->pending = 0;
		item->func(item);
	}
	host_rcu_work_running = false;
	return true;
}

__attribute__((weak)) void rcu_work_expedite(struct rcu_gp_item *)
{
}

__attribute__((weak)) void rcu_work_flush(struct rcu_gp_item *)
{
}

__attribute__((weak)) bool rcu_work_is_pending(struct rcu_gp_item *w)
{
	return w->pending;
}

__attribute__((weak)) bool rcu_work_ready(void)
{
	return true;
}

} // extern "C"
