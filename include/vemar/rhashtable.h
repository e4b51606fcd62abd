/* The resizable hash table of intrusive entries.  Lookups run under RCU
 * without locks; writers lock single buckets (bit 0 of the bucket word); a
 * deferred worker grows, shrinks and rehashes by moving entries one at a
 * time into a future table while lookups and removals try both tables.
 * The fast paths below are inlined with the caller's parameters as
 * constants; the slow paths live in lib/rhashtable.cpp.  An rhltable keeps
 * entries with equal keys on a list hanging from one chain position. */
#pragma once

#include <vemar/types.h>
#include <vemar/kernel.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/string.h>
#include <vemar/rcupdate.h>
#include <vemar/rhashtable-types.h>

#define RHT_ELASTICITY 16U
#define RHT_CACHELINE 64

struct bucket_table {
	unsigned int size;
	unsigned int nest;
	u32 hash_rnd;
	struct list_head walkers;
	struct rcu_head rcu;
	struct bucket_table *future_tbl;
	/* Puts the buckets on the first cache line after the header of a
	 * cache-line aligned allocation. */
	unsigned long cacheline_pad;
	struct rhash_lock_head *buckets[];
};
static_assert(__builtin_offsetof(struct bucket_table, buckets) == RHT_CACHELINE);

/* ---- Bob Jenkins' lookup3 hash ---- */

#define JHASH_INITVAL 0xdeadbeefU

static inline u32 __jhash_rol32(u32 w, unsigned int s) { return (w << s) | (w >> (32 - s)); }
#define __jhash_mix(a, b, c)                                   \
	do {                                                   \
		a -= c; a ^= __jhash_rol32(c, 4);  c += b;     \
		b -= a; b ^= __jhash_rol32(a, 6);  a += c;     \
		c -= b; c ^= __jhash_rol32(b, 8);  b += a;     \
		a -= c; a ^= __jhash_rol32(c, 16); c += b;     \
		b -= a; b ^= __jhash_rol32(a, 19); a += c;     \
		c -= b; c ^= __jhash_rol32(b, 4);  b += a;     \
	} while (0)
#define __jhash_final(a, b, c)                                  \
	do {                                                    \
		c ^= b; c -= __jhash_rol32(b, 14);              \
		a ^= c; a -= __jhash_rol32(c, 11);              \
		b ^= a; b -= __jhash_rol32(a, 25);              \
		c ^= b; c -= __jhash_rol32(b, 16);              \
		a ^= c; a -= __jhash_rol32(c, 4);               \
		b ^= a; b -= __jhash_rol32(a, 14);              \
		c ^= b; c -= __jhash_rol32(b, 24);              \
	} while (0)

static inline u32 __jhash_le32(const u8 *k) { return k[0] | (u32)k[1] << 8 | (u32)k[2] << 16 | (u32)k[3] << 24; }

/* The hash of length bytes at key. */
static inline u32 jhash(const void *key, u32 length, u32 initval)
{
	const u8 *k = (const u8 *)key;
	u32 a, b, c;
	a = b = c = JHASH_INITVAL + length + initval;
	while (length > 12) {
		a += __jhash_le32(k);
		b += __jhash_le32(k + 4);
		c += __jhash_le32(k + 8);
		__jhash_mix(a, b, c);
		length -= 12;
		k += 12;
	}
	switch (length) {
	case 12: c += (u32)k[11] << 24; [[fallthrough]];
	case 11: c += (u32)k[10] << 16; [[fallthrough]];
	case 10: c += (u32)k[9] << 8; [[fallthrough]];
	case 9: c += k[8]; [[fallthrough]];
	case 8: b += (u32)k[7] << 24; [[fallthrough]];
	case 7: b += (u32)k[6] << 16; [[fallthrough]];
	case 6: b += (u32)k[5] << 8; [[fallthrough]];
	case 5: b += k[4]; [[fallthrough]];
	case 4: a += (u32)k[3] << 24; [[fallthrough]];
	case 3: a += (u32)k[2] << 16; [[fallthrough]];
	case 2: a += (u32)k[1] << 8; [[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	default:
		break;
	}
	return c;
}

/* The hash of length 32-bit words at key. */
static inline u32 rhashtable_jhash2(const void *key, u32 length, u32 initval)
{
	const u32 *k = (const u32 *)key;
	u32 a, b, c;
	a = b = c = JHASH_INITVAL + (length << 2) + initval;
	while (length > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		__jhash_mix(a, b, c);
		length -= 3;
		k += 3;
	}
	switch (length) {
	case 3: c += k[2]; [[fallthrough]];
	case 2: b += k[1]; [[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	default:
		break;
	}
	return c;
}

/* ---- out-of-line parts ---- */

__BEGIN_DECLS
int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params);
int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params);
void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj);
struct rhash_lock_head **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head **rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
						   unsigned int hash);
