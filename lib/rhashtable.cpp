// The resizable hash table's out-of-line half: table allocation (flat or
// nested), the insertion slow path with its emergency rehash, the deferred
// worker that grows, shrinks and moves entries, walkers and destruction.
#include <vemar/rhashtable.h>
#include <vemar/slab.h>
#include <vemar/bug.h>
#include <vemar/random.h>

namespace {

constexpr unsigned int HASH_DEFAULT_SIZE = 64;
constexpr unsigned int HASH_MIN_SIZE = 4;
constexpr unsigned int NEST_PAGE_SIZE = 4096;
constexpr unsigned int NEST_SHIFT = 9; /* 512 words per page */
constexpr unsigned int NEST_ENTRIES = 1U << NEST_SHIFT;
static_assert(NEST_ENTRIES * sizeof(void *) == NEST_PAGE_SIZE);

union nested_table {
	union nested_table *table;
	struct rhash_lock_head *bucket;
};

/* What an absent page of a nested table reads as. */
struct rhash_lock_head *rhnull;

inline void list_init(struct list_head *l) { l->next = l->prev = l; }
inline void list_link(struct list_head *n, struct list_head *head)
{
	n->next = head->next;
	n->prev = head;
	head->next->prev = n;
	head->next = n;
}
inline void list_unlink(struct list_head *n)
{
	n->prev->next = n->next;
	n->next->prev = n->prev;
	n->next = n->prev = n;
}

inline unsigned int ilog2_u32(unsigned int v) { return 31U - (unsigned int)__builtin_clz(v); }
inline unsigned int roundup_pow2(unsigned int v) { return v <= 1 ? 1 : 1U << (32 - __builtin_clz(v - 1)); }
inline unsigned int rounddown_pow2(unsigned int v) { return 1U << ilog2_u32(v); }

void bucket_table_free_rcu(struct rcu_head *head);

/* size: the number of buckets below this page. */
void nested_table_free(union nested_table *ntbl, unsigned int size)
{
	if (size > NEST_ENTRIES) {
		for (unsigned int i = 0; i < NEST_ENTRIES; i++) {
			if (ntbl[i].table)
				nested_table_free(ntbl[i].table, size >> NEST_SHIFT);
		}
	}
	kfree(ntbl);
}

void nested_bucket_table_free(const struct bucket_table *tbl)
{
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int len = 1U << tbl->nest;
	union nested_table *ntbl = (union nested_table *)tbl->buckets[0];
	for (unsigned int i = 0; i < len; i++) {
		if (ntbl[i].table)
			nested_table_free(ntbl[i].table, size);
	}
	kfree(ntbl);
}

void bucket_table_free(const struct bucket_table *tbl)
{
	if (tbl->nest)
		nested_bucket_table_free(tbl);
	kvfree(tbl);
}

void bucket_table_free_rcu(struct rcu_head *head)
{
	bucket_table_free(container_of(head, struct bucket_table, rcu));
}

/* A one-bucket header whose word points at a page of pointers to lower
 * pages; pages below the top appear on first insertion. */
struct bucket_table *nested_bucket_table_alloc(unsigned int nbuckets, gfp_t gfp)
{
	if (nbuckets < (1U << (NEST_SHIFT + 1)))
		return nullptr;
	struct bucket_table *tbl =
		(struct bucket_table *)kzalloc(sizeof(*tbl) + sizeof(tbl->buckets[0]), gfp);
	if (!tbl)
		return nullptr;
	void *top = kzalloc(NEST_PAGE_SIZE, gfp);
	if (!top) {
		kfree(tbl);
		return nullptr;
	}
	tbl->buckets[0] = (struct rhash_lock_head *)top;
	tbl->nest = (ilog2_u32(nbuckets) - 1) % NEST_SHIFT + 1;
	return tbl;
}

struct bucket_table *bucket_table_alloc(unsigned int nbuckets, gfp_t gfp)
{
	size_t size = sizeof(struct bucket_table) + (size_t)nbuckets * sizeof(struct rhash_lock_head *);
	struct bucket_table *tbl = (struct bucket_table *)kvzalloc(size, gfp);
	if (!tbl && (gfp & ~__GFP_NOFAIL) != GFP_KERNEL)
		tbl = nested_bucket_table_alloc(nbuckets, gfp);
	if (!tbl)
		return nullptr;
	tbl->size = nbuckets;
	list_init(&tbl->walkers);
	/* All ones until the table is queued for freeing. */
	tbl->rcu.func = (void (*)(struct rcu_head *))~0UL;
	tbl->future_tbl = nullptr;
	get_random_bytes(&tbl->hash_rnd, sizeof(tbl->hash_rnd));
	return tbl;
}

struct bucket_table *rhashtable_last_table(struct bucket_table *tbl)
{
	struct bucket_table *next;
	while ((next = rcu_dereference(tbl->future_tbl)))
		tbl = next;
	return tbl;
}

/* Hashing and comparing with the table's own parameters. */
unsigned int head_hash(const struct rhashtable *ht, const struct bucket_table *tbl, const struct rhash_head *he)
{
	const char *ptr = (const char *)rht_obj(ht, he);
	u32 hash = ht->p.obj_hashfn ? ht->p.obj_hashfn(ptr, ht->p.key_len, tbl->hash_rnd)
				    : ht->p.hashfn(ptr + ht->p.key_offset, ht->key_len, tbl->hash_rnd);
	return rht_bucket_index(tbl, hash);
}
int obj_compare(struct rhashtable_compare_arg *arg, const void *obj)
{
	if (arg->ht->p.obj_cmpfn)
		return arg->ht->p.obj_cmpfn(arg, obj);
	return memcmp((const char *)obj + arg->ht->p.key_offset, arg->key, arg->ht->p.key_len);
}

int rhashtable_rehash_attach(struct bucket_table *old_tbl, struct bucket_table *new_tbl)
{
	struct bucket_table *expected = nullptr;
	if (!__atomic_compare_exchange_n(&old_tbl->future_tbl, &expected, new_tbl, false, __ATOMIC_RELEASE,
					 __ATOMIC_RELAXED))
		return -EEXIST;
	return 0;
}

/* Move the last entry of an old chain to the head of its new chain.  The
 * moved entry points into the new chain before it leaves the old one, so
 * a reader standing on it ends on a foreign marker and retries. */
int rhashtable_rehash_one(struct rhashtable *ht, struct rhash_lock_head **bkt, struct bucket_table *old_tbl)
{
	struct bucket_table *new_tbl = old_tbl->future_tbl;
	struct rhash_head **pprev = nullptr;
	struct rhash_head *entry = rht_ptr_rcu(bkt), *next;

	if (rht_is_a_nulls(entry))
		return -ENOENT;
	for (;;) {
		next = entry->next;
		if (rht_is_a_nulls(next))
			break;
		pprev = &entry->next;
		entry = next;
	}
	unsigned int new_hash = head_hash(ht, new_tbl, entry);
	struct rhash_lock_head **new_bkt = rht_bucket_insert(ht, new_tbl, new_hash);
	if (!new_bkt)
		return -ENOMEM;
	rht_lock(new_tbl, new_bkt);
	struct rhash_head *head = rht_ptr_rcu(new_bkt);
	__atomic_store_n(&entry->next, head, __ATOMIC_RELEASE);
	rht_assign_unlock(new_tbl, new_bkt, entry);
	if (pprev)
		__atomic_store_n(pprev, next, __ATOMIC_RELEASE);
	else
		rht_assign_locked(bkt, next);
	return 0;
}

int rhashtable_rehash_chain(struct rhashtable *ht, struct bucket_table *old_tbl, unsigned int old_hash)
{
	struct rhash_lock_head **bkt = rht_bucket_var(old_tbl, old_hash);
	int err;
	if (!bkt)
		return 0;
	rht_lock(old_tbl, bkt);
	while (!(err = rhashtable_rehash_one(ht, bkt, old_tbl)))
		;
	if (err == -ENOENT)
		err = 0;
	rht_unlock(old_tbl, bkt);
	return err;
}

int rhashtable_rehash_table(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = ht->tbl;
	struct bucket_table *new_tbl = old_tbl->future_tbl;
	if (!new_tbl)
		return 0;
	for (unsigned int old_hash = 0; old_hash < old_tbl->size; old_hash++) {
		int err = rhashtable_rehash_chain(ht, old_tbl, old_hash);
		if (err)
			return err;
	}
	rcu_assign_pointer(ht->tbl, new_tbl);

	/* Walkers parked on the old table restart on the new one. */
	spin_lock(&ht->lock);
	for (struct list_head *l = old_tbl->walkers.next; l != &old_tbl->walkers;) {
		struct list_head *next = l->next;
		container_of(l, struct rhashtable_walker, list)->tbl = nullptr;
		l = next;
	}
	list_init(&old_tbl->walkers);
	old_tbl->rcu.func = bucket_table_free_rcu;
	spin_unlock(&ht->lock);
	call_rcu(&old_tbl->rcu, bucket_table_free_rcu);

	return rcu_dereference(new_tbl->future_tbl) ? -EAGAIN : 0;
}

int rhashtable_rehash_alloc(struct rhashtable *ht, struct bucket_table *old_tbl, unsigned int size)
{
	struct bucket_table *new_tbl = bucket_table_alloc(size, GFP_KERNEL);
	if (!new_tbl)
		return -ENOMEM;
	int err = rhashtable_rehash_attach(old_tbl, new_tbl);
	if (err)
		bucket_table_free(new_tbl);
	return err;
}

int rhashtable_shrink(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = ht->tbl;
	unsigned int nelems = (unsigned int)atomic_read(&ht->nelems);
	unsigned int size = nelems ? roundup_pow2(nelems * 3 / 2) : 0;
	if (size < ht->p.min_size)
		size = ht->p.min_size;
	if (old_tbl->size <= size)
		return 0;
	if (rcu_dereference(old_tbl->future_tbl))
		return -EEXIST;
	return rhashtable_rehash_alloc(ht, old_tbl, size);
}

void rht_deferred_worker(struct work_struct *work)
{
	struct rhashtable *ht = container_of(work, struct rhashtable, run_work);
	int err = 0;

	mutex_lock(&ht->mutex);
	struct bucket_table *tbl = rhashtable_last_table(ht->tbl);
	if (rht_grow_above_75(ht, tbl))
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size * 2);
	else if (ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl))
		err = rhashtable_shrink(ht);
	else if (tbl->nest)
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size);
	if (!err || err == -EEXIST) {
		int nerr = rhashtable_rehash_table(ht);
		if (!err || nerr)
			err = nerr;
	}
	mutex_unlock(&ht->mutex);
	if (err)
		rht_schedule_worker(ht);
}

