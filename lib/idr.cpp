// IDR and IDA.  The IDR allocates through the radix tree's free-tag search
// (idr_get_free); the IDA keeps one bitmap of 1024 IDs per XArray index, in
// a value entry while only the first 63 IDs of a chunk are in use.
#include <vemar/idr.h>
#include <vemar/slab.h>
#include <vemar/bug.h>
#include <vemar/string.h>

namespace {

constexpr unsigned int IDA_BITS = IDA_BITMAP_BITS;

bool bitmap_test(const struct ida_bitmap *b, unsigned int bit)
{
	return b->bitmap[bit / 64] & (1UL << (bit % 64));
}
void bitmap_set_bit(struct ida_bitmap *b, unsigned int bit) { b->bitmap[bit / 64] |= 1UL << (bit % 64); }
void bitmap_clear_bit(struct ida_bitmap *b, unsigned int bit) { b->bitmap[bit / 64] &= ~(1UL << (bit % 64)); }

/* First clear bit at or after bit, or IDA_BITS. */
unsigned int bitmap_next_zero(const struct ida_bitmap *b, unsigned int bit)
{
	while (bit < IDA_BITS) {
		unsigned long word = ~b->bitmap[bit / 64] & (~0UL << (bit % 64));
		if (word)
			return (bit & ~63U) + (unsigned int)__builtin_ctzl(word);
		bit = (bit & ~63U) + 64;
	}
	return IDA_BITS;
}
bool bitmap_is_full(const struct ida_bitmap *b)
{
	for (unsigned long w : b->bitmap)
		if (~w)
			return false;
	return true;
}
bool bitmap_is_empty(const struct ida_bitmap *b)
{
	for (unsigned long w : b->bitmap)
		if (w)
			return false;
	return true;
}

} // namespace

extern "C" {

int idr_alloc_u32(struct idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp)
{
	struct radix_tree_iter iter;
	unsigned int base = idr->idr_base;
	unsigned int id = *nextid;

	if (WARN_ON_ONCE(!(idr->idr_rt.xa_flags & ROOT_IS_IDR)))
		idr->idr_rt.xa_flags |= IDR_RT_MARKER;
	if (max < base)
		return -ENOSPC;

	id = (id < base) ? 0 : id - base;
	radix_tree_iter_init(&iter, id);
	void **slot = idr_get_free(&idr->idr_rt, &iter, gfp, max - base);
	if (IS_ERR(slot))
		return (int)PTR_ERR(slot);

	*nextid = (u32)(iter.index + base);
	/* The slot was free: counting it as allocated before the tag goes. */
	radix_tree_iter_replace(&idr->idr_rt, &iter, slot, ptr);
	radix_tree_iter_tag_clear(&idr->idr_rt, &iter, IDR_FREE);
	return 0;
}

int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = (u32)start;
	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	int ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? (unsigned long)(end - 1) : (unsigned long)INT_MAX, gfp);
	if (ret)
		return ret;
	return (int)id;
}

int idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	u32 id = idr->idr_next;
	unsigned long max = end > 0 ? (unsigned long)(end - 1) : (unsigned long)INT_MAX;
	if (id < (u32)start)
		id = (u32)start;
	int err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	if (err == -ENOSPC && id > (u32)start) {
		id = (u32)start;
		err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	}
	if (err)
		return err;
	idr->idr_next = id + 1;
	return (int)id;
}

void *idr_remove(struct idr *idr, unsigned long id)
{
	if (id < idr->idr_base)
		return nullptr;
	return radix_tree_delete_item(&idr->idr_rt, id - idr->idr_base, nullptr);
}

void *idr_find(const struct idr *idr, unsigned long id)
{
	if (id < idr->idr_base)
		return nullptr;
	return radix_tree_lookup(&idr->idr_rt, id - idr->idr_base);
}

void *idr_replace(struct idr *idr, void *ptr, unsigned long id)
{
	struct radix_tree_node *node = nullptr;
	void **slot = nullptr;

	if (id < idr->idr_base)
		return ERR_PTR(-ENOENT);
	id -= idr->idr_base;
	void *entry = __radix_tree_lookup(&idr->idr_rt, id, &node, &slot);
	if (!slot || (node && node->shift) || radix_tree_tag_get(&idr->idr_rt, id, IDR_FREE))
		return ERR_PTR(-ENOENT);
	__radix_tree_replace(&idr->idr_rt, node, slot, ptr);
	return entry;
}

int idr_for_each(const struct idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int base = idr->idr_base;

	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, 0) {
		unsigned long id = iter.index + base;
		if (WARN_ON_ONCE(id > INT_MAX))
			break;
		int ret = fn((int)id, rcu_dereference_raw(*slot), data);
		if (ret)
			return ret;
	}
	return 0;
}

void *idr_get_next_ul(struct idr *idr, unsigned long *nextid)
{
	struct radix_tree_iter iter;
	void **slot;
	void *entry = nullptr;
	unsigned long base = idr->idr_base;
	unsigned long id = *nextid;

	id = (id < base) ? 0 : id - base;
	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, id) {
		entry = rcu_dereference_raw(*slot);
		if (!entry)
			continue;
		if (!xa_is_internal(entry))
			break;
		if (slot != &idr->idr_rt.xa_head && !xa_is_retry(entry))
			break;
		slot = radix_tree_iter_retry(&iter);
	}
	if (!slot)
		return nullptr;
	*nextid = iter.index + base;
	return entry;
}

void *idr_get_next(struct idr *idr, int *nextid)
{
	unsigned long id = (unsigned long)*nextid;
	void *entry = idr_get_next_ul(idr, &id);
	if (WARN_ON_ONCE(id > INT_MAX))
		return nullptr;
	*nextid = (int)id;
	return entry;
}