void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter);
void rhashtable_walk_exit(struct rhashtable_iter *iter);
int rhashtable_walk_start_check(struct rhashtable_iter *iter);
void *rhashtable_walk_next(struct rhashtable_iter *iter);
void *rhashtable_walk_peek(struct rhashtable_iter *iter);
void rhashtable_walk_stop(struct rhashtable_iter *iter);
void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg);
void rhashtable_destroy(struct rhashtable *ht);
__END_DECLS

static inline void rhashtable_walk_start(struct rhashtable_iter *iter) { (void)rhashtable_walk_start_check(iter); }
static inline void rhltable_walk_enter(struct rhltable *hlt, struct rhashtable_iter *iter)
{
	rhashtable_walk_enter(&hlt->ht, iter);
}
static inline void rhltable_free_and_destroy(struct rhltable *hlt, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	rhashtable_free_and_destroy(&hlt->ht, free_fn, arg);
}
static inline void rhltable_destroy(struct rhltable *hlt) { rhashtable_destroy(&hlt->ht); }

/* ---- buckets, markers and locks ---- */

/* A chain ends in its own bucket's address with bit 0 set, so a reader
 * that followed a moved entry into another chain can tell. */
static inline struct rhash_head *rht_nulls_marker(const void *bkt)
{
	return (struct rhash_head *)((unsigned long)bkt | 1UL);
}
static inline bool rht_is_a_nulls(const struct rhash_head *ptr) { return (unsigned long)ptr & 1UL; }

static inline unsigned int rht_bucket_index(const struct bucket_table *tbl, u32 hash) { return hash & (tbl->size - 1); }

static inline struct rhash_lock_head **rht_bucket(const struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested(tbl, hash)
				   : const_cast<struct rhash_lock_head **>(&tbl->buckets[hash]);
}
static inline struct rhash_lock_head **rht_bucket_var(struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? __rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}
static inline struct rhash_lock_head **rht_bucket_insert(struct rhashtable *ht, struct bucket_table *tbl,
							  unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested_insert(ht, tbl, hash) : &tbl->buckets[hash];
}

static inline unsigned long *rht_word(struct rhash_lock_head **bkt) { return (unsigned long *)bkt; }

/* First entry of a chain (or its marker), read under RCU. */
static inline struct rhash_head *rht_ptr_rcu(struct rhash_lock_head **bkt)
{
	unsigned long w = __atomic_load_n(rht_word(bkt), __ATOMIC_ACQUIRE) & ~1UL;
	return w ? (struct rhash_head *)w : rht_nulls_marker(bkt);
}
#define rht_ptr(bkt, tbl, hash) rht_ptr_rcu(bkt)
static inline struct rhash_head *rht_next(const struct rhash_head *he)
{
	return __atomic_load_n(&const_cast<struct rhash_head *>(he)->next, __ATOMIC_ACQUIRE);
}

static inline void rht_lock(struct bucket_table *tbl, struct rhash_lock_head **bkt)
{
	(void)tbl;
	while (__atomic_fetch_or(rht_word(bkt), 1UL, __ATOMIC_ACQUIRE) & 1UL) {
		while (__atomic_load_n(rht_word(bkt), __ATOMIC_RELAXED) & 1UL)
			barrier();
	}
}
static inline void rht_unlock(struct bucket_table *tbl, struct rhash_lock_head **bkt)
{
	(void)tbl;
	__atomic_fetch_and(rht_word(bkt), ~1UL, __ATOMIC_RELEASE);
}
/* Publish a new chain head and release the lock in one store. */
static inline void rht_assign_unlock(struct bucket_table *tbl, struct rhash_lock_head **bkt, struct rhash_head *obj)
{
	(void)tbl;
	unsigned long w = rht_is_a_nulls(obj) ? 0UL : (unsigned long)obj;
	__atomic_store_n(rht_word(bkt), w, __ATOMIC_RELEASE);
}
/* Publish a new chain head and keep the lock. */
static inline void rht_assign_locked(struct rhash_lock_head **bkt, struct rhash_head *obj)
{
	unsigned long w = rht_is_a_nulls(obj) ? 0UL : (unsigned long)obj;
	__atomic_store_n(rht_word(bkt), w | 1UL, __ATOMIC_RELEASE);
}

