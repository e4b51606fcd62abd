/* Per-CPU chunk area map: one bit per 4 bytes of a unit in the allocation
 * map, area boundaries in the boundary map, and hint records per page and
 * over the chunk so that a request rarely scans the bitmap.  Allocation
 * rejects a chunk whose largest run cannot hold it, walks the page records
 * to a candidate region and scans only from there; allocation and free
 * keep the records up to date incrementally and rescan only a record
 * whose remembered run was broken.  Everything here runs under pcpu_lock. */
#include <vemar/bitmap.h>
#include <vemar/bitops.h>
#include <vemar/find.h>
#include <vemar/kernel.h>
#include <vemar/mm.h>
#include "percpu-internal.h"

namespace {

constexpr int BLOCK_BITS = PCPU_BITMAP_BLOCK_BITS;

int page_of(int bit) { return bit / BLOCK_BITS; }
int page_offset(int bit) { return bit % BLOCK_BITS; }
int chunk_offset(int page, int off) { return page * BLOCK_BITS + off; }

unsigned long *page_alloc_map(struct pcpu_chunk *chunk, int page)
{
	return chunk->alloc_map + page * (BLOCK_BITS / BITS_PER_LONG);
}

/* [a, b) and [x, y) share a bit. */
bool overlap(int a, int b, int x, int y) { return a < y && x < b; }

int align_up(int v, size_t align) { return (int)ALIGN((size_t)v, align); }

void init_summary(struct block_summary *b, int bits)
{
	*b = {};
	b->contig_run = b->free_left = b->free_right = b->total_bits = bits;
}

/* A free run [start, end) was found in the record's range: the largest run
 * and the scan run (the largest known before it, or one as long after it)
 * are kept up to date.  Among runs of equal length the better aligned
 * start wins, so aligned requests find room without a scan. */
void block_update(struct block_summary *b, int start, int end)
{
	int contig = end - start;

	b->first_free_bit = min(b->first_free_bit, start);
	if (start == 0)
		b->free_left = contig;
	if (end == b->total_bits)
		b->free_right = contig;

	if (contig > b->contig_run) {
		if (start > b->contig_run_start) {
			/* The old largest run now lies before the new one; a scan run
			 * as long as it may lie inside the new run. */
			if (b->contig_run >= b->scan_run) {
				b->scan_run_start = b->contig_run_start;
				b->scan_run = b->contig_run;
			} else if (start < b->scan_run_start) {
				b->scan_run = 0;
			}
		} else {
			b->scan_run = 0;
		}
		b->contig_run_start = start;
		b->contig_run = contig;
	} else if (contig == b->contig_run) {
		if (b->contig_run_start && (!start || __ffs((unsigned long)start) > __ffs((unsigned long)b->contig_run_start))) {
			int old_start = b->contig_run_start;
			b->contig_run_start = start;
			if (start > old_start) {
				/* The old largest run, as long, now lies before it. */
				b->scan_run_start = old_start;
				b->scan_run = contig;
			} else if (start < b->scan_run_start && b->contig_run > b->scan_run) {
				b->scan_run = 0;
			}
		} else if (start > b->scan_run_start || b->contig_run > b->scan_run) {
			b->scan_run_start = start;
			b->scan_run = contig;
		}
	} else {
		/* A scan run of 0 means none is known, not that none exists:
		 * one run alone does not make the largest before the largest run,
		 * and a refresh that promoted it would skip what lies before it. */
		if (b->scan_run && start < b->contig_run_start &&
		    (contig > b->scan_run || (contig == b->scan_run && start > b->scan_run_start))) {
			b->scan_run_start = start;
			b->scan_run = contig;
		}
	}
}

/* The gap [bit, bit + bits) the zero-area search skipped over lies inside
 * one page: the run it belongs to starts at the last set bit before it. */
void block_update_scan(struct pcpu_chunk *chunk, int bit, int bits)
{
	int s_off = page_offset(bit);
	int e_off = s_off + bits;
	if (e_off > BLOCK_BITS)
		return;
	int page = page_of(bit);
	int l_bit = (int)find_last_bit(page_alloc_map(chunk, page), (unsigned long)s_off);
	s_off = (s_off == l_bit) ? 0 : l_bit + 1;
	block_update(&chunk->block_md[page], s_off, e_off);
}

/* Starts rebuilding a record's largest run: a known scan run becomes the
 * largest and the scan goes on after it (nothing longer lies before it);
 * otherwise everything from the first free bit is scanned again.  Returns
 * where the scan starts. */
int begin_refresh(struct block_summary *b, bool use_scan_run)
{
	if (use_scan_run && b->scan_run) {
		b->contig_run_start = b->scan_run_start;
		b->contig_run = b->scan_run;
		b->scan_run = 0;
		return b->contig_run_start + b->contig_run;
	}
	b->contig_run = 0;
	return b->first_free_bit;
}

/* Rebuilds a page record's largest run by scanning its bits, starting after
 * the scan run (promoted to the largest) when there is one. */
void block_refresh_hint(struct pcpu_chunk *chunk, int page)
{
	struct block_summary *b = &chunk->block_md[page];
	const unsigned long *map = page_alloc_map(chunk, page);
	int start = begin_refresh(b, true);
	/* The scan below finds the run at the page's end again, unless the
	 * promoted scan run is that run. */
	b->free_right = b->contig_run && b->contig_run_start + b->contig_run == BLOCK_BITS ? b->contig_run : 0;

	for (int rs = (int)find_next_zero_bit(map, BLOCK_BITS, (unsigned long)start); rs < BLOCK_BITS;) {
		int re = (int)find_next_bit(map, BLOCK_BITS, (unsigned long)rs);
		block_update(b, rs, re);
		rs = (int)find_next_zero_bit(map, BLOCK_BITS, (unsigned long)re);
	}
}

/* Next free run at or after *bit as the page records see it, joining runs
 * across page edges; *len is 0 (and *bit the chunk's end) past the last page. */
void next_md_free_region(struct pcpu_chunk *chunk, int *bit, int *len)
{
	int i = page_of(*bit);
	int o = page_offset(*bit);

	*len = 0;
	for (; i < chunk->nr_pages; i++) {
		const struct block_summary *b = &chunk->block_md[i];
		if (*len) {
			*len += b->free_left;
			if (b->free_left == BLOCK_BITS)
				continue;
			return;
		}
		*len = b->contig_run;
		if (*len && b->contig_run_start >= o && *len + b->contig_run_start < BLOCK_BITS) {
			*bit = chunk_offset(i, b->contig_run_start);
			return;
		}
		o = 0;
		*len = b->free_right;
		*bit = (i + 1) * BLOCK_BITS - b->free_right;
	}
	if (!*len)
		*bit = pcpu_chunk_map_bits(chunk);
}

/* Where a search for bits bits should start in a record. */
int next_hint(const struct block_summary *b, int bits)
{
	if (b->scan_run && b->contig_run_start > b->scan_run_start && bits > b->scan_run)
		return b->scan_run_start + b->scan_run;
	return b->first_free_bit;
}

/* Next region at or after *bit that the page records say can hold bits
 * bits at the alignment; *bit becomes the chunk's end when there is none. */
void next_fit_region(struct pcpu_chunk *chunk, int bits, size_t align, int *bit, int *len)
{
	int i = page_of(*bit);
	int o = page_offset(*bit);

	*len = 0;
	for (; i < chunk->nr_pages; i++) {
		const struct block_summary *b = &chunk->block_md[i];
		if (*len) {
			*len += b->free_left;
			if (*len >= bits)
				return;
			if (b->free_left == BLOCK_BITS)
				continue;
		}

		int pad = align_up(b->contig_run_start, align) - b->contig_run_start;
		if (b->contig_run && b->contig_run_start >= o && b->contig_run >= pad + bits) {
			int start = next_hint(b, bits);
			*len = pad + bits + b->contig_run_start - start;
			*bit = chunk_offset(i, start);
			return;
		}
		o = 0;

		int start = align_up(BLOCK_BITS - b->free_right, align);
		*len = BLOCK_BITS - start;
		*bit = chunk_offset(i, start);
		if (*len >= bits)
			return;
	}
	*bit = pcpu_chunk_map_bits(chunk);
}

/* Whether every page under [bit, bit + bits) is populated; if not,
 * *next_bit is the first bit after the first unpopulated run. */
bool region_populated(struct pcpu_chunk *chunk, int bit, int bits, int *next_bit)
{
	unsigned long start = PFN_DOWN((unsigned long)bit * PCPU_MIN_ALLOC_SIZE);
	unsigned long end = PFN_UP((unsigned long)(bit + bits) * PCPU_MIN_ALLOC_SIZE);

	start = find_next_zero_bit(chunk->populated_map, end, start);
	if (start >= end)
		return true;
	end = find_next_bit(chunk->populated_map, end, start + 1);
	*next_bit = (int)end * BLOCK_BITS;
	return false;
}

/* First aligned run of nr clear bits in [start, size) of map, or a value
 * above size - nr when there is none.  Gaps too small for the request are
 * remembered (the longest, the best aligned among equals) so that the page
 * record can learn about them. */
unsigned long find_zero_area(const unsigned long *map, unsigned long size, unsigned long start, unsigned long nr,
			     unsigned long align_mask, unsigned long *largest_off, unsigned long *largest_bits)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);
		index = (index + align_mask) & ~align_mask;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		unsigned long area_bits = i - index;
		if (area_bits > *largest_bits ||
		    (area_bits == *largest_bits && *largest_off && (!index || __ffs(index) > __ffs(*largest_off)))) {
			*largest_off = index;
			*largest_bits = area_bits;
		}
		start = i + 1;
	}
}

