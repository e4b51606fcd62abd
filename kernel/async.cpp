// SPDX-License-Identifier: GPL-2.0
/* Asynchronous function calls.  Each call gets the next cookie and goes on
 * its domain's list (and, for a registered domain, the global list) in
 * cookie order; it is removed only when it has finished, so every call
 * below a cookie c is done exactly when the first pending entry's cookie is
 * at least c. */
#include <vemar/async.h>
#include <vemar/workqueue.h>
#include <vemar/slab.h>
#include <vemar/spinlock.h>
#include <vemar/wait.h>
#include <vemar/sched.h>
#include <vemar/atomic.h>
#include <vemar/list.h>

ASYNC_DOMAIN(async_dfl_domain);

namespace {

constexpr async_cookie_t ASYNC_COOKIE_MAX = ~0ULL;
constexpr int MAX_WORK = 32768;

struct async_entry {
	struct list_head domain_list;
	struct list_head global_list;
	struct work_struct work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	struct async_domain *domain;
};

async_cookie_t next_cookie = 1;
LIST_HEAD(async_global_pending);
DEFINE_SPINLOCK(async_lock);
atomic_t entry_count;
DECLARE_WAIT_QUEUE_HEAD(async_done);

async_cookie_t lowest_in_progress(struct async_domain *domain)
{
	struct list_head *pending = domain ? &domain->pending : &async_global_pending;
	async_cookie_t ret = ASYNC_COOKIE_MAX;
	unsigned long flags;
	spin_lock_irqsave(&async_lock, flags);
	if (!list_empty(pending)) {
		struct async_entry *first =
			domain ? list_entry(pending->next, struct async_entry, domain_list)
			       : list_entry(pending->next, struct async_entry, global_list);
		ret = first->cookie;
	}
	spin_unlock_irqrestore(&async_lock, flags);
	return ret;
}

void async_run_entry_fn(struct work_struct *work)
{
	auto *entry = container_of(work, struct async_entry, work);
	entry->func(entry->data, entry->cookie);

	unsigned long flags;
	spin_lock_irqsave(&async_lock, flags);
	list_del_init(&entry->domain_list);
	list_del_init(&entry->global_list);
	kfree(entry);
	atomic_dec(&entry_count);
	spin_unlock_irqrestore(&async_lock, flags);
	wake_up(&async_done);
}

} // namespace

async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, struct async_domain *domain)
{
	unsigned long flags;
	auto *entry = static_cast<struct async_entry *>(kzalloc(sizeof(struct async_entry), GFP_ATOMIC));
	if (!entry || atomic_read(&entry_count) > MAX_WORK) {
		kfree(entry);
		spin_lock_irqsave(&async_lock, flags);
		async_cookie_t newcookie = next_cookie++;
		spin_unlock_irqrestore(&async_lock, flags);
		func(data, newcookie);
		return newcookie;
	}
	INIT_LIST_HEAD(&entry->domain_list);
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;

	spin_lock_irqsave(&async_lock, flags);
	async_cookie_t newcookie = entry->cookie = next_cookie++;
	list_add_tail(&entry->domain_list, &domain->pending);
	if (domain->registered)
		list_add_tail(&entry->global_list, &async_global_pending);
	atomic_inc(&entry_count);
	spin_unlock_irqrestore(&async_lock, flags);

	queue_work_node(node, system_unbound_wq, &entry->work);
	return newcookie;
}

async_cookie_t async_schedule_node(async_func_t func, void *data, int node)
{
	return async_schedule_node_domain(func, data, node, &async_dfl_domain);
}

void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain)
{
	wait_event(async_done, lowest_in_progress(domain) >= cookie);
}

void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_dfl_domain);
}

void async_synchronize_full_domain(struct async_domain *domain)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain);
}

void async_synchronize_full(void)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, nullptr);
}

bool current_is_async(void)
{
	struct work_struct *work = current_work();
	return work && work->func == async_run_entry_fn;
}