/* ---- hashing and comparing ---- */

static inline void *rht_obj(const struct rhashtable *ht, const struct rhash_head *he)
{
	return (char *)he - ht->p.head_offset;
}

static __always_inline u32 rht_key_get_hash(const struct rhashtable *ht, const void *key,
					     const struct rhashtable_params params, u32 seed)
{
	if (!params.key_len)
		return ht->p.hashfn(key, ht->key_len, seed);
	if (params.hashfn)
		return params.hashfn(key, params.key_len, seed);
	if (params.key_len % sizeof(u32))
		return jhash(key, params.key_len, seed);
	return rhashtable_jhash2(key, params.key_len / sizeof(u32), seed);
}
static __always_inline unsigned int rht_key_hashfn(const struct rhashtable *ht, const struct bucket_table *tbl,
						   const void *key, const struct rhashtable_params params)
{
	return rht_bucket_index(tbl, rht_key_get_hash(ht, key, params, tbl->hash_rnd));
}
static __always_inline unsigned int rht_head_hashfn(const struct rhashtable *ht, const struct bucket_table *tbl,
						    const struct rhash_head *he, const struct rhashtable_params params)
{
	const char *ptr = (const char *)rht_obj(ht, he);
	if (params.obj_hashfn)
		return rht_bucket_index(tbl, params.obj_hashfn(ptr, params.key_len ? params.key_len : ht->p.key_len,
							       tbl->hash_rnd));
	return rht_key_hashfn(ht, tbl, ptr + params.key_offset, params);
}
/* 0 when the object has the key. */
static __always_inline int rht_compare(struct rhashtable_compare_arg *arg, const void *obj,
				       const struct rhashtable_params params)
{
	if (params.obj_cmpfn)
		return params.obj_cmpfn(arg, obj);
	return memcmp((const char *)obj + arg->ht->p.key_offset, arg->key, arg->ht->p.key_len);
}

static inline bool rht_grow_above_75(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return atomic_read(&ht->nelems) > (int)(tbl->size / 4 * 3) && (!ht->p.max_size || tbl->size < ht->p.max_size);
}
static inline bool rht_shrink_below_30(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return atomic_read(&ht->nelems) < (int)(tbl->size * 3 / 10) && tbl->size > ht->p.min_size;
}
static inline bool rht_grow_above_100(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return atomic_read(&ht->nelems) > (int)tbl->size && (!ht->p.max_size || tbl->size < ht->p.max_size);
}
static inline bool rht_grow_above_max(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	(void)tbl;
	return (unsigned int)atomic_read(&ht->nelems) >= ht->max_elems;
}

static inline void rht_schedule_worker(struct rhashtable *ht) { queue_work(system_wq, &ht->run_work); }

/* ---- lookup ---- */

static __always_inline struct rhash_head *__rhashtable_lookup(struct rhashtable *ht, const void *key,
							      const struct rhashtable_params params)
{
	struct rhashtable_compare_arg arg = { .ht = ht, .key = key };
	struct bucket_table *tbl = rcu_dereference(ht->tbl);
	struct rhash_head *he;

	do {
		unsigned int hash = rht_key_hashfn(ht, tbl, key, params);
		struct rhash_lock_head **bkt = rht_bucket(tbl, hash);
		do {
			for (he = rht_ptr_rcu(bkt); !rht_is_a_nulls(he); he = rht_next(he)) {
				if (rht_compare(&arg, rht_obj(ht, he), params))
					continue;
				return he;
			}
			/* Ended in another chain: an entry moved under us. */
		} while (he != rht_nulls_marker(bkt));
		smp_rmb();
		tbl = rcu_dereference(tbl->future_tbl);
	} while (tbl);
	return nullptr;
}

/* Caller holds the RCU read lock. */
static __always_inline void *rhashtable_lookup(struct rhashtable *ht, const void *key,
					       const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(ht, key, params);
	return he ? rht_obj(ht, he) : nullptr;
}
static __always_inline void *rhashtable_lookup_fast(struct rhashtable *ht, const void *key,
						    const struct rhashtable_params params)
{
	rcu_read_lock();
	void *obj = rhashtable_lookup(ht, key, params);
	rcu_read_unlock();
	return obj;
}
static __always_inline struct rhlist_head *rhltable_lookup(struct rhltable *hlt, const void *key,
							   const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(&hlt->ht, key, params);
	return he ? container_of(he, struct rhlist_head, rhead) : nullptr;
}

/* ---- insertion ---- */

