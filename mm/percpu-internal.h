/* The per-CPU allocator's own records: chunks, their area maps and hint
 * records, the slot lists and the layout of the first chunk.  Shared by the
 * allocator (mm/percpu.cpp), the area map (mm/percpu-map.cpp) and the boot
 * set-up (mm/percpu-setup.cpp); nothing outside mm/ includes it. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>
#include <vemar/percpu.h>

/* Space inside a chunk is handed out in 4-byte bits; each page of a unit
 * has one hint record over its 1024 bits. */
#define PCPU_MIN_ALLOC_SHIFT 2
#define PCPU_MIN_ALLOC_SIZE (1 << PCPU_MIN_ALLOC_SHIFT)
#define PCPU_BITMAP_BLOCK_SIZE PAGE_SIZE
#define PCPU_BITMAP_BLOCK_BITS (PCPU_BITMAP_BLOCK_SIZE >> PCPU_MIN_ALLOC_SHIFT)
static_assert(PCPU_BITMAP_BLOCK_BITS == 1024);

/* Chunks that failed a request while in a slot below this move to slot 0. */
#define PCPU_SLOT_FAIL_THRESHOLD 3
/* The balance work keeps this many empty populated pages ready. */
#define PCPU_EMPTY_POP_PAGES_LOW 2
#define PCPU_EMPTY_POP_PAGES_HIGH 4

/* Marker for a spare unit in a layout's CPU map. */
#define PCPU_SPARE_UNIT NR_CPUS
#define PCPU_LOCAL_DISTANCE 10

/* Hint record over a page (1024 bits) or over a whole chunk.  Offsets and
 * lengths are in bits, relative to the range the record covers. */
struct block_summary {
	s32 scan_run;         /* a remembered free run before the largest; 0 = none */
	s32 scan_run_start;
	s32 contig_run;       /* largest known free run */
	s32 contig_run_start;
	s32 free_left;        /* free run starting at bit 0 */
	s32 free_right;       /* free run ending at the last bit */
	s32 first_free_bit;   /* no free bit lies below it */
	s32 total_bits;
};
static_assert(sizeof(block_summary) == 32);

struct vm_struct;
struct obj_cgroup;

struct pcpu_chunk {
	struct list_head list_link;
	s32 free_bytes;               /* free bytes in each unit */
	struct block_summary summary; /* hints over the whole chunk */
	void *base_addr;              /* unit 0's start, page aligned */
	unsigned long *alloc_map;     /* set = in use */
	unsigned long *bound_map;     /* set where an area starts and one past its end */
	struct block_summary *block_md; /* one per page */
	struct vm_struct **vm_areas;  /* null for first-chunk records */
	bool immutable;               /* never populated or depopulated */
	bool isolated;                /* taken out of the slots for reclaim */
	s32 head_pad;                 /* bytes of the first page not in the chunk */
	s32 tail_pad;                 /* bytes of the last page not in the chunk */
	struct obj_cgroup **owner_objcg; /* per bit, or null */
	s32 nr_pages;
	s32 nr_populated;
	s32 nr_empty_populated;       /* populated pages whose bits are all free */
	unsigned long populated_map[]; /* one bit per page */
};

/* Layout of the first chunk, from which the allocator's globals derive. */
struct percpu_group {
	s32 nr_units;       /* including spare units */
	u64 base_offset;    /* from the lowest group */
	u32 *cpu_map;       /* nr_units CPU numbers; PCPU_SPARE_UNIT = spare */
};

struct percpu_layout {
	u64 static_size;
	u64 reserved_size;
	u64 dyn_size;
	u64 unit_size;
	u64 atom_size;
	u64 alloc_size;
	u64 own_size;
	s32 nr_groups;
	struct percpu_group groups[];
};

/* The kernel's static per-CPU section (the linker script's bounds).  Weak:
 * the host build has no such section and sees null. */
extern "C" char __per_cpu_start[] __weak, __per_cpu_end[] __weak;

extern "C" {
extern spinlock_t pcpu_lock;
extern struct list_head *pcpu_chunk_lists;
extern int pcpu_nr_slots;
extern int pcpu_sidelined_slot;
extern int pcpu_free_slot;
extern int pcpu_to_depopulate_slot;
extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;
extern int pcpu_unit_pages;
extern int pcpu_unit_size;
extern int pcpu_nr_units;
extern const u32 *pcpu_unit_map;
extern unsigned int pcpu_low_unit_cpu;
extern unsigned int pcpu_high_unit_cpu;
extern int pcpu_nr_groups;
extern const unsigned long *pcpu_group_offsets;
extern const size_t *pcpu_group_sizes;
extern size_t pcpu_atom_size;
extern size_t pcpu_chunk_struct_size;
extern unsigned long pcpu_nr_populated;
extern int pcpu_nr_empty_pop_pages;
extern bool pcpu_atomic_alloc_failed;
extern bool pcpu_async_enabled;
extern int pcpu_chosen_fc;

/* Area map and hints (mm/percpu-map.cpp); all under pcpu_lock. */
void pcpu_init_md_blocks(struct pcpu_chunk *chunk);
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int bits, size_t align, bool populated_only);
int pcpu_alloc_area(struct pcpu_chunk *chunk, int bits, size_t align, int start);
int pcpu_free_area(struct pcpu_chunk *chunk, int byte_offset);
void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits);
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int old_slot);

/* Boot set-up (mm/percpu-setup.cpp). */
struct percpu_layout *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(struct percpu_layout *ai);
void pcpu_setup_first_chunk(const struct percpu_layout *ai, void *base_addr);
void pcpu_dump_alloc_info(const char *level, const struct percpu_layout *ai);
}

/* Slot rules (mm/percpu.cpp). */
int pcpu_size_to_slot(int size);
int pcpu_chunk_slot(const struct pcpu_chunk *chunk);
/* Moves the chunk's empty populated pages by nr, in the chunk and (unless
 * it is the reserved chunk or isolated) in the global count. */
void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr);
/* Slot numbers for a unit size (boot set-up). */
void pcpu_set_slots(int unit_size);

/* The layout builder behind pcpu_embed_first_chunk, with the static size
 * as an argument; null when the record cannot be allocated. */
struct percpu_layout *pcpu_build_alloc_info(size_t static_size, size_t reserved_size, size_t dyn_size,
					    size_t atom_size, pcpu_fc_cpu_distance_fn_t cpu_distance_fn);
/* One first-chunk record over [addr, addr + size) (boot memory). */
struct pcpu_chunk *pcpu_alloc_first_chunk(unsigned long addr, int size);

static inline int pcpu_chunk_map_bits(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * PCPU_BITMAP_BLOCK_BITS;
}
