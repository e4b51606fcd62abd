/* SRCU notifier chains: callbacks may sleep; calls run inside a read-side
 * section of the chain's sleepable-RCU domain, so calling is cheap and
 * unregistration waits until no call still runs the block. */
#include <vemar/notifier.h>
#include <vemar/srcu.h>
#include <vemar/bug.h>
#include "notifier_chain.h"

int srcu_notifier_chain_register(struct srcu_chain *nh, struct notifier_block *n)
{
	if (notifier_system_booting())
		return notifier_chain_register(&nh->head, n);
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_register(&nh->head, n);
	mutex_unlock(&nh->mutex);
	return ret;
}

int srcu_notifier_chain_unregister(struct srcu_chain *nh, struct notifier_block *n)
{
	if (notifier_system_booting())
		return notifier_chain_unregister(&nh->head, n);
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_unregister(&nh->head, n);
	mutex_unlock(&nh->mutex);
	synchronize_srcu(&nh->srcu);
	return ret;
}

int srcu_notifier_call_chain(struct srcu_chain *nh, unsigned long val, void *v)
{
	int idx = srcu_read_lock(&nh->srcu);
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	srcu_read_unlock(&nh->srcu, idx);
	return ret;
}

void srcu_init_notifier_head(struct srcu_chain *nh)
{
	__mutex_init(&nh->mutex, "&nh->mutex", nullptr);
	if (init_srcu_struct(&nh->srcu) < 0)
		BUG();
	nh->head = nullptr;
}