/* Returns null on success, the existing object when key is given and
 * present (list mode: links in front of it instead), or an error. */
static __always_inline void *__rhashtable_insert_fast(struct rhashtable *ht, const void *key,
						      struct rhash_head *obj,
						      const struct rhashtable_params params, bool rhlist)
{
	struct rhashtable_compare_arg arg = { .ht = ht, .key = key };
	struct rhash_head **pprev = nullptr;
	struct rhash_head *head;
	void *data;
	int elasticity = RHT_ELASTICITY;
	bool grow = false;

	rcu_read_lock();
	struct bucket_table *tbl = rcu_dereference(ht->tbl);
	unsigned int hash = rht_head_hashfn(ht, tbl, obj, params);
	struct rhash_lock_head **bkt = rht_bucket_insert(ht, tbl, hash);
	if (!bkt) {
		rcu_read_unlock();
		return ERR_PTR(-ENOMEM);
	}
	rht_lock(tbl, bkt);
	if (unlikely(rcu_access_pointer(tbl->future_tbl)))
		goto slow_path;

	for (head = rht_ptr(bkt, tbl, hash); !rht_is_a_nulls(head); head = head->next) {
		elasticity--;
		if (!key || rht_compare(&arg, rht_obj(ht, head), params)) {
			pprev = &head->next;
			continue;
		}
		data = rht_obj(ht, head);
		if (!rhlist) {
			rht_unlock(tbl, bkt);
			rcu_read_unlock();
			return data;
		}
		/* Same key: the new entry heads the key's list in its place. */
		struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);
		struct rhlist_head *plist = container_of(head, struct rhlist_head, rhead);
		list->next = plist;
		obj->next = head->next;
		if (pprev) {
			rcu_assign_pointer(*pprev, obj);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, obj);
		}
		atomic_inc(&ht->nelems);
		rcu_read_unlock();
		return nullptr;
	}
	if (elasticity <= 0)
		goto slow_path;
	if (unlikely(rht_grow_above_max(ht, tbl))) {
		rht_unlock(tbl, bkt);
		rcu_read_unlock();
		return ERR_PTR(-E2BIG);
	}
	if (unlikely(rht_grow_above_100(ht, tbl)))
		goto slow_path;

	obj->next = rht_ptr(bkt, tbl, hash);
	if (rhlist)
		container_of(obj, struct rhlist_head, rhead)->next = nullptr;
	atomic_inc(&ht->nelems);
	rht_assign_unlock(tbl, bkt, obj);
	grow = rht_grow_above_75(ht, tbl);
	rcu_read_unlock();
	if (grow)
		rht_schedule_worker(ht);
	return nullptr;

slow_path:
	rht_unlock(tbl, bkt);
	rcu_read_unlock();
	return rhashtable_insert_slow(ht, key, obj);
}

/* Insert without a duplicate check: 0 or an error. */
static __always_inline int rhashtable_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
						  const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, nullptr, obj, params, false);
	return IS_ERR(ret) ? (int)PTR_ERR(ret) : 0;
}
/* Insert unless the object's key is present: 0, -EEXIST or an error. */
static __always_inline int rhashtable_lookup_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
							 const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj) + ht->p.key_offset;
	void *ret = __rhashtable_insert_fast(ht, key, obj, params, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret ? -EEXIST : 0;
}
/* Insert unless key is present; the existing object, null, or an error. */
static __always_inline void *rhashtable_lookup_get_insert_key(struct rhashtable *ht, const void *key,
							      struct rhash_head *obj,
							      const struct rhashtable_params params)
{
	return __rhashtable_insert_fast(ht, key, obj, params, false);
}
static __always_inline int rhashtable_lookup_insert_key(struct rhashtable *ht, const void *key,
							struct rhash_head *obj,
							const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, key, obj, params, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret ? -EEXIST : 0;
}
static __always_inline void *rhashtable_lookup_get_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
							       const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj) + ht->p.key_offset;
	return __rhashtable_insert_fast(ht, key, obj, params, false);
}
static __always_inline int rhltable_insert_key(struct rhltable *hlt, const void *key, struct rhlist_head *list,
					       const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(&hlt->ht, key, &list->rhead, params, true);
	return IS_ERR(ret) ? (int)PTR_ERR(ret) : 0;
}
static __always_inline int rhltable_insert(struct rhltable *hlt, struct rhlist_head *list,
					   const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(&hlt->ht, &list->rhead) + hlt->ht.p.key_offset;
	return rhltable_insert_key(hlt, key, list, params);
}

