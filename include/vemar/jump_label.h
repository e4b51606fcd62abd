/* Static keys: boolean switches tested on hot paths by a single instruction
 * (a no-op or a branch) that the kernel rewrites when the key changes.  The
 * compiler records every test site in a jump entry of the "__jump_table"
 * section; jump_label_init sorts that table by key at boot, and enabling
 * or disabling a key patches all of its sites (kernel/jump_label.cpp, the
 * instruction written by arch_jump_label_transform).
 *
 *	DEFINE_STATIC_KEY_FALSE(key);
 *	if (static_branch_unlikely(&key)) ...
 *	static_branch_enable(&key);
 */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/workqueue.h>

struct module;
struct jump_entry;
struct static_key_unit;

/* sites: address of the key's first jump entry (or, when linked, of its
 * first static_key_unit) in bits 63..2, with the two flags below. */
#define JUMP_TYPE_FALSE 0UL
#define JUMP_TYPE_TRUE 1UL   /* the key's initial value is true */
#define JUMP_TYPE_LINKED 2UL /* sites in more than one code unit */
#define JUMP_TYPE_MASK 3UL

struct static_key {
	atomic_t enable_count;
	unsigned long sites;
};
static_assert(sizeof(struct static_key) == 16);

/* One test site, 16 bytes, offsets relative to each field. */
struct jump_entry {
	s32 code;
	s32 target;
	long key; /* bit 0: branch sense, bit 1: the site lies in init text */
};
static_assert(sizeof(struct jump_entry) == 16);

/* Sites of one key in one more code unit (a module), for linked keys. */
struct static_key_unit {
	struct static_key_unit *next;
	struct jump_entry *entries;
	struct module *mod;
};

enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP,
};

/* A key whose last disable is postponed (rate limited). */
struct deferred_static_key {
	struct static_key key;
	unsigned long timeout;
	struct delayed_work work;
};

struct static_key_true {
	struct static_key key;
};
struct static_key_false {
	struct static_key key;
};

#define STATIC_KEY_INIT_TRUE { .enable_count = ATOMIC_INIT(1), .sites = JUMP_TYPE_TRUE }
#define STATIC_KEY_INIT_FALSE { .enable_count = ATOMIC_INIT(0), .sites = JUMP_TYPE_FALSE }
#define STATIC_KEY_TRUE_INIT (struct static_key_true){ .key = STATIC_KEY_INIT_TRUE }
#define STATIC_KEY_FALSE_INIT (struct static_key_false){ .key = STATIC_KEY_INIT_FALSE }

#define DEFINE_STATIC_KEY_TRUE(name) struct static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = STATIC_KEY_FALSE_INIT
#define DECLARE_STATIC_KEY_TRUE(name) extern struct static_key_true name
#define DECLARE_STATIC_KEY_FALSE(name) extern struct static_key_false name
/* A false key is all zeroes. */
#define DEFINE_STATIC_KEY_ARRAY_FALSE(name, count) struct static_key_false name[count] = {}

static inline unsigned long jump_entry_code(const struct jump_entry *e)
{
	return (unsigned long)&e->code + e->code;
}
static inline unsigned long jump_entry_target(const struct jump_entry *e)
{
	return (unsigned long)&e->target + e->target;
}
static inline struct static_key *jump_entry_key(const struct jump_entry *e)
{
	long offset = e->key & ~3L;
	return (struct static_key *)((unsigned long)&e->key + offset);
}
static inline bool jump_entry_is_branch(const struct jump_entry *e)
{
	return (unsigned long)e->key & 1UL;
}
static inline bool jump_entry_is_init(const struct jump_entry *e)
{
	return (unsigned long)e->key & 2UL;
}
static inline void jump_entry_set_init(struct jump_entry *e, bool set)
{
	if (set)
		e->key |= 2;
	else
		e->key &= ~2L;
}

static inline bool static_key_enabled_raw(struct static_key *key)
{
	return atomic_read(&key->enable_count) > 0;
}

#include <asm/jump_label.h>

__BEGIN_DECLS
extern bool static_key_initialized;

void jump_label_init(void);
void jump_label_lock(void);
void jump_label_unlock(void);
int static_key_count(struct static_key *key);
void static_key_slow_inc(struct static_key *key);
void static_key_slow_inc_cpuslocked(struct static_key *key);
void static_key_slow_dec(struct static_key *key);
void static_key_slow_dec_cpuslocked(struct static_key *key);
void static_key_enable(struct static_key *key);
void static_key_enable_cpuslocked(struct static_key *key);
void static_key_disable(struct static_key *key);
void static_key_disable_cpuslocked(struct static_key *key);
void jump_label_rate_limit(struct deferred_static_key *key, unsigned long rl);
void __static_key_slow_dec_deferred(struct static_key *key, struct delayed_work *work, unsigned long timeout);
void __static_key_deferred_flush(void *key, struct delayed_work *work);
void jump_label_update_timeout(struct work_item *work);
void jump_label_apply_nops(struct module *mod);
int jump_label_text_reserved(void *start, void *end);

/* The architecture writes one site: a no-op or a branch to the target. */
void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type);
void arch_jump_label_transform_static(struct jump_entry *entry, enum jump_label_type type);
__END_DECLS

/* Whether the key is on, for slow paths (a load, not a patched site). */
#define static_key_enabled(x) static_key_enabled_raw(&(x)->key)

/* Test sites.  `likely` lays the true path inline; `unlikely` the false
 * one.  The entry's branch bit records which of the two the site's
 * default instruction does. */
static __always_inline bool __static_branch_likely(struct static_key_true *x)
{
	return !arch_static_branch(&x->key, true);
}
static __always_inline bool __static_branch_likely(struct static_key_false *x)
{
	return !arch_static_branch_jump(&x->key, true);
}
static __always_inline bool __static_branch_unlikely(struct static_key_true *x)
{
	return arch_static_branch_jump(&x->key, false);
}
static __always_inline bool __static_branch_unlikely(struct static_key_false *x)
{
	return arch_static_branch(&x->key, false);
}
#define static_branch_likely(x) __builtin_expect(__static_branch_likely(x), 1)
#define static_branch_unlikely(x) __builtin_expect(__static_branch_unlikely(x), 0)

#define static_branch_inc(x) static_key_slow_inc(&(x)->key)
#define static_branch_dec(x) static_key_slow_dec(&(x)->key)
#define static_branch_inc_cpuslocked(x) static_key_slow_inc_cpuslocked(&(x)->key)
#define static_branch_dec_cpuslocked(x) static_key_slow_dec_cpuslocked(&(x)->key)
#define static_branch_enable(x) static_key_enable(&(x)->key)
#define static_branch_disable(x) static_key_disable(&(x)->key)
#define static_branch_enable_cpuslocked(x) static_key_enable_cpuslocked(&(x)->key)
#define static_branch_disable_cpuslocked(x) static_key_disable_cpuslocked(&(x)->key)