/* Whole chunk: rebuild the summary's largest run from the page records. */
void chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan)
{
	struct block_summary *s = &chunk->summary;
	int bit = begin_refresh(s, !full_scan), len;

	for (next_md_free_region(chunk, &bit, &len); bit < pcpu_chunk_map_bits(chunk);
	     bit += len + 1, next_md_free_region(chunk, &bit, &len))
		block_update(s, bit, bit + len);
}

void block_update_hint_free(struct pcpu_chunk *chunk, int bit, int bits)
{
	int nr_empty = 0;
	int s = page_of(bit), e = page_of(bit + bits - 1);
	int s_off = page_offset(bit), e_off = page_offset(bit + bits - 1) + 1;
	struct block_summary *sb = &chunk->block_md[s], *eb = &chunk->block_md[e];

	/* The free run's extent inside the first and last page: the remembered
	 * largest run saves a scan when the area borders it. */
	int start = s_off;
	if (s_off == sb->contig_run + sb->contig_run_start) {
		start = sb->contig_run_start;
	} else {
		int l_bit = (int)find_last_bit(page_alloc_map(chunk, s), (unsigned long)start);
		start = (start == l_bit) ? 0 : l_bit + 1;
	}
	int end;
	if (e_off == eb->contig_run_start)
		end = eb->contig_run_start + eb->contig_run;
	else
		end = (int)find_next_bit(page_alloc_map(chunk, e), BLOCK_BITS, (unsigned long)e_off);

	int s_end = (s == e) ? end : BLOCK_BITS;
	if (!start && s_end == BLOCK_BITS)
		nr_empty++;
	block_update(sb, start, s_end);

	if (s != e) {
		if (end == BLOCK_BITS)
			nr_empty++;
		block_update(eb, 0, end);
		nr_empty += e - s - 1;
		for (int i = s + 1; i < e; i++)
			init_summary(&chunk->block_md[i], BLOCK_BITS);
	}

	if (nr_empty)
		pcpu_update_empty_pages(chunk, nr_empty);

	if (end - start >= BLOCK_BITS || s != e) {
		chunk_refresh_hint(chunk, true);
		return;
	}

	/* A run that reaches the page's edge goes on in the neighbouring pages:
	 * the summary learns the whole run, or its scan run would claim to be
	 * the largest before its largest run while a longer one lies there,
	 * and a later refresh that trusts the claim would lose that run. */
	int run_start = chunk_offset(s, start), run_end = chunk_offset(s, end);
	if (start == 0) {
		for (int i = s - 1; i >= 0; i--) {
			run_start -= chunk->block_md[i].free_right;
			if (chunk->block_md[i].free_right != BLOCK_BITS)
				break;
		}
	}
	if (end == BLOCK_BITS) {
		for (int i = s + 1; i < chunk->nr_pages; i++) {
			run_end += chunk->block_md[i].free_left;
			if (chunk->block_md[i].free_left != BLOCK_BITS)
				break;
		}
	}
	block_update(&chunk->summary, run_start, run_end);
}

} // namespace

