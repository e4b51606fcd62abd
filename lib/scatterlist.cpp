/* Scatter lists: chunked allocation and freeing, building from page
 * arrays with merging of contiguous pages, page-wise and mapping
 * iteration, and copies.  Lists belong to their user; nothing here locks. */
#include <vemar/scatterlist.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/kmemleak.h>
#include <vemar/slab.h>
#include <vemar/string.h>

namespace {

/* A full chunk is one page, reported to the leak detector as such; a
 * smaller one comes from kmalloc. */
struct scatterlist *sg_kmalloc(unsigned int nents, gfp_t gfp_mask)
{
	if (nents == SG_MAX_SINGLE_ALLOC) {
		void *ptr = (void *)__get_free_pages(gfp_mask, 0);
		if (ptr)
			kmemleak_alloc(ptr, PAGE_SIZE, 1, gfp_mask);
		return (struct scatterlist *)ptr;
	}
	return (struct scatterlist *)kmalloc_array(nents, sizeof(struct scatterlist), gfp_mask);
}

void sg_kfree(struct scatterlist *sg, unsigned int nents)
{
	if (nents == SG_MAX_SINGLE_ALLOC) {
		kmemleak_free(sg);
		free_pages((unsigned long)sg, 0);
	} else {
		kfree(sg);
	}
}

bool pages_are_mergeable(struct page *a, struct page *b)
{
	return page_to_pfn(a) == page_to_pfn(b) + 1;
}

/* The next free entry after cur, or a new chunk linked from the slot
 * after cur when that slot is the list's last and more entries follow. */
struct scatterlist *get_next_sg(struct sg_append_chain_table *table, struct scatterlist *cur,
				unsigned long needed_sges, gfp_t gfp_mask)
{
	struct scatterlist *new_sg, *next_sg = nullptr;
	unsigned int alloc_size;

	if (cur) {
		next_sg = cur + 1;
		if (!sg_is_last(next_sg) || needed_sges == 1)
			return next_sg;
	}

	alloc_size = (unsigned int)min(needed_sges, (unsigned long)SG_MAX_SINGLE_ALLOC);
	new_sg = sg_kmalloc(alloc_size, gfp_mask);
	if (!new_sg)
		return (struct scatterlist *)ERR_PTR(-ENOMEM);
	sg_init_table(new_sg, alloc_size);
	if (cur) {
		table->total_nents += alloc_size - 1;
		__sg_chain(next_sg, new_sg);
	} else {
		table->sgt.sgl = new_sg;
		table->total_nents = alloc_size;
	}
	return new_sg;
}

unsigned int sg_page_count(const struct scatterlist *sg)
{
	return (unsigned int)(PAGE_ALIGN((unsigned long)sg->offset + sg->length) >> PAGE_SHIFT);
}

unsigned int sg_dma_page_count(const struct scatterlist *sg)
{
	return (unsigned int)(PAGE_ALIGN((unsigned long)sg->offset + sg_dma_len(sg)) >> PAGE_SHIFT);
}

bool sg_miter_get_next_page(struct sg_map_cursor *miter)
{
	if (!miter->__remaining) {
		struct scatterlist *sg;
		if (!__sg_page_iter_next(&miter->piter))
			return false;
		sg = miter->piter.sg;
		miter->__offset = miter->piter.sg_pgoffset ? 0 : sg->offset;
		miter->piter.sg_pgoffset += miter->__offset >> PAGE_SHIFT;
		miter->__offset &= PAGE_SIZE - 1;
		miter->__remaining = (unsigned int)((unsigned long)sg->offset + sg->length -
						    ((unsigned long)miter->piter.sg_pgoffset << PAGE_SHIFT) -
						    miter->__offset);
		miter->__remaining = (unsigned int)min((unsigned long)miter->__remaining,
						       (unsigned long)PAGE_SIZE - miter->__offset);
	}
	return true;
}

} // namespace