/* Rehash from the insertion path when a chain got too long or the table
 * too full and the worker has not caught up. */
int rhashtable_insert_rehash(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *old_tbl = rcu_dereference(ht->tbl);
	unsigned int size = tbl->size;
	int err = -EBUSY;

	if (rht_grow_above_75(ht, tbl))
		size *= 2;
	else if (old_tbl != tbl)
		goto fail;

	err = -ENOMEM;
	{
		struct bucket_table *new_tbl = bucket_table_alloc(size, GFP_ATOMIC | __GFP_NOWARN);
		if (!new_tbl)
			goto fail;
		err = rhashtable_rehash_attach(tbl, new_tbl);
		if (err) {
			bucket_table_free(new_tbl);
			if (err == -EEXIST)
				err = 0;
		} else {
			rht_schedule_worker(ht);
		}
		return err;
	}
fail:
	/* Someone else attached a table: just retry. */
	if (rcu_dereference(tbl->future_tbl))
		return 0;
	if (err == -ENOMEM)
		rht_schedule_worker(ht);
	return err;
}

/* Look for key on a locked chain.  The existing object, null when list
 * mode linked obj in front of it, -EAGAIN for a chain that is too long,
 * or -ENOENT. */
void *rhashtable_lookup_one(struct rhashtable *ht, struct rhash_lock_head **bkt, struct bucket_table *tbl,
			    const void *key, struct rhash_head *obj)
{
	struct rhashtable_compare_arg arg = { .ht = ht, .key = key };
	struct rhash_head **pprev = nullptr;
	int elasticity = RHT_ELASTICITY;

	for (struct rhash_head *head = rht_ptr_rcu(bkt); !rht_is_a_nulls(head); head = head->next) {
		elasticity--;
		if (!key || obj_compare(&arg, rht_obj(ht, head))) {
			pprev = &head->next;
			continue;
		}
		if (!ht->rhlist)
			return rht_obj(ht, head);
		struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);
		list->next = container_of(head, struct rhlist_head, rhead);
		obj->next = head->next;
		if (pprev)
			rcu_assign_pointer(*pprev, obj);
		else
			rht_assign_locked(bkt, obj);
		atomic_inc(&ht->nelems);
		return nullptr;
	}
	if (elasticity <= 0)
		return ERR_PTR(-EAGAIN);
	return ERR_PTR(-ENOENT);
}

