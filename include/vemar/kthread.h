/* Kernel threads: creation through kthreadd, identity, and control from
 * outside (stop, park, bind).  Every kernel thread but processes 1 and 2
 * starts in the common entry function and runs its thread function only
 * once its creator has woken it. */
#pragma once

#include <vemar/types.h>
#include <vemar/cpumask.h>
#include <vemar/err.h>
#include <stdarg.h>

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

struct task_struct;
struct mm_struct;
struct cgroup_subsys_state;

__BEGIN_DECLS
extern struct task_struct *kthreadd_task;

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char *namefmt, ...) __printf(4, 5);
struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					     const char *namefmt, va_list args) __printf(4, 0);
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data,
					  unsigned int cpu, const char *namefmt);

void kthread_bind(struct task_struct *k, unsigned int cpu);
void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask);
void kthread_set_per_cpu(struct task_struct *k, int cpu);
bool kthread_is_per_cpu(struct task_struct *k);
void *kthread_data(struct task_struct *k);
void *kthread_probe_data(struct task_struct *k);
void *kthread_func(struct task_struct *k);
int tsk_fork_get_node(struct task_struct *tsk);

bool kthread_should_stop(void);
bool kthread_should_park(void);
bool __kthread_should_park(struct task_struct *k);
bool kthread_freezable_should_stop(bool *was_frozen);
int kthread_stop(struct task_struct *k);
int kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
void kthread_parkme(void);

void kthread_use_mm(struct mm_struct *mm);
void kthread_unuse_mm(struct mm_struct *mm);
void kthread_associate_blkcg(struct cgroup_subsys_state *css);
struct cgroup_subsys_state *kthread_blkcg(void);

void set_kthread_struct(struct task_struct *p);
void free_kthread_struct(struct task_struct *k);
int kthreadd(void *unused);
__END_DECLS

/* Creates a stopped thread on any node. */
#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, ##__VA_ARGS__)

/* Creates a thread and wakes it; evaluates to the task or an error pointer. */
#define kthread_run(threadfn, data, namefmt, ...)                                        \
	({                                                                               \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                        \
			wake_up_process(__k);                                            \
		__k;                                                                     \
	})
