/* Spinlocks.  spin_lock_irqsave and friends also mask local interrupts; the
 * scoped guards release on every path out of a block.  The lock word itself
 * is the architecture's (asm/spinlock.h); the queued slow path belongs to the
 * locking code and replaces the simple one here when it lands. */
#pragma once

#include <vemar/types.h>
#include <asm/spinlock.h>
#include <asm/irqflags.h>

typedef struct spinlock {
	arch_spinlock_t raw_lock;
} spinlock_t;
typedef spinlock_t raw_spinlock_t;

#define __SPIN_LOCK_UNLOCKED(name) { __ARCH_SPIN_LOCK_UNLOCKED }
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __SPIN_LOCK_UNLOCKED(x)

static inline void spin_lock_init(spinlock_t *lock) { lock->raw_lock = (arch_spinlock_t)__ARCH_SPIN_LOCK_UNLOCKED; }
static inline void spin_lock(spinlock_t *lock) { arch_spin_lock(&lock->raw_lock); }
static inline bool spin_trylock(spinlock_t *lock) { return arch_spin_trylock(&lock->raw_lock); }
static inline void spin_unlock(spinlock_t *lock) { arch_spin_unlock(&lock->raw_lock); }
static inline bool spin_is_locked(spinlock_t *lock) { return arch_spin_is_locked(&lock->raw_lock); }
static inline void spin_lock_irq(spinlock_t *lock)
{
	local_irq_disable();
	spin_lock(lock);
}
static inline void spin_unlock_irq(spinlock_t *lock)
{
	spin_unlock(lock);
	local_irq_enable();
}
#define spin_lock_irqsave(lock, flags)    \
	do {                              \
		(flags) = local_irq_save(); \
		spin_lock(lock);          \
	} while (0)
static inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	spin_unlock(lock);
	local_irq_restore(flags);
}
#define raw_spin_lock_init spin_lock_init
#define raw_spin_lock spin_lock
#define raw_spin_unlock spin_unlock
#define raw_spin_trylock spin_trylock
#define raw_spin_lock_irqsave spin_lock_irqsave
#define raw_spin_unlock_irqrestore spin_unlock_irqrestore
#define raw_spin_lock_irq spin_lock_irq
#define raw_spin_unlock_irq spin_unlock_irq
#define assert_spin_locked(lock) ((void)0)
#define lockdep_assert_held(lock) ((void)0)

#ifdef __cplusplus
class scoped_spinlock {
public:
	explicit scoped_spinlock(spinlock_t *l) : lock_(l) { spin_lock(lock_); }
	~scoped_spinlock() { spin_unlock(lock_); }
	scoped_spinlock(const scoped_spinlock &) = delete;
	scoped_spinlock &operator=(const scoped_spinlock &) = delete;
private:
	spinlock_t *lock_;
};

class scoped_spinlock_irqsave {
public:
	explicit scoped_spinlock_irqsave(spinlock_t *l) : lock_(l) { spin_lock_irqsave(lock_, flags_); }
	~scoped_spinlock_irqsave() { spin_unlock_irqrestore(lock_, flags_); }
	scoped_spinlock_irqsave(const scoped_spinlock_irqsave &) = delete;
	scoped_spinlock_irqsave &operator=(const scoped_spinlock_irqsave &) = delete;
private:
	spinlock_t *lock_;
	unsigned long flags_ = 0;
};
#endif
