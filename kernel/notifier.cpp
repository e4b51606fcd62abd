/* Notifier chains.  Links are published with release stores so that
 * lock-free readers of atomic chains see either the old or the new list;
 * removal waits for a grace period before the block may be reused. */
#include <vemar/notifier.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/rcupdate.h>

namespace {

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

void rwsem_down_read(struct notifier_rwsem *s)
{
	int c = atomic_read(&s->count);
	for (;;) {
		if (c >= 0 && atomic_try_cmpxchg_acquire(&s->count, &c, c + 1))
			return;
		c = atomic_read(&s->count);
	}
}

void rwsem_up_read(struct notifier_rwsem *s)
{
	atomic_fetch_sub_release(1, &s->count);
}

void rwsem_down_write(struct notifier_rwsem *s)
{
	for (;;) {
		int c = 0;
		if (atomic_try_cmpxchg_acquire(&s->count, &c, -1))
			return;
	}
}

void rwsem_up_write(struct notifier_rwsem *s)
{
	atomic_set_release(&s->count, 0);
}

ATOMIC_NOTIFIER_HEAD(die_chain);

} // namespace

/* Until RCU exists start-up runs on one CPU without preemption: a read
 * section needs nothing and a grace period has always elapsed. */
__weak void __rcu_read_lock(void)
{
}

__weak void __rcu_read_unlock(void)
{
}

__weak void synchronize_rcu(void)
{
}

/* The system state belongs to start-up; until it keeps one, the system
 * counts as booting. */
__weak bool notifier_system_booting(void)
{
	return true;
}

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	scoped_spinlock_irqsave guard(&nh->lock);
	return notifier_chain_register(&nh->head, n);
}

int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	int ret;
	{
		scoped_spinlock_irqsave guard(&nh->lock);
		ret = notifier_chain_unregister(&nh->head, n);
	}
	synchronize_rcu();
	return ret;
}

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	rcu_read_lock();
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	rcu_read_unlock();
	return ret;
}

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	if (notifier_system_booting())
		return notifier_chain_register(&nh->head, n);
	rwsem_down_write(&nh->rwsem);
	int ret = notifier_chain_register(&nh->head, n);
	rwsem_up_write(&nh->rwsem);
	return ret;
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	if (notifier_system_booting())
		return notifier_chain_unregister(&nh->head, n);
	rwsem_down_write(&nh->rwsem);
	int ret = notifier_chain_unregister(&nh->head, n);
	rwsem_up_write(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	/* An empty chain costs no lock. */
	if (!rcu_access_pointer(nh->head))
		return NOTIFY_DONE;
	rwsem_down_read(&nh->rwsem);
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	rwsem_up_read(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v)
{
	if (!rcu_access_pointer(nh->head))
		return NOTIFY_DONE;
	rwsem_down_read(&nh->rwsem);
	int ret = notifier_call_chain_robust(&nh->head, val_up, val_down, v);
	rwsem_up_read(&nh->rwsem);
	return ret;
}

int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_register(&nh->head, n);
}

int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up,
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
