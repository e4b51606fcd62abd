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

/* The kernel has no involuntary preemption: a read-side section only has
 * to stay away from preemption points and keep the compiler from moving
 * accesses across its ends, so the two calls are open-coded barriers.  A
 * build whose readers must do more (the host test layer's grace periods)
 * defines RCU_READERS_OUT_OF_LINE and provides __rcu_read_lock and
 * __rcu_read_unlock. */
#ifdef RCU_READERS_OUT_OF_LINE
static inline void rcu_read_lock(void) { __rcu_read_lock(); }
static inline void rcu_read_unlock(void) { __rcu_read_unlock(); }
#else
static inline void rcu_read_lock(void) { barrier(); }
static inline void rcu_read_unlock(void) { barrier(); }
#endif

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

__BEGIN_DECLS
void synchronize_rcu_expedited(void);
unsigned long get_state_synchronize_rcu(void);
unsigned long start_poll_synchronize_rcu(void);
bool poll_state_synchronize_rcu(unsigned long oldstate);
void cond_synchronize_rcu(unsigned long oldstate);
unsigned long rcu_get_gp_seq(void);
unsigned long rcu_exp_batches_completed(void);
void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq);
bool rcu_is_watching(void);
void rcu_end_inkernel_boot(void);

/* Quiescent states and extended quiescent states, from the scheduler, the
 * idle loop, the tick and exception entry. */
void rcu_note_context_switch(bool preempt);
void rcu_all_qs(void);
void rcu_softirq_qs(void);
void rcu_qs(void);
void rcu_momentary_dyntick_idle(void);
void rcu_idle_enter(void);
void rcu_idle_exit(void);
void rcu_irq_enter(void);
void rcu_irq_exit(void);
void rcu_irq_enter_irqson(void);
void rcu_irq_exit_irqson(void);
void rcu_nmi_enter(void);
void rcu_nmi_exit(void);
void rcu_sched_clock_irq(int user);
bool rcu_needs_cpu(u64 basemono, u64 *nextevt);
void rcu_cpu_stall_reset(void);
bool rcu_gp_might_be_stalled(void);
void rcu_sysrq_start(void);
void rcu_sysrq_end(void);

/* Start-up and CPU hot-plug. */
void rcu_init(void);
void srcu_init(void);
void rcu_init_tasks_generic(void);
void rcu_scheduler_starting(void);
int rcu_spawn_gp_kthread(void);
int rcu_set_runtime_mode(void);
int check_cpu_stall_init(void);
int rcutree_prepare_cpu(unsigned int cpu);
void rcu_cpu_starting(unsigned int cpu);
int rcutree_online_cpu(unsigned int cpu);
int rcutree_offline_cpu(unsigned int cpu);
int rcutree_dying_cpu(unsigned int cpu);
void rcu_report_dead(unsigned int cpu);
void rcutree_migrate_callbacks(int cpu);
int rcutree_dead_cpu(unsigned int cpu);

/* Tasks RCU. */
void call_rcu_tasks_rude(struct rcu_head *head, rcu_callback_t func);
void synchronize_rcu_tasks_rude(void);
void rcu_barrier_tasks_rude(void);
void call_rcu_tasks_trace(struct rcu_head *head, rcu_callback_t func);
void synchronize_rcu_tasks_trace(void);
void rcu_barrier_tasks_trace(void);
void show_rcu_tasks_gp_kthreads(void);
__END_DECLS