/* Link obj at the head of a locked chain when lookup_one did not find the
 * key.  Returns the future table to go on with, null when done, or an
 * error; *grow says the worker should run. */
struct bucket_table *rhashtable_insert_one(struct rhashtable *ht, struct rhash_lock_head **bkt,
					   struct bucket_table *tbl, struct rhash_head *obj, void *data,
					   bool *grow)
{
	if (!IS_ERR_OR_NULL(data))
		return (struct bucket_table *)ERR_PTR(-EEXIST);
	if (PTR_ERR(data) != -EAGAIN && PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)data;
	struct bucket_table *new_tbl = rcu_dereference(tbl->future_tbl);
	if (new_tbl)
		return new_tbl;
	if (PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)data;
	if (unlikely(rht_grow_above_max(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-E2BIG);
	if (unlikely(rht_grow_above_100(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-EAGAIN);

	obj->next = rht_ptr_rcu(bkt);
	if (ht->rhlist)
		container_of(obj, struct rhlist_head, rhead)->next = nullptr;
	atomic_inc(&ht->nelems);
	rht_assign_locked(bkt, obj);
	*grow = rht_grow_above_75(ht, tbl);
	return nullptr;
}

void *rhashtable_try_insert(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	struct bucket_table *new_tbl = rcu_dereference(ht->tbl), *tbl;
	void *data;
	bool grow = false;

	do {
		tbl = new_tbl;
		unsigned int hash = head_hash(ht, tbl, obj);
		struct rhash_lock_head **bkt;
		if (rcu_dereference(tbl->future_tbl))
			bkt = rht_bucket_var(tbl, hash);
		else
			bkt = rht_bucket_insert(ht, tbl, hash);
		if (!bkt) {
			new_tbl = rcu_dereference(tbl->future_tbl);
			data = ERR_PTR(new_tbl ? -EAGAIN : -ENOMEM);
			if (!new_tbl)
				break;
			continue;
		}
		rht_lock(tbl, bkt);
		data = rhashtable_lookup_one(ht, bkt, tbl, key, obj);
		new_tbl = rhashtable_insert_one(ht, bkt, tbl, obj, data, &grow);
		if (PTR_ERR(new_tbl) != -EEXIST)
			data = ERR_CAST(new_tbl);
		rht_unlock(tbl, bkt);
	} while (!IS_ERR_OR_NULL(new_tbl));

	if (grow)
		rht_schedule_worker(ht);
	if (PTR_ERR(data) == -EAGAIN) {
		int err = rhashtable_insert_rehash(ht, tbl);
		data = ERR_PTR(err ? err : -EAGAIN);
	}
	return data;
}

void rhashtable_free_one(struct rhashtable *ht, struct rhash_head *obj, void (*free_fn)(void *ptr, void *arg),
			 void *arg)
{
	if (!ht->rhlist) {
		free_fn(rht_obj(ht, obj), arg);
		return;
	}
	struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);
	do {
		obj = &list->rhead;
		list = list->next;
		free_fn(rht_obj(ht, obj), arg);
	} while (list);
}

void *rhashtable_walk_find_next(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhashtable *ht = iter->ht;
	const bool rhlist = ht->rhlist;

	if (!tbl)
		return nullptr;
	for (; iter->slot < tbl->size; iter->slot++) {
		unsigned int skip = iter->skip;
		for (struct rhash_head *p = rht_ptr_rcu(rht_bucket(tbl, iter->slot)); !rht_is_a_nulls(p);
		     p = rht_next(p)) {
			struct rhlist_head *list = container_of(p, struct rhlist_head, rhead);
			do {
				if (!skip) {
					iter->skip++;
					iter->p = p;
					iter->list = list;
					return rht_obj(ht, rhlist ? &list->rhead : p);
				}
				skip--;
				list = rhlist ? __atomic_load_n(&list->next, __ATOMIC_ACQUIRE) : nullptr;
			} while (list);
		}
		iter->skip = 0;
	}
	iter->p = nullptr;
	smp_rmb();
	iter->walker.tbl = rcu_dereference(tbl->future_tbl);
	if (iter->walker.tbl) {
		iter->slot = 0;
		iter->skip = 0;
		return ERR_PTR(-EAGAIN);
	}
	iter->end_of_table = true;
	return nullptr;
}

} // namespace

extern "C" {

struct rhash_lock_head **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	unsigned int remaining = ilog2_u32(tbl->size) - tbl->nest;
	union nested_table *ntbl = (union nested_table *)rcu_dereference(const_cast<struct bucket_table *>(tbl)->buckets[0]);
	ntbl = rcu_dereference(ntbl[hash & ((1U << tbl->nest) - 1)].table);
	unsigned int subhash = hash >> tbl->nest;
	while (ntbl && remaining > NEST_SHIFT) {
		ntbl = rcu_dereference(ntbl[subhash & (NEST_ENTRIES - 1)].table);
		subhash >>= NEST_SHIFT;
		remaining -= NEST_SHIFT;
	}
	if (!ntbl)
		return nullptr;
	return &ntbl[subhash & (NEST_ENTRIES - 1)].bucket;
}

struct rhash_lock_head **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	struct rhash_lock_head **bkt = __rht_bucket_nested(tbl, hash);
	return bkt ? bkt : &rhnull;
}

struct rhash_lock_head **rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
						   unsigned int hash)
{
	(void)ht;
	unsigned int remaining = ilog2_u32(tbl->size) - tbl->nest;
	union nested_table *ntbl = (union nested_table *)tbl->buckets[0];
	union nested_table **slot = &ntbl[hash & ((1U << tbl->nest) - 1)].table;
	unsigned int subhash = hash >> tbl->nest;
	for (;;) {
		ntbl = rcu_dereference(*slot);
		if (!ntbl) {
			/* Pages are shared between buckets with different
			 * locks: publish with a compare-and-exchange. */
			union nested_table *fresh = (union nested_table *)kzalloc(NEST_PAGE_SIZE, GFP_ATOMIC);
			if (!fresh)
				return nullptr;
			union nested_table *expected = nullptr;
			if (__atomic_compare_exchange_n(slot, &expected, fresh, false, __ATOMIC_RELEASE,
							__ATOMIC_ACQUIRE)) {
				ntbl = fresh;
			} else {
				kfree(fresh);
				ntbl = expected;
			}
		}
		if (remaining <= NEST_SHIFT)
			return &ntbl[subhash & (NEST_ENTRIES - 1)].bucket;
		slot = &ntbl[subhash & (NEST_ENTRIES - 1)].table;
		subhash >>= NEST_SHIFT;
		remaining -= NEST_SHIFT;
	}
}

