/* The log dumpers' list: registration, and the walk at panic, oops,
 * emergency and shutdown time.  Kept apart from the readers, so that the
 * emergency restart reaches only this list. */
#include "readers.h"
#include <vemar/kmsg_dump.h>
#include <vemar/spinlock.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>
#include <vemar/errno.h>

namespace {
LIST_HEAD(dump_list);
DEFINE_SPINLOCK(dump_list_lock);
} // namespace

/* "printk.always_kmsg_dump" (its parameter is in printk_readers.cpp). */
bool always_kmsg_dump;

const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason)
{
	switch (reason) {
	case KMSG_DUMP_PANIC:
		return "Panic";
	case KMSG_DUMP_OOPS:
		return "Oops";
	case KMSG_DUMP_EMERG:
		return "Emergency";
	case KMSG_DUMP_SHUTDOWN:
		return "Shutdown";
	default:
		return "Unknown";
	}
}

int kmsg_dump_register(struct log_dumper *dumper)
{
	if (!dumper->dump)
		return -EINVAL;
	unsigned long flags;
	int err = -EBUSY;
	spin_lock_irqsave(&dump_list_lock, flags);
	if (!dumper->registered) {
		dumper->registered = true;
		list_add_tail_rcu(&dumper->list, &dump_list);
		err = 0;
	}
	spin_unlock_irqrestore(&dump_list_lock, flags);
	return err;
}

int kmsg_dump_unregister(struct log_dumper *dumper)
{
	unsigned long flags;
	int err = -EINVAL;
	spin_lock_irqsave(&dump_list_lock, flags);
	if (dumper->registered) {
		dumper->registered = false;
		list_del_rcu(&dumper->list);
		err = 0;
	}
	spin_unlock_irqrestore(&dump_list_lock, flags);
	synchronize_rcu();
	return err;
}

void kmsg_dump(enum kmsg_dump_reason reason)
{
	struct log_dumper *dumper;
	rcu_read_lock();
	list_for_each_entry_rcu(dumper, &dump_list, list) {
		u32 max_reason = dumper->max_reason;
		if (max_reason == KMSG_DUMP_UNDEF)
			max_reason = always_kmsg_dump ? KMSG_DUMP_MAX : KMSG_DUMP_OOPS;
		if ((u32)reason > max_reason)
			continue;
		dumper->dump(dumper, reason);
	}
	rcu_read_unlock();
}