extern "C" {

void sg_init_table(struct scatterlist *sgl, unsigned int nents)
{
	memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}

void sg_init_one(struct scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_init_table(sg, 1);
	sg_set_buf(sg, buf, buflen);
}

struct scatterlist *sg_next(struct scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (unlikely(sg_is_chain(sg)))
		sg = sg_chain_ptr(sg);
	return sg;
}

int sg_nents(struct scatterlist *sg)
{
	int nents;
	for (nents = 0; sg; sg = sg_next(sg))
		nents++;
	return nents;
}

int sg_nents_for_len(struct scatterlist *sg, u64 len)
{
	int nents;
	u64 total;

	if (!len)
		return 0;
	for (nents = 0, total = 0; sg; sg = sg_next(sg)) {
		nents++;
		total += sg->length;
		if (total >= len)
			return nents;
	}
	return -EINVAL;
}

struct scatterlist *sg_last(struct scatterlist *sgl, unsigned int nents)
{
	struct scatterlist *sg, *ret = nullptr;
	unsigned int i;

	for_each_sg(sgl, sg, nents, i)
		ret = sg;
	BUG_ON(!ret || !sg_is_last(ret));
	return ret;
}

void __sg_free_table(struct sg_chain_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn *free_fn, unsigned int num_ents)
{
	struct scatterlist *sgl, *next;
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;

	if (unlikely(!table->sgl))
		return;

	sgl = table->sgl;
	while (num_ents) {
		unsigned int alloc_size = num_ents;
		unsigned int sg_size;

		/* A full chunk's last slot is the link, not data. */
		if (alloc_size > curr_max_ents) {
			next = sg_chain_ptr(&sgl[curr_max_ents - 1]);
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
			next = nullptr;
		}

		num_ents -= sg_size;
		if (nents_first_chunk)
			nents_first_chunk = 0;
		else
			free_fn(sgl, alloc_size);
		sgl = next;
		curr_max_ents = max_ents;
	}
	table->sgl = nullptr;
}

void sg_free_table(struct sg_chain_table *table)
{
	__sg_free_table(table, SG_MAX_SINGLE_ALLOC, 0, sg_kfree, table->orig_nents);
}

void sg_free_append_table(struct sg_append_chain_table *table)
{
	__sg_free_table(&table->sgt, SG_MAX_SINGLE_ALLOC, 0, sg_kfree, table->total_nents);
}

int __sg_alloc_table(struct sg_chain_table *table, unsigned int nents, unsigned int max_ents,
		     struct scatterlist *first_chunk, unsigned int nents_first_chunk, gfp_t gfp_mask,
		     sg_alloc_fn *alloc_fn)
{
	struct scatterlist *sg, *prv;
	unsigned int left;
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	unsigned int prv_max_ents = 0;

	memset(table, 0, sizeof(*table));
	if (nents == 0)
		return -EINVAL;

	left = nents;
	prv = nullptr;
	do {
		unsigned int sg_size, alloc_size = left;

		if (alloc_size > curr_max_ents) {
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		left -= sg_size;

		if (first_chunk) {
			sg = first_chunk;
			first_chunk = nullptr;
		} else {
			sg = alloc_fn(alloc_size, gfp_mask);
		}
		if (unlikely(!sg)) {
			/* Count the previous chunk's link slot so the freeing
			 * walk stops after that chunk. */
			if (prv)
				table->nents = ++table->orig_nents;
			return -ENOMEM;
		}

		sg_init_table(sg, alloc_size);
		table->nents = table->orig_nents += sg_size;

		if (prv)
			sg_chain(prv, prv_max_ents, sg);
		else
			table->sgl = sg;
		if (!left)
			sg_mark_end(&sg[sg_size - 1]);

		prv = sg;
		prv_max_ents = curr_max_ents;
		curr_max_ents = max_ents;
	} while (left);
	return 0;
}

int sg_alloc_table(struct sg_chain_table *table, unsigned int nents, gfp_t gfp_mask)
{
	int ret = __sg_alloc_table(table, nents, SG_MAX_SINGLE_ALLOC, nullptr, 0, gfp_mask, sg_kmalloc);
	if (unlikely(ret))
		sg_free_table(table);
	return ret;
}

int sg_alloc_append_table_from_pages(struct sg_append_chain_table *sgt_append, struct page **pages,
				     unsigned int n_pages, unsigned int offset, unsigned long size,
				     unsigned int max_segment, unsigned int left_pages, gfp_t gfp_mask)
{
	unsigned int chunks, cur_page, seg_len, i, prv_len = 0;
	unsigned int added_nents = 0;
	struct scatterlist *s = sgt_append->prv;

	max_segment = (unsigned int)ALIGN_DOWN((unsigned long)max_segment, PAGE_SIZE);
	if (WARN_ON(max_segment < PAGE_SIZE))
		return -EINVAL;

	if (sgt_append->prv) {
		struct scatterlist *prv = sgt_append->prv;
		if (WARN_ON(offset))
			return -EINVAL;
		/* A list already closed with its end mark has no free slot
		 * after its last entry to continue from. */
		if (WARN_ON(sg_is_last(prv)))
			return -EINVAL;

		unsigned long next_pfn = (page_to_pfn(sg_page(prv)) * PAGE_SIZE + prv->offset + prv->length) /
					 PAGE_SIZE;
		prv_len = prv->length;
		while (n_pages && page_to_pfn(pages[0]) == next_pfn) {
			if (prv->length + PAGE_SIZE > max_segment)
				break;
			prv->length += PAGE_SIZE;
			size = size > PAGE_SIZE ? size - PAGE_SIZE : 0;
			next_pfn++;
			pages++;
			n_pages--;
		}
		if (!n_pages)
			goto out;
	}

	chunks = 1;
	seg_len = 0;
	for (i = 1; i < n_pages; i++) {
		seg_len += PAGE_SIZE;
		if (seg_len >= max_segment || !pages_are_mergeable(pages[i], pages[i - 1])) {
			chunks++;
			seg_len = 0;
		}
	}

	cur_page = 0;
	for (i = 0; i < chunks; i++) {
		unsigned long chunk_size;
		unsigned int j;

		seg_len = 0;
		for (j = cur_page + 1; j < n_pages; j++) {
			seg_len += PAGE_SIZE;
			if (seg_len >= max_segment || !pages_are_mergeable(pages[j], pages[j - 1]))
				break;
		}

		chunk_size = ((unsigned long)(j - cur_page) << PAGE_SHIFT) - offset;
		s = get_next_sg(sgt_append, s, chunks - i + left_pages, gfp_mask);
		if (IS_ERR(s)) {
			/* Undo the growth of the entry we appended to. */
			if (sgt_append->prv)
				sgt_append->prv->length = prv_len;
			return (int)PTR_ERR(s);
		}
		sg_set_page(s, pages[cur_page], (unsigned int)min(size, chunk_size), offset);
		added_nents++;
		size = size > chunk_size ? size - chunk_size : 0;
		offset = 0;
		cur_page = j;
	}
	sgt_append->sgt.nents += added_nents;
	sgt_append->sgt.orig_nents = sgt_append->sgt.nents;
	sgt_append->prv = s;
out:
	if (!left_pages)
		sg_mark_end(s);
	return 0;
}

int sg_alloc_table_from_pages_segment(struct sg_chain_table *sgt, struct page **pages, unsigned int n_pages,
				      unsigned int offset, unsigned long size, unsigned int max_segment,
				      gfp_t gfp_mask)
{
	struct sg_append_chain_table append = {};
	int err = sg_alloc_append_table_from_pages(&append, pages, n_pages, offset, size, max_segment, 0, gfp_mask);
	if (err) {
		sg_free_append_table(&append);
		return err;
	}
	*sgt = append.sgt;
	WARN_ON(append.total_nents != sgt->orig_nents);
	return 0;
}

struct scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable, gfp_t gfp,
				    unsigned int *nent_p)
{
	struct scatterlist *sgl, *sg;
	struct page *page;
	unsigned int nent, nalloc;
	u64 elem_size = (u64)PAGE_SIZE << order;

	u64 n = length / elem_size + (length % elem_size ? 1 : 0);
	if (n > U32_MAX)
		return nullptr;
	nent = (unsigned int)n;
	nalloc = nent;
	if (chainable) {
		if (nalloc + 1 < nalloc)
			return nullptr;
		nalloc++;
	}
	if (!nalloc)
		return nullptr;
	sgl = (struct scatterlist *)kmalloc_array(nalloc, sizeof(struct scatterlist), gfp & ~(gfp_t)___GFP_DMA);
	if (!sgl)
		return nullptr;

	sg_init_table(sgl, nalloc);
	sg = sgl;
	while (length) {
		unsigned int elem_len = (unsigned int)min(length, (unsigned long long)elem_size);
		page = alloc_pages(gfp, order);
		if (!page) {
			sgl_free_order(sgl, (int)order);
			return nullptr;
		}
		sg_set_page(sg, page, elem_len, 0);
		length -= elem_len;
		sg = sg_next(sg);
	}
	if (nent_p)
		*nent_p = nent;
	return sgl;
}

struct scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p)
{
	return sgl_alloc_order(length, 0, false, gfp, nent_p);
}