int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params)
{
	if ((!params->key_len && !params->obj_hashfn) || (params->obj_hashfn && !params->obj_cmpfn))
		return -EINVAL;

	memset(ht, 0, sizeof(*ht));
	mutex_init(&ht->mutex);
	spin_lock_init(&ht->lock);
	memcpy(&ht->p, params, sizeof(*params));

	if (params->min_size)
		ht->p.min_size = (u16)roundup_pow2(params->min_size);
	ht->max_elems = 1U << 31;
	if (params->max_size) {
		ht->p.max_size = rounddown_pow2(params->max_size);
		if (ht->p.max_size < ht->max_elems / 2)
			ht->max_elems = ht->p.max_size * 2;
	}
	if (ht->p.min_size < HASH_MIN_SIZE)
		ht->p.min_size = HASH_MIN_SIZE;

	unsigned int size;
	if (params->nelem_hint)
		size = max(roundup_pow2(params->nelem_hint * 4U / 3U), (unsigned int)ht->p.min_size);
	else
		size = max(HASH_DEFAULT_SIZE, (unsigned int)ht->p.min_size);

	ht->key_len = ht->p.key_len;
	if (!params->hashfn) {
		ht->p.hashfn = jhash;
		if (!(ht->key_len & (sizeof(u32) - 1))) {
			ht->key_len /= sizeof(u32);
			ht->p.hashfn = rhashtable_jhash2;
		}
	}

	struct bucket_table *tbl = bucket_table_alloc(size, GFP_KERNEL);
	if (!tbl) {
		size = max((unsigned int)ht->p.min_size, HASH_MIN_SIZE);
		tbl = bucket_table_alloc(size, GFP_KERNEL | __GFP_NOFAIL);
	}
	atomic_set(&ht->nelems, 0);
	RCU_INIT_POINTER(ht->tbl, tbl);

	INIT_WORK(&ht->run_work, rht_deferred_worker);
	return 0;
}

