/* Notifier chains: priority-ordered lists of callbacks that a subsystem
 * calls to tell others about an event (panic, reboot, a CPU going away...).
 * Atomic chains run their callbacks in atomic context and are read under
 * RCU; blocking chains may sleep and are read under a reader-writer lock;
 * raw chains leave all locking to the caller. */
#pragma once

#include <vemar/types.h>
#include <vemar/spinlock.h>
#include <vemar/atomic.h>

#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

struct notifier_block {
	int (*notifier_call)(struct notifier_block *nb, unsigned long action, void *data);
	struct notifier_block *next;
	int priority;
};

/* Readers share, a writer excludes; writers spin until sleeping locks
 * exist. */
struct notifier_rwsem {
	atomic_t count; /* readers, or -1 while a writer holds it */
};

struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block *head;
};

struct blocking_notifier_head {
	struct notifier_rwsem rwsem;
	struct notifier_block *head;
};

struct raw_notifier_head {
	struct notifier_block *head;
};

#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = { __SPIN_LOCK_UNLOCKED(name.lock), nullptr }
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = { { ATOMIC_INIT(0) }, nullptr }
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = { nullptr }

static inline void ATOMIC_INIT_NOTIFIER_HEAD(struct atomic_notifier_head *nh)
{
	spin_lock_init(&nh->lock);
	nh->head = nullptr;
}

static inline void BLOCKING_INIT_NOTIFIER_HEAD(struct blocking_notifier_head *nh)
{
	atomic_set(&nh->rwsem.count, 0);
	nh->head = nullptr;
}

static inline void RAW_INIT_NOTIFIER_HEAD(struct raw_notifier_head *nh)
{
	nh->head = nullptr;
}

static inline int notifier_from_errno(int err)
{
	return err ? (NOTIFY_STOP_MASK | (NOTIFY_OK - err)) : NOTIFY_OK;
}

static inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

/* Arguments of the die chain, called on faults and traps. */
struct pt_regs;
struct die_event_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

__BEGIN_DECLS
int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v);

int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up,
				   unsigned long val_down, void *v);

int register_die_notifier(struct notifier_block *nb);
int unregister_die_notifier(struct notifier_block *nb);
int notify_die(int val, const char *str, struct pt_regs *regs, long err, int trap, int sig);

/* Whether start-up is still single-threaded (system state "booting"):
 * blocking chains skip their lock then. */
bool notifier_system_booting(void);
__END_DECLS