void idr_destroy(struct idr *idr)
{
	/* Empties the tree and sets the free tag again: the IDR flag is the
	 * XArray's free-tracking flag. */
	xa_destroy(&idr->idr_rt);
	idr->idr_rt.xa_flags |= IDR_RT_MARKER;
}

int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	XA_STATE(xas, &ida->xa, min / IDA_BITS);
	unsigned int bit = min % IDA_BITS;
	unsigned long flags;
	struct ida_bitmap *bitmap, *alloc = nullptr;
	void *entry;

	if ((int)min < 0)
		return -ENOSPC;
	if ((int)max < 0)
		max = INT_MAX;

retry:
	xa_lock_irqsave(&ida->xa, flags);
next:
	bitmap = nullptr;
	entry = xas_find_marked(&xas, max / IDA_BITS, XA_FREE_MARK);
	if (xas.xa_node == XAS_RESTART)
		goto nospc;
	if (xas.xa_index > min / IDA_BITS)
		bit = 0;
	if (xas.xa_index * IDA_BITS + bit > max)
		goto nospc;

	if (xa_is_value(entry)) {
		unsigned long tmp = xa_to_value(entry);
		if (bit < IDA_VALUE_BITS) {
			unsigned long free = ~tmp & ((1UL << IDA_VALUE_BITS) - 1) & (~0UL << bit);
			bit = free ? (unsigned int)__builtin_ctzl(free) : IDA_VALUE_BITS;
			if (xas.xa_index * IDA_BITS + bit > max)
				goto nospc;
			if (bit < IDA_VALUE_BITS) {
				tmp |= 1UL << bit;
				xas_store(&xas, xa_mk_value(tmp));
				goto out;
			}
		}
		bitmap = alloc;
		if (!bitmap)
			bitmap = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
		if (!bitmap)
			goto alloc;
		bitmap->bitmap[0] = tmp;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			bitmap->bitmap[0] = 0;
			goto out;
		}
		entry = bitmap;
	}

	if (entry) {
		bitmap = (struct ida_bitmap *)entry;
		bit = bitmap_next_zero(bitmap, bit);
		if (xas.xa_index * IDA_BITS + bit > max)
			goto nospc;
		if (bit == IDA_BITS)
			goto next;
		bitmap_set_bit(bitmap, bit);
		if (bitmap_is_full(bitmap))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else {
		if (bit < IDA_VALUE_BITS) {
			bitmap = (struct ida_bitmap *)xa_mk_value(1UL << bit);
		} else {
			bitmap = alloc;
			if (!bitmap)
				bitmap = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
			if (!bitmap)
				goto alloc;
			bitmap_set_bit(bitmap, bit);
		}
		xas_store(&xas, bitmap);
	}
out:
	xa_unlock_irqrestore(&ida->xa, flags);
	if (xas_error(&xas) && bitmap && !xa_is_value(bitmap)) {
		/* Never reached the array: keep it, clean, for the retry. */
		memset(bitmap, 0, sizeof(*bitmap));
		if (alloc && alloc != bitmap)
			kfree(alloc);
		alloc = bitmap;
	}
	if (xas_nomem(&xas, gfp)) {
		xas.xa_index = min / IDA_BITS;
		bit = min % IDA_BITS;
		goto retry;
	}
	if (xas_error(&xas)) {
		kfree(alloc);
		return xas_error(&xas);
	}
	if (bitmap != alloc)
		kfree(alloc);
	return (int)(xas.xa_index * IDA_BITS + bit);
alloc:
	xa_unlock_irqrestore(&ida->xa, flags);
	alloc = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), gfp);
	if (!alloc)
		return -ENOMEM;
	xas_set(&xas, min / IDA_BITS);
	bit = min % IDA_BITS;
	goto retry;
nospc:
	xa_unlock_irqrestore(&ida->xa, flags);
	kfree(alloc);
	return -ENOSPC;
}

void ida_free(struct ida *ida, unsigned int id)
{
	XA_STATE(xas, &ida->xa, id / IDA_BITS);
	unsigned int bit = id % IDA_BITS;
	unsigned long flags;

	if ((int)id < 0)
		return;
	xa_lock_irqsave(&ida->xa, flags);
	void *entry = xas_load(&xas);
	if (xa_is_value(entry)) {
		unsigned long v = xa_to_value(entry);
		if (bit >= IDA_VALUE_BITS || !(v & (1UL << bit)))
			goto err;
		v &= ~(1UL << bit);
		xas_store(&xas, v ? xa_mk_value(v) : nullptr);
	} else {
		struct ida_bitmap *bitmap = (struct ida_bitmap *)entry;
		if (!bitmap || !bitmap_test(bitmap, bit))
			goto err;
		bitmap_clear_bit(bitmap, bit);
		xas_set_mark(&xas, XA_FREE_MARK);
		if (bitmap_is_empty(bitmap)) {
			kfree(bitmap);
			xas_store(&xas, nullptr);
		}
	}
	xa_unlock_irqrestore(&ida->xa, flags);
	return;
err:
	xa_unlock_irqrestore(&ida->xa, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", id);
}

void ida_destroy(struct ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	unsigned long flags;
	void *entry;

	xa_lock_irqsave(&ida->xa, flags);
	xas_for_each(&xas, entry, ~0UL) {
		if (!xa_is_value(entry))
			kfree(entry);
		xas_store(&xas, nullptr);
	}
	xa_unlock_irqrestore(&ida->xa, flags);
}

} // extern "C"