/* ---- removal ---- */

/* 0 when removed, -ENOENT when obj is not in this table. */
static __always_inline int __rhashtable_remove_fast_one(struct rhashtable *ht, struct bucket_table *tbl,
							struct rhash_head *obj,
							const struct rhashtable_params params, bool rhlist)
{
	struct rhash_head **pprev = nullptr;
	int err = -ENOENT;
	unsigned int hash = rht_head_hashfn(ht, tbl, obj, params);
	struct rhash_lock_head **bkt = rht_bucket_var(tbl, hash);
	if (!bkt)
		return -ENOENT;

	rht_lock(tbl, bkt);
	for (struct rhash_head *he = rht_ptr(bkt, tbl, hash); !rht_is_a_nulls(he); he = he->next) {
		if (he != obj) {
			if (!rhlist) {
				pprev = &he->next;
				continue;
			}
			/* Not on the chain: maybe further down this key's list. */
			struct rhlist_head *list = container_of(he, struct rhlist_head, rhead);
			struct rhlist_head **lpprev = &list->next;
			for (list = list->next; list && &list->rhead != obj; list = list->next)
				lpprev = &list->next;
			if (!list) {
				pprev = &he->next;
				continue;
			}
			rcu_assign_pointer(*lpprev, list->next);
			rht_unlock(tbl, bkt);
			err = 0;
			goto removed;
		}
		struct rhash_head *next = he->next;
		if (rhlist) {
			/* The next member of the key's list takes the chain position. */
			struct rhlist_head *list = container_of(he, struct rhlist_head, rhead)->next;
			if (list) {
				list->rhead.next = next;
				next = &list->rhead;
			}
		}
		if (pprev) {
			rcu_assign_pointer(*pprev, next);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, next);
		}
		err = 0;
		goto removed;
	}
	rht_unlock(tbl, bkt);
	return err;

removed:
	atomic_dec(&ht->nelems);
	if (params.automatic_shrinking && rht_shrink_below_30(ht, tbl))
		rht_schedule_worker(ht);
	return 0;
}

static __always_inline int __rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
						    const struct rhashtable_params params, bool rhlist)
{
	int err;
	rcu_read_lock();
	/* An entry not yet moved by a rehash is in an older table. */
	struct bucket_table *tbl = rcu_dereference(ht->tbl);
	while ((err = __rhashtable_remove_fast_one(ht, tbl, obj, params, rhlist)) &&
	       (tbl = rcu_dereference(tbl->future_tbl)))
		;
	rcu_read_unlock();
	return err;
}
static __always_inline int rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
						  const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(ht, obj, params, false);
}
static __always_inline int rhltable_remove(struct rhltable *hlt, struct rhlist_head *list,
					   const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(&hlt->ht, &list->rhead, params, true);
}

/* ---- replacement ---- */

static __always_inline int __rhashtable_replace_fast(struct rhashtable *ht, struct bucket_table *tbl,
						     struct rhash_head *obj_old, struct rhash_head *obj_new,
						     const struct rhashtable_params params)
{
	unsigned int hash = rht_head_hashfn(ht, tbl, obj_old, params);
	if (hash != rht_head_hashfn(ht, tbl, obj_new, params))
		return -EINVAL;
	struct rhash_lock_head **bkt = rht_bucket_var(tbl, hash);
	if (!bkt)
		return -ENOENT;
	struct rhash_head **pprev = nullptr;
	rht_lock(tbl, bkt);
	for (struct rhash_head *he = rht_ptr(bkt, tbl, hash); !rht_is_a_nulls(he); he = he->next) {
		if (he != obj_old) {
			pprev = &he->next;
			continue;
		}
		obj_new->next = obj_old->next;
		if (pprev) {
			rcu_assign_pointer(*pprev, obj_new);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, obj_new);
		}
		return 0;
	}
	rht_unlock(tbl, bkt);
	return -ENOENT;
}

/* Swap obj_old for obj_new (same key) in place: 0, -ENOENT or -EINVAL. */
static __always_inline int rhashtable_replace_fast(struct rhashtable *ht, struct rhash_head *obj_old,
						   struct rhash_head *obj_new, const struct rhashtable_params params)
{
	int err;
	rcu_read_lock();
	struct bucket_table *tbl = rcu_dereference(ht->tbl);
	while ((err = __rhashtable_replace_fast(ht, tbl, obj_old, obj_new, params)) &&
	       (tbl = rcu_dereference(tbl->future_tbl)))
		;
	rcu_read_unlock();
	return err;
}