void sgl_free_n_order(struct scatterlist *sgl, int nents, int order)
{
	struct scatterlist *sg;
	int i;

	for_each_sg(sgl, sg, nents, i) {
		if (!sg)
			break;
		struct page *page = sg_page(sg);
		if (page)
			__free_pages(page, (unsigned int)order);
	}
	kfree(sgl);
}

void sgl_free_order(struct scatterlist *sgl, int order)
{
	sgl_free_n_order(sgl, INT_MAX, order);
}

void sgl_free(struct scatterlist *sgl)
{
	sgl_free_order(sgl, 0);
}

void __sg_page_iter_start(struct sg_page_iter *piter, struct scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset)
{
	piter->__pg_advance = 0;
	piter->__nents = nents;
	piter->sg = sglist;
	piter->sg_pgoffset = (unsigned int)pgoffset;
}

bool __sg_page_iter_next(struct sg_page_iter *piter)
{
	if (!piter->__nents || !piter->sg)
		return false;
	piter->sg_pgoffset += (unsigned int)piter->__pg_advance;
	piter->__pg_advance = 1;
	while (piter->sg_pgoffset >= sg_page_count(piter->sg)) {
		piter->sg_pgoffset -= sg_page_count(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->__nents || !piter->sg)
			return false;
	}
	return true;
}

