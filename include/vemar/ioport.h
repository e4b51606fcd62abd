/* I/O resources: ranges of I/O ports, memory, interrupts, DMA channels or
 * bus numbers, kept in trees by the resource manager. */
#pragma once

#include <vemar/types.h>

struct resource {
	resource_size_t start;
	resource_size_t end;
	const char *name;
	unsigned long flags;
	unsigned long desc;
	struct resource *parent, *sibling, *child;
};

#define IORESOURCE_TYPE_BITS 0x00001f00UL
#define IORESOURCE_IO 0x00000100UL
#define IORESOURCE_MEM 0x00000200UL
#define IORESOURCE_REG 0x00000300UL
#define IORESOURCE_IRQ 0x00000400UL
#define IORESOURCE_DMA 0x00000800UL
#define IORESOURCE_BUS 0x00001000UL
#define IORESOURCE_PREFETCH 0x00002000UL
#define IORESOURCE_READONLY 0x00004000UL
#define IORESOURCE_MEM_64 0x00100000UL
#define IORESOURCE_WINDOW 0x00200000UL
#define IORESOURCE_DISABLED 0x10000000UL
#define IORESOURCE_UNSET 0x20000000UL
#define IORESOURCE_BUSY 0x80000000UL
#define IORESOURCE_SIZEALIGN 0x00040000UL
#define IORESOURCE_STARTALIGN 0x00080000UL
#define IORESOURCE_MUXED 0x00400000UL
#define IORESOURCE_SYSRAM 0x01000000UL
#define IORESOURCE_EXT_TYPE_BITS 0x01000000UL
#define IORESOURCE_SYSTEM_RAM (IORESOURCE_MEM | IORESOURCE_SYSRAM)

/* Further descriptions (resource.desc). */
#define IORES_DESC_NONE 0
#define IORES_DESC_DEVICE_PRIVATE_MEMORY 6

/* Results of region_intersects. */
#define REGION_INTERSECTS 0
#define REGION_DISJOINT 1
#define REGION_MIXED 2

static inline resource_size_t resource_size(const struct resource *res)
{
	return res->end - res->start + 1;
}
static inline unsigned long resource_type(const struct resource *res)
{
	return res->flags & IORESOURCE_TYPE_BITS;
}

/* Free-space search limits of allocate_resource. */
struct resource_constraint {
	resource_size_t min, max, align;
	resource_size_t (*alignf)(void *data, const struct resource *avail, resource_size_t size,
				  resource_size_t align);
	void *alignf_data;
};

__BEGIN_DECLS
/* The roots: I/O-port space and the physical address space. */
extern struct resource ioport_resource;
extern struct resource iomem_resource;

struct resource *request_resource_conflict(struct resource *root, struct resource *new_res);
int request_resource(struct resource *root, struct resource *new_res);
int release_resource(struct resource *old);
int remove_resource(struct resource *old);
struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_res);
int insert_resource(struct resource *parent, struct resource *new_res);
void insert_resource_expand_to_fit(struct resource *root, struct resource *new_res);
int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size);
int allocate_resource(struct resource *root, struct resource *new_res, resource_size_t size,
		      resource_size_t min, resource_size_t max, resource_size_t align,
		      resource_size_t (*alignf)(void *, const struct resource *, resource_size_t, resource_size_t),
		      void *alignf_data);
struct resource *lookup_resource(struct resource *root, resource_size_t start);
resource_size_t resource_alignment(struct resource *res);
void release_child_resources(struct resource *res);
int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc);
int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(struct resource *, void *));
int walk_system_ram_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *));
int walk_mem_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *));
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *));
int page_is_ram(unsigned long pfn);
int iomem_map_sanity_check(resource_size_t addr, unsigned long size);
bool iomem_is_exclusive(u64 addr);
__END_DECLS
