/* Notifier chains.  Links are published with release stores so that
 * lock-free readers of atomic chains see either the old or the new list;
 * removal waits for a grace period before the block may be reused. */
#include <vemar/notifier.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/rcupdate.h>

#include "notifier_chain.h"

int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n)
{
	while (*nl) {
		if (unlikely(*nl == n)) {
			WARN(1, "double register detected");
			return 0;
		}
		if (n->priority > (*nl)->priority)
			break;
		nl = &(*nl)->next;
	}
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	return 0;
}

int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n)
{
	while (*nl) {
		if (*nl == n) {
			rcu_assign_pointer(*nl, n->next);
			return 0;
		}
		nl = &(*nl)->next;
	}
	return -ENOENT;
}

int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call,
			int *nr_calls)
{
	int ret = NOTIFY_DONE;
	struct notifier_block *nb = rcu_dereference_raw(*nl);
	while (nb && nr_to_call) {
		/* The callback may unregister itself. */
		struct notifier_block *next_nb = rcu_dereference_raw(nb->next);
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

/* Every block that accepted "up" is told "down" when a later one refused. */
int notifier_call_chain_robust(struct notifier_block **nl, unsigned long val_up, unsigned long val_down,
			       void *v)
{
	int nr = 0;
	int ret = notifier_call_chain(nl, val_up, v, -1, &nr);
	if (ret & NOTIFY_STOP_MASK)
		notifier_call_chain(nl, val_down, v, nr - 1, nullptr);
	return ret;
}

namespace {

ATOMIC_NOTIFIER_HEAD(die_chain);

} // namespace

int atomic_notifier_chain_register(struct atomic_chain *nh, struct notifier_block *n)
{
	scoped_spinlock_irqsave guard(&nh->lock);
	return notifier_chain_register(&nh->head, n);
}

int atomic_notifier_chain_unregister(struct atomic_chain *nh, struct notifier_block *n)
{
	int ret;
	{
		scoped_spinlock_irqsave guard(&nh->lock);
		ret = notifier_chain_unregister(&nh->head, n);
	}
	synchronize_rcu();
	return ret;
}

int atomic_notifier_call_chain(struct atomic_chain *nh, unsigned long val, void *v)
{
	rcu_read_lock();
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	rcu_read_unlock();
	return ret;
}

int raw_notifier_chain_register(struct raw_chain *nh, struct notifier_block *n)
{
	return notifier_chain_register(&nh->head, n);
}

int raw_notifier_chain_unregister(struct raw_chain *nh, struct notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

int raw_notifier_call_chain(struct raw_chain *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

int raw_notifier_call_chain_robust(struct raw_chain *nh, unsigned long val_up,
				   unsigned long val_down, void *v)
{
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

int register_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&die_chain, nb);
}

int unregister_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}

int notify_die(int val, const char *str, struct pt_regs *regs, long err, int trap, int sig)
{
	struct die_event_args args = { regs, str, err, trap, sig };
	return atomic_notifier_call_chain(&die_chain, (unsigned long)val, &args);
}
