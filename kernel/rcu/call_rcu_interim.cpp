/* Deferred freeing before RCU exists: one CPU runs, nothing preempts a
 * reader, and interrupt-context readers finish before the code they
 * interrupted resumes, so every grace period has already elapsed when
 * call_rcu is made and the callback runs at once.  RCU's own call_rcu
 * replaces this (weak). */
#include <vemar/rcupdate.h>
#include <vemar/compiler.h>

__weak void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	func(head);
}

/* Every callback has run by the time call_rcu returns: nothing to wait for. */
__weak void rcu_barrier(void)
{
}