bool __sg_page_iter_dma_next(struct sg_page_iter *piter)
{
	if (!piter->__nents || !piter->sg)
		return false;
	piter->sg_pgoffset += (unsigned int)piter->__pg_advance;
	piter->__pg_advance = 1;
	while (piter->sg_pgoffset >= sg_dma_page_count(piter->sg)) {
		piter->sg_pgoffset -= sg_dma_page_count(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->__nents || !piter->sg)
			return false;
	}
	return true;
}

void sg_miter_start(struct sg_map_cursor *miter, struct scatterlist *sgl, unsigned int nents, unsigned int flags)
{
	memset(miter, 0, sizeof(struct sg_map_cursor));
	__sg_page_iter_start(&miter->piter, sgl, nents, 0);
	WARN_ON(!(flags & (SG_MITER_TO_SG | SG_MITER_FROM_SG)));
	miter->__flags = flags;
}

bool sg_miter_skip(struct sg_map_cursor *miter, long offset)
{
	sg_miter_stop(miter);
	while (offset) {
		if (!sg_miter_get_next_page(miter))
			return false;
		long consumed = min(offset, (long)miter->__remaining);
		miter->__offset += (unsigned int)consumed;
		miter->__remaining -= (unsigned int)consumed;
		offset -= consumed;
	}
	return true;
}

bool sg_miter_next(struct sg_map_cursor *miter)
{
	sg_miter_stop(miter);
	if (!sg_miter_get_next_page(miter))
		return false;
	miter->page = sg_page_iter_page(&miter->piter);
	miter->consumed = miter->length = miter->__remaining;
	/* Pages are all in the linear map: mapping is address arithmetic,
	 * atomic or not. */
	miter->addr = (char *)page_address(miter->page) + miter->__offset;
	return true;
}

void sg_miter_stop(struct sg_map_cursor *miter)
{
	WARN_ON(miter->consumed > miter->length);
	if (miter->addr) {
		miter->__offset += (unsigned int)miter->consumed;
		miter->__remaining -= (unsigned int)miter->consumed;
		if (miter->__flags & SG_MITER_TO_SG)
			flush_dcache_page(miter->page);
		miter->page = nullptr;
		miter->addr = nullptr;
		miter->length = 0;
		miter->consumed = 0;
	}
}

size_t sg_copy_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, long skip,
		      bool to_buffer)
{
	unsigned int offset = 0;
	struct sg_map_cursor miter;
	unsigned int sg_flags = SG_MITER_ATOMIC | (to_buffer ? SG_MITER_FROM_SG : SG_MITER_TO_SG);

	sg_miter_start(&miter, sgl, nents, sg_flags);
	if (!sg_miter_skip(&miter, skip))
		return 0;
	while (offset < buflen && sg_miter_next(&miter)) {
		unsigned int len = (unsigned int)min(miter.length, buflen - offset);
		if (to_buffer)
			memcpy((char *)buf + offset, miter.addr, len);
		else
			memcpy(miter.addr, (char *)buf + offset, len);
		miter.consumed = len;
		offset += len;
	}
	sg_miter_stop(&miter);
	return offset;
}

size_t sg_copy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, (void *)buf, buflen, 0, false);
}

size_t sg_copy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, 0, true);
}

size_t sg_pcopy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen,
			    long skip)
{
	return sg_copy_buffer(sgl, nents, (void *)buf, buflen, skip, false);
}

size_t sg_pcopy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, long skip)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, skip, true);
}

size_t sg_zero_buffer(struct scatterlist *sgl, unsigned int nents, size_t buflen, long skip)
{
	unsigned int offset = 0;
	struct sg_map_cursor miter;

	sg_miter_start(&miter, sgl, nents, SG_MITER_ATOMIC | SG_MITER_TO_SG);
	if (!sg_miter_skip(&miter, skip))
		return 0;
	while (offset < buflen && sg_miter_next(&miter)) {
		unsigned int len = (unsigned int)min(miter.length, buflen - offset);
		memset(miter.addr, 0, len);
		miter.consumed = len;
		offset += len;
	}
	sg_miter_stop(&miter);
	return offset;
}

} // extern "C"
