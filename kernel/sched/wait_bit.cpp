/* Bit waits and variable waits: sleepers on one bit of a word, or on any
 * change of a variable, share one table of 256 wait queues hashed by the
 * word's address (and the bit), so no object carries a queue of its own.
 * Unrelated waiters can share a queue: every entry tests its key before it
 * lets itself be woken. */
#include <vemar/wait.h>
#include <vemar/sched.h>
#include <vemar/bitops.h>
#include <vemar/jiffies.h>
#include <vemar/init.h>

namespace {

constexpr unsigned int WAIT_TABLE_BITS = 8;
constexpr unsigned int WAIT_TABLE_SIZE = 1U << WAIT_TABLE_BITS;
constexpr u64 GOLDEN_RATIO_64 = 0x61C8864680B583EBULL;

struct waitqueue_head bit_wait_table[WAIT_TABLE_SIZE];

constexpr unsigned int hash_64(u64 v)
{
	return (unsigned int)((v * GOLDEN_RATIO_64) >> (64 - WAIT_TABLE_BITS));
}

inline bool key_matches(const struct bit_key *mine, const struct bit_key *woken)
{
	return mine->flags == woken->flags && mine->bit_nr == woken->bit_nr;
}

inline bool bit_is_set(const struct bit_key *key)
{
	return test_bit((unsigned long)key->bit_nr, (const volatile unsigned long *)key->flags);
}

void init_bit_entry(struct bit_wait_entry *e, void *word, int bit)
{
	e->key.flags = word;
	e->key.bit_nr = bit;
	e->key.timeout = 0;
	e->wq_entry.flags = 0;
	e->wq_entry.private_ = current;
	e->wq_entry.func = wake_bit_function;
	INIT_LIST_HEAD(&e->wq_entry.entry);
}

/* Sleeping after an action, then the signal test every action ends with. */
inline int after_sleep(int mode)
{
	return sleep_signal_pending((unsigned)mode, current) ? -4 : 0;
}

} // namespace

void __init wait_bit_init(void)
{
	for (auto &head : bit_wait_table)
		__init_waitqueue_head(&head, "bit_wait_table + i", nullptr);
}

struct waitqueue_head *bit_waitqueue(void *word, int bit)
{
	u64 v = ((u64)(uintptr_t)word << 6) | (u64)(s64)bit;
	return &bit_wait_table[hash_64(v)];
}

struct waitqueue_head *__var_waitqueue(void *p)
{
	return &bit_wait_table[hash_64((u64)(uintptr_t)p)];
}

int wake_bit_function(struct wait_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	auto *key = (struct bit_key *)arg;
	auto *e = container_of(wq_entry, struct bit_wait_entry, wq_entry);
	if (!key_matches(&e->key, key) || bit_is_set(key))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

int var_wake_function(struct wait_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	auto *key = (struct bit_key *)arg;
	auto *e = container_of(wq_entry, struct bit_wait_entry, wq_entry);
	if (!key_matches(&e->key, key))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

void __wake_up_bit(struct waitqueue_head *wq_head, void *word, int bit)
{
	struct bit_key key = {word, bit, 0};
	/* Unlocked: the caller's full barrier orders its change of the bit
	 * before this read, and a sleeper queues itself before it tests. */
	if (!list_empty(&wq_head->head))
		__wake_up(wq_head, TASK_NORMAL, 1, &key);
}

void wake_up_bit(void *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}

void wake_up_var(void *var)
{
	__wake_up_bit(__var_waitqueue(var), var, -1);
}

void init_wait_var_entry(struct bit_wait_entry *wbq_entry, void *var, int flags)
{
	__builtin_memset(wbq_entry, 0, sizeof(*wbq_entry));
	wbq_entry->key.flags = var;
	wbq_entry->key.bit_nr = -1;
	wbq_entry->wq_entry.flags = (unsigned int)flags;
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

__sched int __wait_on_bit(struct waitqueue_head *wq_head, struct bit_wait_entry *wbq_entry, wait_bit_action_f *action,
		  unsigned int mode)
{
	int ret = 0;
	do {
		prepare_to_wait(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (bit_is_set(&wbq_entry->key))
			ret = action(&wbq_entry->key, (int)mode);
	} while (bit_is_set(&wbq_entry->key) && !ret);
	finish_wait(wq_head, &wbq_entry->wq_entry);
	return ret;
}

__sched int __wait_on_bit_lock(struct waitqueue_head *wq_head, struct bit_wait_entry *wbq_entry,
		       wait_bit_action_f *action, unsigned int mode)
{
	for (;;) {
		int ret = 0;
		prepare_to_wait_exclusive(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (bit_is_set(&wbq_entry->key)) {
			ret = action(&wbq_entry->key, (int)mode);
			if (ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
		}
		if (!test_and_set_bit((unsigned long)wbq_entry->key.bit_nr,
				      (volatile unsigned long *)wbq_entry->key.flags)) {
			if (!ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
			return 0;
		}
		if (ret)
			return ret;
	}
}

__sched int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct bit_wait_entry e;
	init_bit_entry(&e, word, bit);
	return __wait_on_bit(bit_waitqueue(word, bit), &e, action, mode);
}

__sched int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
				    unsigned long timeout)
{
	struct bit_wait_entry e;
	init_bit_entry(&e, word, bit);
	e.key.timeout = jiffies + timeout;
	return __wait_on_bit(bit_waitqueue(word, bit), &e, action, mode);
}

__sched int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct bit_wait_entry e;
	init_bit_entry(&e, word, bit);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &e, action, mode);
}

__sched int bit_wait(struct bit_key *, int mode)
{
	schedule();
	return after_sleep(mode);
}

__sched int bit_wait_io(struct bit_key *, int mode)
{
	io_schedule();
	return after_sleep(mode);
}

__sched int bit_wait_timeout(struct bit_key *key, int mode)
{
	unsigned long now = READ_ONCE(jiffies);
	if (time_after_eq(now, key->timeout))
		return -11;
	schedule_timeout((long)(key->timeout - now));
	return after_sleep(mode);
}

__sched int bit_wait_io_timeout(struct bit_key *key, int mode)
{
	unsigned long now = READ_ONCE(jiffies);
	if (time_after_eq(now, key->timeout))
		return -11;
	io_schedule_timeout((long)(key->timeout - now));
	return after_sleep(mode);
}
