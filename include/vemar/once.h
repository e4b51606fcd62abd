/* Run-once initialisation: DO_ONCE(func, args...) runs func exactly once
 * system-wide (hash seeds and similar), and afterwards the site's key is
 * switched off from a work item so later calls skip the lock.  Until the
 * switch has happened, the site's done flag under once_lock stops repeats. */
#pragma once

#include <vemar/types.h>

struct module;

/* The branch key of a run-once site: enabled until the first run has
 * completed and the deferred disable has run. */
struct once_key {
	bool enabled;
};

__BEGIN_DECLS
bool __do_once_start(bool *done, unsigned long *flags);
void __do_once_done(bool *done, struct once_key *once_key, unsigned long *flags, struct module *mod);
bool __do_once_slow_start(bool *done);
void __do_once_slow_done(bool *done, struct once_key *once_key, struct module *mod);
__END_DECLS

static inline bool once_key_enabled(const struct once_key *key)
{
	return __atomic_load_n(&key->enabled, __ATOMIC_ACQUIRE);
}

#define DO_ONCE(func, ...)                                                                 \
	({                                                                                 \
		bool ___ret = false;                                                       \
		static bool __section(".data.once") ___done = false;                       \
		static struct once_key ___once_key = { true };                             \
		if (once_key_enabled(&___once_key)) {                                      \
			unsigned long ___flags;                                            \
			___ret = __do_once_start(&___done, &___flags);                     \
			if (unlikely(___ret)) {                                            \
				func(__VA_ARGS__);                                         \
				__do_once_done(&___done, &___once_key, &___flags, nullptr); \
			}                                                                  \
		}                                                                          \
		___ret;                                                                    \
	})

/* The same for work that may sleep: serialised by a mutex. */
#define DO_ONCE_SLEEPABLE(func, ...)                                                  \
	({                                                                            \
		bool ___ret = false;                                                  \
		static bool __section(".data.once") ___done = false;                  \
		static struct once_key ___once_key = { true };                        \
		if (once_key_enabled(&___once_key)) {                                 \
			___ret = __do_once_slow_start(&___done);                      \
			if (unlikely(___ret)) {                                       \
				func(__VA_ARGS__);                                    \
				__do_once_slow_done(&___done, &___once_key, nullptr); \
			}                                                             \
		}                                                                     \
		___ret;                                                               \
	})
