/* Wound/wait mutexes: mutexes of one class that a caller must take several
 * of, in no fixed order, without deadlocking.  Each multi-lock operation
 * carries an acquire context with a ticket from the class; a conflict
 * between two contexts is settled by age.  Under wait-die the younger one
 * backs off (-35, EDEADLK) when it would wait for an older one; under
 * wound-wait the older one marks the younger holder wounded, which then
 * backs off at its next wait.  After -35 the caller releases every mutex of
 * the context and starts again with the same context. */
#pragma once

#include <vemar/mutex.h>
#include <asm/current.h>

struct ww_class {
	atomic_long_t stamp;
	const char *acquire_name;
	const char *mutex_name;
	unsigned int wait_die;
};

struct acquire_context {
	struct task_struct *task;
	unsigned long stamp;
	u32 acquired;
	u16 wounded;
	u16 wait_die;
};

struct ww_mutex {
	struct mutex base;
	struct acquire_context *ctx;
};

#define __WW_CLASS_INITIALIZER(name, wd)                                        \
	{ .stamp = ATOMIC_LONG_INIT(0), .acquire_name = #name "_acquire",       \
	  .mutex_name = #name "_mutex", .wait_die = (wd) }
#define DEFINE_WW_CLASS(name) struct ww_class name = __WW_CLASS_INITIALIZER(name, 0)
#define DEFINE_WD_CLASS(name) struct ww_class name = __WW_CLASS_INITIALIZER(name, 1)

__BEGIN_DECLS
int ww_mutex_lock(struct ww_mutex *lock, struct acquire_context *ctx);
int ww_mutex_lock_interruptible(struct ww_mutex *lock, struct acquire_context *ctx);
void ww_mutex_unlock(struct ww_mutex *lock);
__END_DECLS

static inline void ww_mutex_init(struct ww_mutex *lock, struct ww_class *ww_class)
{
	__mutex_init(&lock->base, ww_class->mutex_name, nullptr);
	lock->ctx = nullptr;
}

static inline void ww_acquire_init(struct acquire_context *ctx, struct ww_class *ww_class)
{
	ctx->task = current;
	ctx->stamp = (unsigned long)__atomic_add_fetch(&ww_class->stamp.counter, 1, __ATOMIC_RELAXED);
	ctx->acquired = 0;
	ctx->wounded = 0;
	ctx->wait_die = (u16)ww_class->wait_die;
}

/* The operation is over: no mutex of the context may still be held. */
static inline void ww_acquire_fini(struct acquire_context *)
{
}
