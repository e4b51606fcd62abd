/* Per-CPU reference counts for objects taken and released far more often
 * than they die.  While live, get and put touch only this CPU's counter;
 * killing the ref folds the per-CPU counts into one atomic count after an
 * RCU grace period, and from then on the release callback runs when that
 * count reaches zero.  Gets and puts must run where an RCU read-side
 * section is allowed; release must not sleep. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/gfp.h>
#include <vemar/percpu.h>
#include <vemar/rcupdate.h>

struct percpu_ref;
typedef void(percpu_ref_func_t)(struct percpu_ref *);

/* Mode bits in the low bits of the per-CPU counter pointer. */
#define __PERCPU_REF_ATOMIC (1UL << 0)
#define __PERCPU_REF_DEAD (1UL << 1)
#define __PERCPU_REF_ATOMIC_DEAD (__PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD)
#define __PERCPU_REF_FLAG_BITS 2

/* Initialisation flags. */
#define PERCPU_REF_INIT_ATOMIC (1U << 0)
#define PERCPU_REF_INIT_DEAD (1U << 1)
#define PERCPU_REF_ALLOW_REINIT (1U << 2)

struct percpu_ref_shared {
	atomic_long_t count;
	percpu_ref_func_t *release;
	percpu_ref_func_t *confirm_switch;
	bool force_atomic : 1;
	bool allow_reinit : 1;
	struct rcu_head rcu;
	struct percpu_ref *ref;
};

struct percpu_ref {
	unsigned long percpu_count_ptr;
	struct percpu_ref_shared *data;
};
static_assert(sizeof(struct percpu_ref) == 16);

__BEGIN_DECLS
int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp);
void percpu_ref_exit(struct percpu_ref *ref);
void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch);
void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref);
void percpu_ref_switch_to_percpu(struct percpu_ref *ref);
void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill);
void percpu_ref_resurrect(struct percpu_ref *ref);
void percpu_ref_reinit(struct percpu_ref *ref);
bool percpu_ref_is_zero(struct percpu_ref *ref);
__END_DECLS

static inline void percpu_ref_kill(struct percpu_ref *ref)
{
	percpu_ref_kill_and_confirm(ref, nullptr);
}

/* In per-CPU mode returns the counter.  The acquire pairs with the
 * release store that leaves atomic mode, so a CPU that sees per-CPU mode
 * also sees its zeroed counter. */
static inline bool __ref_is_percpu(struct percpu_ref *ref, unsigned long **percpu_countp)
{
	unsigned long ptr = __atomic_load_n(&ref->percpu_count_ptr, __ATOMIC_ACQUIRE);
	if (unlikely(ptr & __PERCPU_REF_ATOMIC_DEAD))
		return false;
	*percpu_countp = (unsigned long *)ptr;
	return true;
}

static inline void percpu_ref_get_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;
	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_add(*percpu_count, nr);
	else
		atomic_long_add_return((long)nr, &ref->data->count);
	rcu_read_unlock();
}
static inline void percpu_ref_get(struct percpu_ref *ref) { percpu_ref_get_many(ref, 1); }

static inline bool percpu_ref_tryget_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;
	bool ret;
	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_add(*percpu_count, nr);
		ret = true;
	} else {
		long c = atomic_long_read(&ref->data->count);
		do {
			if (!c) {
				ret = false;
				goto out;
			}
		} while (!atomic_long_try_cmpxchg(&ref->data->count, &c, c + (long)nr));
		ret = true;
	}
out:
	rcu_read_unlock();
	return ret;
}
static inline bool percpu_ref_tryget(struct percpu_ref *ref) { return percpu_ref_tryget_many(ref, 1); }

static inline bool percpu_ref_tryget_live(struct percpu_ref *ref)
{
	unsigned long *percpu_count;
	bool ret = false;
	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_inc(*percpu_count);
		ret = true;
	} else if (!(READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD)) {
		ret = atomic_long_inc_not_zero(&ref->data->count);
	}
	rcu_read_unlock();
	return ret;
}

static inline void percpu_ref_put_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;
	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_sub(*percpu_count, nr);
	else if (unlikely(atomic_long_sub_and_test((long)nr, &ref->data->count)))
		ref->data->release(ref);
	rcu_read_unlock();
}
static inline void percpu_ref_put(struct percpu_ref *ref) { percpu_ref_put_many(ref, 1); }

static inline bool percpu_ref_is_dying(struct percpu_ref *ref)
{
	return READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD;
}
