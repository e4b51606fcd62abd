/* The boot allocator's tables under arbitrary edits: duplicate, overlapping,
 * adjacent, zero-sized and end-of-space ranges, flags, nodes, limits and
 * allocations in any order.  After every step both tables must stay sorted,
 * non-overlapping and with a true total (a cut at a limit may leave two
 * touching entries of equal attributes: same memory, not merged); free memory
 * must be memory minus reserved; allocations must come from free memory.
 * Array growth stays off (there is no real memory behind the ranges).
 * Any crash, sanitizer report or broken invariant is a bug. */
// stand-ins: host_printk host_dump_stack host_slab
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vemar/memblock.h>

namespace {

const struct memblock pristine = memblock;

void check(const struct memblock_table &t)
{
	if (t.count < 1 || t.count > t.capacity)
		abort();
	phys_addr_t total = 0;
	for (u64 i = 0; i < t.count; i++) {
		const memblock_entry &a = t.entries[i];
		total += a.size;
		if (a.size && a.base + a.size - 1 < a.base)
			abort(); /* wraps */
		if (i + 1 < t.count) {
			const memblock_entry &b = t.entries[i + 1];
			if (a.base + a.size > b.base)
				abort();
		}
	}
	if (total != t.total_size)
		abort();
}

struct reader {
	const uint8_t *p;
	size_t n;
	uint64_t take(unsigned bytes)
	{
		uint64_t v = 0;
		for (unsigned i = 0; i < bytes; i++) {
			v = v << 8 | (n ? *p : 0);
			if (n) {
				p++;
				n--;
			}
		}
		return v;
	}
};

/* Addresses mostly in a small window, so edits meet each other, with the
 * top of the address space reachable. */
phys_addr_t addr(reader &r)
{
	uint8_t kind = (uint8_t)r.take(1);
	uint64_t v = r.take(2);
	if (kind < 200)
		return v << 8;
	if (kind < 250)
		return ~(phys_addr_t)0 - (v << 4);
	return r.take(8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	memblock = pristine;
	memblock.memory.entries[0] = { 0, 0, 0, MAX_NUMNODES };
	memblock.reserved.entries[0] = { 0, 0, 0, MAX_NUMNODES };
	memblock_can_resize = false;
	system_has_some_mirror = false;

	reader r{ data, size };
	for (int step = 0; step < 64 && r.n; step++) {
		uint8_t op = (uint8_t)r.take(1);
		phys_addr_t base = addr(r), len = addr(r) >> (op & 7);
		int nid = (int)(r.take(1) % 4);
		switch (op % 13) {
		case 0: memblock_add(base, len); break;
		case 1: memblock_add_node(base, len, nid); break;
		case 2: memblock_remove(base, len); break;
		case 3: memblock_reserve(base, len); break;
		case 4: memblock_free(base, len); break;
		case 5: memblock_mark_nomap(base, len); break;
		case 6: memblock_clear_nomap(base, len); break;
		case 7: memblock_set_node(base, len, &memblock.memory, nid); break;
		case 8: memblock_trim_memory(1ULL << (12 + nid)); break;
		case 9: memblock_cap_memory_range(base, len); break;
		case 10: memblock_enforce_memory_limit(len); break;
		case 11: memblock_mem_limit_remove_map(len); break;
		case 12: {
			memblock_set_bottom_up(op & 0x80);
			phys_addr_t sz = (len & 0xffff) + 1, align = 1ULL << (nid * 3);
			phys_addr_t got = memblock_phys_alloc_range(sz, align, base & 0xffffff, ALLOC_END_ANYWHERE);
			if (got && (got < 4096 || got % align || !memblock_is_region_reserved(got, sz) ||
				    !memblock_is_region_memory(got, sz)))
				abort();
			break;
		}
		}
		check(memblock.memory);
		check(memblock.reserved);
	}

	/* Free memory is memory minus reserved, and the two walks agree. */
	phys_addr_t s, e, prev_end = 0;
	u64 i;
	unsigned forward = 0;
	for_each_free_mem_range(i, NUMA_NO_NODE, memblock_flag_none, &s, &e, nullptr) {
		if (s >= e || s < prev_end)
			abort();
		if (!memblock_is_memory(s) || memblock_is_reserved(s) || memblock_is_reserved(e - 1))
			abort();
		prev_end = e;
		forward++;
	}
	unsigned backward = 0;
	for_each_free_mem_range_reverse(i, NUMA_NO_NODE, memblock_flag_none, &s, &e, nullptr)
		backward++;
	if (forward != backward)
		abort();
	return 0;
}
