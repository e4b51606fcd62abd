/* The page descriptor: one 64-byte record per 4 KiB physical page frame,
 * kept in the virtual memory map so that frame number and descriptor convert
 * by arithmetic.  Every memory subsystem reads it; the page allocator owns
 * its free-state words. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>

struct page {
	/* Page flags in bits 0-22, the last-CPU field in 37-52, the zone
	 * index in 53-54 and the node in 55-63 (page-flags.h). */
	unsigned long flags;
	union {
		/* Free lists, per-CPU lists and LRU lists. */
		struct list_head link;
		/* Tail pages: the head's address with bit 0 set. */
		struct {
			unsigned long compound_head;
			/* First tail page only. */
			u8 compound_destructor;
			u8 compound_order;
			u16 __pad;
			s32 compound_mapcount;
		};
		/* Second tail page only. */
		struct {
			unsigned long __head2;
			s32 compound_pincount;
		};
	};
	union {
		struct address_space *mapping;
		/* First tail page: the page count (overlays the tail poison,
		 * which the free path clears before checking). */
		u32 compound_pages;
	};
	unsigned long index;
	/* The owner's private word ("private" is a C++ keyword). */
	unsigned long private_;
	/* Mappings minus one, or the page-type word. */
	s32 mapcount;
	s32 _refcount;
	unsigned long memcg;
};
static_assert(sizeof(struct page) == 64);
static_assert(__builtin_offsetof(struct page, link) == 8);
static_assert(__builtin_offsetof(struct page, mapping) == 24);
static_assert(__builtin_offsetof(struct page, compound_pages) == 24);
static_assert(__builtin_offsetof(struct page, index) == 32);
static_assert(__builtin_offsetof(struct page, private_) == 40);
static_assert(__builtin_offsetof(struct page, mapcount) == 48);
static_assert(__builtin_offsetof(struct page, _refcount) == 52);
static_assert(__builtin_offsetof(struct page, memcg) == 56);

/* A page-fragment cache: small pieces cut downwards from one backing block,
 * owned by its user (e.g. the network stack). */
struct fragment_cache {
	void *base;
	u16 next_offset;
	u16 block_size;
	u32 ref_bias;
	bool from_reserves;
};

/* Resident-set counter kinds. */
enum {
	MM_FILEPAGES = 0,
	MM_ANONPAGES = 1,
	MM_SWAPENTS = 2,
	MM_SHMEMPAGES = 3,
	NR_MM_COUNTERS = 4,
};

struct vm_area_struct;
/* Per-task state of this subsystem (in task_struct). */
#define VMACACHE_SIZE 4
struct vmacache {
	u64 seqnum;
	struct vm_area_struct *vmas[VMACACHE_SIZE];
};
struct task_rss_stat {
	int events;
	int count[NR_MM_COUNTERS];
};