int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params)
{
	int err = rhashtable_init(&hlt->ht, params);
	hlt->ht.rhlist = true;
	return err;
}

void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	void *data;
	do {
		rcu_read_lock();
		data = rhashtable_try_insert(ht, key, obj);
		rcu_read_unlock();
	} while (PTR_ERR(data) == -EAGAIN);
	return data;
}

void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter)
{
	iter->ht = ht;
	iter->p = nullptr;
	iter->list = nullptr;
	iter->slot = 0;
	iter->skip = 0;
	iter->end_of_table = false;
	spin_lock(&ht->lock);
	iter->walker.tbl = ht->tbl;
	list_link(&iter->walker.list, &iter->walker.tbl->walkers);
	spin_unlock(&ht->lock);
}

void rhashtable_walk_exit(struct rhashtable_iter *iter)
{
	spin_lock(&iter->ht->lock);
	if (iter->walker.tbl)
		list_unlink(&iter->walker.list);
	spin_unlock(&iter->ht->lock);
}

int rhashtable_walk_start_check(struct rhashtable_iter *iter)
{
	struct rhashtable *ht = iter->ht;
	const bool rhlist = ht->rhlist;

	rcu_read_lock();
	spin_lock(&ht->lock);
	if (iter->walker.tbl)
		list_unlink(&iter->walker.list);
	spin_unlock(&ht->lock);

	if (iter->end_of_table)
		return 0;
	if (!iter->walker.tbl) {
		iter->walker.tbl = rcu_dereference(ht->tbl);
		iter->slot = 0;
		iter->skip = 0;
		iter->p = nullptr;
		return -EAGAIN;
	}
	if (iter->p) {
		/* Find the remembered entry again; it may have gone. */
		unsigned int skip = 0;
		struct bucket_table *tbl = iter->walker.tbl;
		for (struct rhash_head *p = rht_ptr_rcu(rht_bucket(tbl, iter->slot)); !rht_is_a_nulls(p);
		     p = rht_next(p)) {
			if (!rhlist) {
				skip++;
				if (p == iter->p) {
					iter->skip = skip;
					return 0;
				}
				continue;
			}
			for (struct rhlist_head *list = container_of(p, struct rhlist_head, rhead); list;
			     list = __atomic_load_n(&list->next, __ATOMIC_ACQUIRE)) {
				skip++;
				if (list == iter->list) {
					iter->p = p;
					iter->skip = skip;
					return 0;
				}
			}
		}
		iter->p = nullptr;
	}
	return 0;
}

