/* Notifier chains: priority-ordered lists of callbacks that a subsystem
 * calls to tell others about an event (panic, reboot, a CPU going away...).
 * Atomic chains run their callbacks in atomic context and are read under
 * RCU; blocking chains may sleep and are read under a reader-writer
 * semaphore; SRCU chains may sleep and are read under sleepable RCU; raw
 * chains leave all locking to the caller. */
#pragma once

#include <vemar/types.h>
#include <vemar/spinlock.h>
#include <vemar/atomic.h>
#include <vemar/rwsem.h>
#include <vemar/mutex.h>
#include <vemar/srcu.h>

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

struct atomic_chain {
	spinlock_t lock;
	struct notifier_block *head;
};

struct blocking_chain {
	struct rw_semaphore rwsem;
	struct notifier_block *head;
};

struct raw_chain {
	struct notifier_block *head;
};

/* Callbacks may sleep; calls read under the chain's sleepable-RCU domain,
 * so calling is cheap and unregistration waits for running calls. */
struct srcu_chain {
	struct mutex mutex;
	struct srcu_struct srcu;
	struct notifier_block *head;
};

#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_chain name = { __SPIN_LOCK_UNLOCKED(name.lock), nullptr }
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_chain name = { __RWSEM_INITIALIZER((name).rwsem), nullptr }
#define RAW_NOTIFIER_HEAD(name) struct raw_chain name = { nullptr }

static inline void ATOMIC_INIT_NOTIFIER_HEAD(struct atomic_chain *nh)
{
	spin_lock_init(&nh->lock);
	nh->head = nullptr;
}

static inline void BLOCKING_INIT_NOTIFIER_HEAD(struct blocking_chain *nh)
{
	__init_rwsem(&nh->rwsem, "&(nh)->rwsem", nullptr);
	nh->head = nullptr;
}

static inline void RAW_INIT_NOTIFIER_HEAD(struct raw_chain *nh)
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
int atomic_notifier_chain_register(struct atomic_chain *nh, struct notifier_block *nb);
int atomic_notifier_chain_unregister(struct atomic_chain *nh, struct notifier_block *nb);
int atomic_notifier_call_chain(struct atomic_chain *nh, unsigned long val, void *v);

int blocking_notifier_chain_register(struct blocking_chain *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_chain *nh, struct notifier_block *nb);
int blocking_notifier_call_chain(struct blocking_chain *nh, unsigned long val, void *v);
int blocking_notifier_call_chain_robust(struct blocking_chain *nh, unsigned long val_up,
					unsigned long val_down, void *v);

int raw_notifier_chain_register(struct raw_chain *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_chain *nh, struct notifier_block *nb);
int raw_notifier_call_chain(struct raw_chain *nh, unsigned long val, void *v);
int raw_notifier_call_chain_robust(struct raw_chain *nh, unsigned long val_up,
				   unsigned long val_down, void *v);

int srcu_notifier_chain_register(struct srcu_chain *nh, struct notifier_block *nb);
int srcu_notifier_chain_unregister(struct srcu_chain *nh, struct notifier_block *nb);
int srcu_notifier_call_chain(struct srcu_chain *nh, unsigned long val, void *v);
void srcu_init_notifier_head(struct srcu_chain *nh);

int register_die_notifier(struct notifier_block *nb);
int unregister_die_notifier(struct notifier_block *nb);
int notify_die(int val, const char *str, struct pt_regs *regs, long err, int trap, int sig);

/* Whether start-up is still single-threaded (system state "booting"):
 * blocking and SRCU chains skip their lock then. */
bool notifier_system_booting(void);
__END_DECLS
