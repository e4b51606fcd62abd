/* Waiting for grace periods: one grace period of each distinct flavour
 * at once (wait_rcu_gp), for synchronous waits built on callbacks. */
#pragma once

#include <vemar/rcupdate.h>
#include <vemar/wait.h>

/* One grace period of each distinct flavour: a waiter is a callback record
 * and the completion its callback completes. */
struct rcu_synchronize {
	struct rcu_head head;
	struct completion completion;
};
typedef void (*call_rcu_func_t)(struct rcu_head *head, rcu_callback_t func);

__BEGIN_DECLS
void wakeme_after_rcu(struct rcu_head *head);
void __wait_rcu_gp(int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array);
__END_DECLS

#define wait_rcu_gp(...)                                                        \
	do {                                                                    \
		call_rcu_func_t __crcu_array[] = { __VA_ARGS__ };               \
		struct rcu_synchronize __rs_array[sizeof(__crcu_array) / sizeof(__crcu_array[0])]; \
		__wait_rcu_gp(sizeof(__crcu_array) / sizeof(__crcu_array[0]), __crcu_array, __rs_array); \
	} while (0)
