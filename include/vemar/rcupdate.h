/* Read-copy update: readers run without locks between rcu_read_lock and
 * rcu_read_unlock; writers publish with rcu_assign_pointer and free what
 * readers may still see only after a grace period (call_rcu,
 * synchronize_rcu, kfree_rcu). */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>

typedef void (*rcu_callback_t)(struct rcu_head *head);

__BEGIN_DECLS
void __rcu_read_lock(void);
void __rcu_read_unlock(void);
void call_rcu(struct rcu_head *head, rcu_callback_t func);
void synchronize_rcu(void);
void rcu_barrier(void);
void kvfree_call_rcu(struct rcu_head *head, void *ptr);
bool rcu_read_lock_held(void);
__END_DECLS

static inline void rcu_read_lock(void) { __rcu_read_lock(); }
static inline void rcu_read_unlock(void) { __rcu_read_unlock(); }

#define rcu_dereference(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_dereference_raw(p) rcu_dereference(p)
#define rcu_dereference_check(p, c) rcu_dereference(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_access_pointer(p) READ_ONCE(p)
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) WRITE_ONCE(p, v)
#define __rcu

/* Frees the enclosing object of an rcu_head after a grace period. */
#define kfree_rcu(ptr, rhf) kvfree_call_rcu(&(ptr)->rhf, (void *)(ptr))
