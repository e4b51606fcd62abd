/* The memory manager's name tables: page flags and allocation flags in the
 * order the formatted printer ("%pGp", "%pGg") shows them, zones and
 * migrate types.  Kept apart from the allocator so that printing a flag
 * word needs nothing else of it. */
#include <vemar/mm.h>
#include <vemar/mmdebug.h>

const char *const zone_names[MAX_NR_ZONES] = { "DMA", "DMA32", "Normal", "Movable" };
const char *const migratetype_names[MT_TYPES] = { "Unmovable", "Movable", "Reclaimable",
						  "HighAtomic", "CMA", "Isolate" };

const struct trace_print_flags pageflag_names[] = {
	{ 0x1, "locked" },	   { 0x80, "waiters" },	      { 0x100, "error" },	 { 0x2, "referenced" },
	{ 0x4, "uptodate" },	   { 0x8, "dirty" },	      { 0x10, "lru" },		 { 0x20, "active" },
	{ 0x40, "workingset" },	   { 0x200, "slab" },	      { 0x400, "owner_priv_1" }, { 0x800, "arch_1" },
	{ 0x1000, "reserved" },	   { 0x2000, "private" },     { 0x4000, "private_2" },	 { 0x8000, "writeback" },
	{ 0x10000, "head" },	   { 0x20000, "mappedtodisk" }, { 0x40000, "reclaim" },	 { 0x80000, "swapbacked" },
	{ 0x100000, "unevictable" }, { 0x200000, "mlocked" }, { 0x400000, "arch_2" },	 { 0, nullptr },
};

const struct trace_print_flags gfpflag_names[] = {
	{ 0x11c24ca, "GFP_TRANSHUGE" },
	{ 0x11c20ca, "GFP_TRANSHUGE_LIGHT" },
	{ 0x1100cca, "GFP_HIGHUSER_MOVABLE" },
	{ 0x100cc2, "GFP_HIGHUSER" },
	{ 0x100cc0, "GFP_USER" },
	{ 0x400cc0, "GFP_KERNEL_ACCOUNT" },
	{ 0xcc0, "GFP_KERNEL" },
	{ 0xc40, "GFP_NOFS" },
	{ 0xa20, "GFP_ATOMIC" },
	{ 0xc00, "GFP_NOIO" },
	{ 0x800, "GFP_NOWAIT" },
	{ 0x1, "GFP_DMA" },
	{ 0x2, "__GFP_HIGHMEM" },
	{ 0x4, "GFP_DMA32" },
	{ 0x20, "__GFP_HIGH" },
	{ 0x200, "__GFP_ATOMIC" },
	{ 0x40, "__GFP_IO" },
	{ 0x80, "__GFP_FS" },
	{ 0x2000, "__GFP_NOWARN" },
	{ 0x4000, "__GFP_RETRY_MAYFAIL" },
	{ 0x8000, "__GFP_NOFAIL" },
	{ 0x10000, "__GFP_NORETRY" },
	{ 0x40000, "__GFP_COMP" },
	{ 0x100, "__GFP_ZERO" },
	{ 0x80000, "__GFP_NOMEMALLOC" },
	{ 0x20000, "__GFP_MEMALLOC" },
	{ 0x100000, "__GFP_HARDWALL" },
	{ 0x200000, "__GFP_THISNODE" },
	{ 0x10, "__GFP_RECLAIMABLE" },
	{ 0x8, "__GFP_MOVABLE" },
	{ 0x400000, "__GFP_ACCOUNT" },
	{ 0x1000, "__GFP_WRITE" },
	{ 0xc00, "__GFP_RECLAIM" },
	{ 0x400, "__GFP_DIRECT_RECLAIM" },
	{ 0x800, "__GFP_KSWAPD_RECLAIM" },
	{ 0x800000, "__GFP_ZEROTAGS" },
	{ 0x1000000, "__GFP_SKIP_KASAN_POISON" },
	{ 0, nullptr },
};
static_assert(sizeof(gfpflag_names) / sizeof(gfpflag_names[0]) == 38);
static_assert(sizeof(pageflag_names) / sizeof(pageflag_names[0]) == 24);