void *rhashtable_walk_next(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	const bool rhlist = ht->rhlist;

	if (p) {
		if (!rhlist || !(list = __atomic_load_n(&list->next, __ATOMIC_ACQUIRE))) {
			p = rht_next(p);
			list = container_of(p, struct rhlist_head, rhead);
		}
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}
		iter->skip = 0;
		iter->slot++;
	}
	return rhashtable_walk_find_next(iter);
}

void *rhashtable_walk_peek(struct rhashtable_iter *iter)
{
	struct rhashtable *ht = iter->ht;
	if (iter->p)
		return rht_obj(ht, ht->rhlist ? &iter->list->rhead : iter->p);
	if (iter->skip)
		iter->skip--;
	return rhashtable_walk_find_next(iter);
}

void rhashtable_walk_stop(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	if (tbl) {
		struct rhashtable *ht = iter->ht;
		spin_lock(&ht->lock);
		if (tbl->rcu.func == bucket_table_free_rcu)
			iter->walker.tbl = nullptr;
		else
			list_link(&iter->walker.list, &tbl->walkers);
		spin_unlock(&ht->lock);
	}
	rcu_read_unlock();
}

void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	cancel_work_sync(&ht->run_work);
	mutex_lock(&ht->mutex);
	struct bucket_table *tbl = ht->tbl;
	while (tbl) {
		if (free_fn) {
			for (unsigned int i = 0; i < tbl->size; i++) {
				struct rhash_head *pos = rht_ptr_rcu(rht_bucket(tbl, i));
				while (!rht_is_a_nulls(pos)) {
					struct rhash_head *next = pos->next;
					rhashtable_free_one(ht, pos, free_fn, arg);
					pos = next;
				}
			}
		}
		struct bucket_table *next_tbl = tbl->future_tbl;
		bucket_table_free(tbl);
		tbl = next_tbl;
	}
	mutex_unlock(&ht->mutex);
}

void rhashtable_destroy(struct rhashtable *ht)
{
	rhashtable_free_and_destroy(ht, nullptr, nullptr);
}

} // extern "C"