extern "C" {

void pcpu_init_md_blocks(struct pcpu_chunk *chunk)
{
	init_summary(&chunk->summary, pcpu_chunk_map_bits(chunk));
	for (int i = 0; i < chunk->nr_pages; i++)
		init_summary(&chunk->block_md[i], BLOCK_BITS);
}

void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit, int bits)
{
	int nr_empty = 0;
	int s = page_of(bit), e = page_of(bit + bits - 1);
	int s_off = page_offset(bit), e_off = page_offset(bit + bits - 1) + 1;
	struct block_summary *sb = &chunk->block_md[s], *eb = &chunk->block_md[e];

	/* First page. */
	if (sb->contig_run == BLOCK_BITS)
		nr_empty++;
	if (s_off == sb->first_free_bit)
		sb->first_free_bit = (int)find_next_zero_bit(page_alloc_map(chunk, s), BLOCK_BITS,
							     (unsigned long)(s_off + bits));
	if (overlap(sb->scan_run_start, sb->scan_run_start + sb->scan_run, s_off, s_off + bits))
		sb->scan_run = 0;
	if (overlap(sb->contig_run_start, sb->contig_run_start + sb->contig_run, s_off, s_off + bits)) {
		if (!s_off)
			sb->free_left = 0;
		block_refresh_hint(chunk, s);
	} else {
		sb->free_left = min(sb->free_left, s_off);
		if (s == e)
			sb->free_right = min(sb->free_right, BLOCK_BITS - e_off);
		else
			sb->free_right = 0;
	}

	/* Last page, and the pages in between, which the area fills. */
	if (s != e) {
		if (eb->contig_run == BLOCK_BITS)
			nr_empty++;
		eb->first_free_bit = (int)find_next_zero_bit(page_alloc_map(chunk, e), BLOCK_BITS, (unsigned long)e_off);
		int filled_end = e;
		if (e_off == BLOCK_BITS) {
			filled_end = e + 1;
		} else {
			if (e_off > eb->scan_run_start)
				eb->scan_run = 0;
			eb->free_left = 0;
			if (e_off > eb->contig_run_start)
				block_refresh_hint(chunk, e);
			else
				eb->free_right = min(eb->free_right, BLOCK_BITS - e_off);
		}
		nr_empty += e - s - 1;
		for (int i = s + 1; i < filled_end; i++) {
			struct block_summary *b = &chunk->block_md[i];
			b->scan_run = b->contig_run = b->free_left = b->free_right = 0;
		}
	}

	if (nr_empty)
		pcpu_update_empty_pages(chunk, -nr_empty);

	struct block_summary *sum = &chunk->summary;
	if (overlap(sum->scan_run_start, sum->scan_run_start + sum->scan_run, bit, bit + bits))
		sum->scan_run = 0;
	if (overlap(sum->contig_run_start, sum->contig_run_start + sum->contig_run, bit, bit + bits))
		chunk_refresh_hint(chunk, false);
}

