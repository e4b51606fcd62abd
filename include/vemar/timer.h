/* The timer wheel: low-resolution timers whose expiry is a jiffies value,
 * for time-outs that mostly never fire.  Insertion and removal are O(1) in
 * a hashed wheel of 9 levels of 64 buckets per CPU (a second wheel holds
 * deferrable timers that never wake an idle CPU); expired timers run in the
 * TIMER softirq raised from the tick. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/jiffies.h>

struct timer_list {
	struct hlist_node entry;
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
};

#define TIMER_CPUMASK 0x0003FFFFU
#define TIMER_MIGRATING 0x00040000U
#define TIMER_BASEMASK (TIMER_CPUMASK | TIMER_MIGRATING)
#define TIMER_DEFERRABLE 0x00080000U
#define TIMER_PINNED 0x00100000U
#define TIMER_IRQSAFE 0x00200000U
#define TIMER_INIT_FLAGS (TIMER_DEFERRABLE | TIMER_PINNED | TIMER_IRQSAFE)
#define TIMER_ARRAYSHIFT 22
#define TIMER_ARRAYMASK 0xFFC00000U

/* The poison of a detached timer's link. */
#define TIMER_ENTRY_STATIC ((struct hlist_node *)(0x300 + 0xdead000000000000UL))
#define TIMER_POISON_NEXT ((struct hlist_node *)(0x122 + 0xdead000000000000UL))

__BEGIN_DECLS
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key);
int mod_timer(struct timer_list *timer, unsigned long expires);
int mod_timer_pending(struct timer_list *timer, unsigned long expires);
int timer_reduce(struct timer_list *timer, unsigned long expires);
void add_timer(struct timer_list *timer);
void add_timer_on(struct timer_list *timer, int cpu);
int del_timer(struct timer_list *timer);
int try_to_del_timer_sync(struct timer_list *timer);
int del_timer_sync(struct timer_list *timer);
unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);
void update_process_times(int user_tick);
u64 get_next_timer_interrupt(unsigned long basej, u64 basem);
void timer_clear_idle(void);
void timers_update_nohz(void);
int timers_prepare_cpu(unsigned int cpu);
void init_timers(void);
__END_DECLS

#define timer_setup(timer, callback, flags) init_timer_key((timer), (callback), (flags), #timer, nullptr)

static inline int timer_pending(const struct timer_list *timer)
{
	return !hlist_unhashed_lockless(&timer->entry);
}
