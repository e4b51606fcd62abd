/* Blocking notifier chains: callbacks may sleep; calls read the chain
 * under the reader-writer semaphore, registration takes it for writing
 * once start-up has more than one thread. */
#include <vemar/notifier.h>
#include <vemar/rwsem.h>
#include <vemar/rcupdate.h>
#include <vemar/init.h>
#include "notifier_chain.h"

/* Until rest_init has started the first threads only the boot CPU runs
 * and nothing can race a chain. */
bool notifier_system_booting(void)
{
	return READ_ONCE(system_state) == SYSTEM_BOOTING;
}

int blocking_notifier_chain_register(struct blocking_chain *nh, struct notifier_block *n)
{
	if (notifier_system_booting())
		return notifier_chain_register(&nh->head, n);
	down_write(&nh->rwsem);
	int ret = notifier_chain_register(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

int blocking_notifier_chain_unregister(struct blocking_chain *nh, struct notifier_block *n)
{
	if (notifier_system_booting())
		return notifier_chain_unregister(&nh->head, n);
	down_write(&nh->rwsem);
	int ret = notifier_chain_unregister(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain(struct blocking_chain *nh, unsigned long val, void *v)
{
	/* An empty chain costs no lock. */
	if (!rcu_access_pointer(nh->head))
		return NOTIFY_DONE;
	down_read(&nh->rwsem);
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	up_read(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain_robust(struct blocking_chain *nh, unsigned long val_up,
					unsigned long val_down, void *v)
{
	if (!rcu_access_pointer(nh->head))
		return NOTIFY_DONE;
	down_read(&nh->rwsem);
	int ret = notifier_call_chain_robust(&nh->head, val_up, val_down, v);
	up_read(&nh->rwsem);
	return ret;
}