int pcpu_find_block_fit(struct pcpu_chunk *chunk, int bits, size_t align, bool populated_only)
{
	const struct block_summary *sum = &chunk->summary;

	/* A chunk whose largest run cannot hold the request is not scanned. */
	if (align_up(sum->contig_run_start, align) - sum->contig_run_start + bits > sum->contig_run)
		return -1;

	int bit = next_hint(sum, bits), len;
	int map_bits = pcpu_chunk_map_bits(chunk);
	for (next_fit_region(chunk, bits, align, &bit, &len); bit < map_bits;
	     bit += len, next_fit_region(chunk, bits, align, &bit, &len)) {
		int next_bit;
		if (!populated_only || region_populated(chunk, bit, len, &next_bit))
			break;
		bit = next_bit;
		len = 0;
	}
	return bit >= map_bits ? -1 : bit;
}

int pcpu_alloc_area(struct pcpu_chunk *chunk, int bits, size_t align, int start)
{
	struct block_summary *sum = &chunk->summary;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int old_slot = pcpu_chunk_slot(chunk);
	unsigned long area_off = 0, area_bits = 0;

	/* The fit search found room within a page of start. */
	int end = min(start + bits + BLOCK_BITS, map_bits);
	unsigned long bit = find_zero_area(chunk->alloc_map, (unsigned long)end, (unsigned long)start,
					   (unsigned long)bits, align - 1, &area_off, &area_bits);
	if (bit >= (unsigned long)end)
		return -1;
	int b = (int)bit;

	if (area_bits)
		block_update_scan(chunk, (int)area_off, (int)area_bits);

	bitmap_set(chunk->alloc_map, (unsigned int)b, (unsigned int)bits);
	__set_bit((unsigned long)b, chunk->bound_map);
	bitmap_clear(chunk->bound_map, (unsigned int)b + 1, (unsigned int)bits - 1);
	__set_bit((unsigned long)(b + bits), chunk->bound_map);

	chunk->free_bytes -= bits * PCPU_MIN_ALLOC_SIZE;
	if (b == sum->first_free_bit)
		sum->first_free_bit = (int)find_next_zero_bit(chunk->alloc_map, (unsigned long)map_bits,
							      (unsigned long)(b + bits));

	pcpu_block_update_hint_alloc(chunk, b, bits);
	pcpu_chunk_relocate(chunk, old_slot);
	return b * PCPU_MIN_ALLOC_SIZE;
}

int pcpu_free_area(struct pcpu_chunk *chunk, int byte_offset)
{
	struct block_summary *sum = &chunk->summary;
	int old_slot = pcpu_chunk_slot(chunk);
	int bit = byte_offset / PCPU_MIN_ALLOC_SIZE;
	int end = (int)find_next_bit(chunk->bound_map, (unsigned long)pcpu_chunk_map_bits(chunk), (unsigned long)bit + 1);
	int bits = end - bit;

	bitmap_clear(chunk->alloc_map, (unsigned int)bit, (unsigned int)bits);
	chunk->free_bytes += bits * PCPU_MIN_ALLOC_SIZE;
	sum->first_free_bit = min(sum->first_free_bit, bit);

	block_update_hint_free(chunk, bit, bits);
	pcpu_chunk_relocate(chunk, old_slot);
	return bits * PCPU_MIN_ALLOC_SIZE;
}

} // extern "C"
