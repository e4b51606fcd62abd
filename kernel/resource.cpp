/* Resource trees: the physical address space (iomem_resource) and the I/O
 * port space (ioport_resource) as trees of non-overlapping, start-sorted
 * ranges.  Firmware and bus code insert what they find, the memory code
 * walks the system-RAM entries.
 *
 * One lock guards both trees; there are no reader-writer locks yet, so
 * readers take it exclusively too. */
#include <vemar/ioport.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/printk.h>
#include <vemar/spinlock.h>

struct resource ioport_resource = {
	.start = 0,
	.end = 0xffffff,
	.name = "PCI IO",
	.flags = IORESOURCE_IO,
};

struct resource iomem_resource = {
	.start = 0,
	.end = ~(resource_size_t)0,
	.name = "PCI mem",
	.flags = IORESOURCE_MEM,
};

int strict_iomem_checks = 1;

namespace {

constexpr unsigned RES_PAGE_SHIFT = 12;
constexpr resource_size_t RES_PAGE_SIZE = 1ULL << RES_PAGE_SHIFT;

DEFINE_SPINLOCK(resource_lock);

struct resource_guard {
	resource_guard() { spin_lock(&resource_lock); }
	~resource_guard() { spin_unlock(&resource_lock); }
	resource_guard(const resource_guard &) = delete;
	resource_guard &operator=(const resource_guard &) = delete;
};

/* Depth first: children before siblings. */
struct resource *next_resource(struct resource *p)
{
	if (p->child)
		return p->child;
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

bool resource_overlaps(const struct resource *r1, const struct resource *r2)
{
	return r1->start <= r2->end && r1->end >= r2->start;
}

bool resource_contains(const struct resource *r1, const struct resource *r2)
{
	if (resource_type(r1) != resource_type(r2))
		return false;
	if ((r1->flags | r2->flags) & IORESOURCE_UNSET)
		return false;
	return r1->start <= r2->start && r1->end >= r2->end;
}

/* Links new among root's children, or returns what is in the way (root
 * itself when new does not fit inside it). */
struct resource *__request_resource(struct resource *root, struct resource *new_res)
{
	resource_size_t start = new_res->start, end = new_res->end;
	if (end < start || start < root->start || end > root->end)
		return root;
	struct resource **p = &root->child;
	for (;;) {
		struct resource *tmp = *p;
		if (!tmp || tmp->start > end) {
			new_res->sibling = tmp;
			*p = new_res;
			new_res->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

int __release_resource(struct resource *old, bool release_child)
{
	if (!old->parent)
		return -EINVAL;
	struct resource **p = &old->parent->child;
	for (;;) {
		struct resource *tmp = *p;
		if (!tmp)
			break;
		if (tmp == old) {
			if (release_child || !tmp->child) {
				*p = tmp->sibling;
			} else {
				/* The children take the node's place. */
				struct resource *chd;
				for (chd = tmp->child;; chd = chd->sibling) {
					chd->parent = tmp->parent;
					if (!chd->sibling)
						break;
				}
				*p = tmp->child;
				chd->sibling = tmp->sibling;
			}
			old->parent = nullptr;
			return 0;
		}
		p = &tmp->sibling;
	}
	return -EINVAL;
}

void __release_child_resources(struct resource *r)
{
	struct resource *p = r->child;
	r->child = nullptr;
	while (p) {
		struct resource *tmp = p;
		p = p->sibling;
		tmp->parent = nullptr;
		tmp->sibling = nullptr;
		__release_child_resources(tmp);
		_printk(KERN_DEBUG "release child resource %pR\n", tmp);
		/* Keep the size, forget the place. */
		resource_size_t size = resource_size(tmp);
		tmp->start = 0;
		tmp->end = size - 1;
	}
}

/* Inserts new at the level where it fits and makes it the parent of the
 * consecutive siblings it covers; returns the conflict otherwise. */
struct resource *__insert_resource(struct resource *parent, struct resource *new_res)
{
	struct resource *first;
	for (;; parent = first) {
		first = __request_resource(parent, new_res);
		if (!first)
			return first;
		if (first == parent)
			return first;
		if (WARN_ON(first == new_res)) /* inserted twice */
			return first;
		if (first->start > new_res->start || first->end < new_res->end)
			break;
		if (first->start == new_res->start && first->end == new_res->end)
			break;
	}

	struct resource *next;
	for (next = first;; next = next->sibling) {
		if (next->start < new_res->start || next->end > new_res->end)
			return next;
		if (!next->sibling)
			break;
		if (next->sibling->start > new_res->end)
			break;
	}

	new_res->parent = parent;
	new_res->sibling = next->sibling;
	new_res->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_res;

	if (parent->child == first) {
		parent->child = new_res;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_res;
	}
	return nullptr;
}

int __adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	struct resource *parent = res->parent;
	resource_size_t end = start + size - 1;

	if (parent) {
		if (start < parent->start || end > parent->end)
			return -EBUSY;
		if (res->sibling && res->sibling->start <= end)
			return -EBUSY;
		struct resource *tmp = parent->child;
		if (tmp != res) {
			while (tmp->sibling != res)
				tmp = tmp->sibling;
			if (start <= tmp->end)
				return -EBUSY;
		}
	}
	for (struct resource *tmp = res->child; tmp; tmp = tmp->sibling)
		if (tmp->start < start || tmp->end > end)
			return -EBUSY;
	res->start = start;
	res->end = end;
	return 0;
}

resource_size_t simple_align_resource(void *, const struct resource *avail, resource_size_t, resource_size_t)
{
	return avail->start;
}

void resource_clip(struct resource *res, resource_size_t min, resource_size_t max)
{
	if (res->start < min)
		res->start = min;
	if (res->end > max)
		res->end = max;
}

/* Finds room for size bytes among root's children; a node being moved
 * (old) counts as free space. */
int __find_resource(struct resource *root, struct resource *old, struct resource *new_res, resource_size_t size,
		    const struct resource_constraint *constraint)
{
	struct resource *thisr = root->child;
	struct resource tmp = *new_res, avail, alloc;
	resource_size_t align = constraint->align ? constraint->align : 1;

	tmp.start = root->start;
	/* A child at the root's start: the first gap begins after it. */
	if (thisr && thisr->start == root->start) {
		tmp.start = thisr == old ? old->start : thisr->end + 1;
		thisr = thisr->sibling;
	}
	for (;;) {
		if (thisr)
			tmp.end = thisr == old ? thisr->end : thisr->start - 1;
		else
			tmp.end = root->end;

		if (tmp.end >= tmp.start) {
			resource_clip(&tmp, constraint->min, constraint->max);
			avail.start = ALIGN(tmp.start, align);
			avail.end = tmp.end;
			avail.flags = new_res->flags & ~IORESOURCE_UNSET;
			if (avail.start >= tmp.start) {
				alloc.flags = avail.flags;
				alloc.start = constraint->alignf(constraint->alignf_data, &avail, size, align);
				alloc.end = alloc.start + size - 1;
				if (alloc.start <= alloc.end && resource_contains(&avail, &alloc)) {
					new_res->start = alloc.start;
					new_res->end = alloc.end;
					return 0;
				}
			}
		}
		if (!thisr || thisr->end == root->end)
			break;
		if (thisr != old)
			tmp.start = thisr->end + 1;
		thisr = thisr->sibling;
	}
	return -EBUSY;
}

int reallocate_resource(struct resource *root, struct resource *old, resource_size_t newsize,
			const struct resource_constraint *constraint)
{
	struct resource new_res = *old;
	int err = __find_resource(root, old, &new_res, newsize, constraint);
	if (err)
		return err;
	if (resource_contains(&new_res, old)) {
		old->start = new_res.start;
		old->end = new_res.end;
		return 0;
	}
	if (old->child)
		return -EBUSY;
	if (resource_contains(old, &new_res)) {
		old->start = new_res.start;
		old->end = new_res.end;
		return 0;
	}
	__release_resource(old, true);
	old->start = new_res.start;
	old->end = new_res.end;
	struct resource *conflict = __request_resource(root, old);
	BUG_ON(conflict);
	return 0;
}

/* The next matching range at or after start, clipped to [start, end]. */
int find_next_iomem_res(resource_size_t start, resource_size_t end, unsigned long flags, unsigned long desc,
			struct resource *res)
{
	if (start >= end)
		return -EINVAL;
	resource_guard guard;
	struct resource *p;
	for (p = iomem_resource.child; p; p = next_resource(p)) {
		if (p->start > end) {
			p = nullptr;
			break;
		}
		if (p->end < start)
			continue;
		if ((p->flags & flags) != flags)
			continue;
		if (desc != IORES_DESC_NONE && desc != p->desc)
			continue;
		break;
	}
	if (!p)
		return -ENODEV;
	*res = {};
	res->start = max(start, p->start);
	res->end = min(end, p->end);
	res->flags = p->flags;
	res->desc = p->desc;
	res->parent = p->parent;
	return 0;
}

int __walk_iomem_res_desc(resource_size_t start, resource_size_t end, unsigned long flags, unsigned long desc,
			  void *arg, int (*func)(struct resource *, void *))
{
	struct resource res;
	int ret = -EINVAL;
	while (start < end && !find_next_iomem_res(start, end, flags, desc, &res)) {
		ret = func(&res, arg);
		if (ret || res.end >= end)
			break;
		start = res.end + 1;
	}
	return ret;
}

int is_ram_page(unsigned long, unsigned long, void *)
{
	return 1;
}

} // namespace

struct resource *request_resource_conflict(struct resource *root, struct resource *new_res)
{
	resource_guard guard;
	return __request_resource(root, new_res);
}

int request_resource(struct resource *root, struct resource *new_res)
{
	return request_resource_conflict(root, new_res) ? -EBUSY : 0;
}

int release_resource(struct resource *old)
{
	resource_guard guard;
	return __release_resource(old, true);
}

int remove_resource(struct resource *old)
{
	resource_guard guard;
	return __release_resource(old, false);
}

void release_child_resources(struct resource *r)
{
	resource_guard guard;
	__release_child_resources(r);
}

struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_res)
{
	resource_guard guard;
	return __insert_resource(parent, new_res);
}

int insert_resource(struct resource *parent, struct resource *new_res)
{
	return insert_resource_conflict(parent, new_res) ? -EBUSY : 0;
}

void insert_resource_expand_to_fit(struct resource *root, struct resource *new_res)
{
	if (new_res->parent)
		return;
	resource_guard guard;
	for (;;) {
		struct resource *conflict = __insert_resource(root, new_res);
		/* Growing over the root, or over itself, can never succeed. */
		if (!conflict || conflict == root || conflict == new_res)
			break;
		if (conflict->start < new_res->start)
			new_res->start = conflict->start;
		if (conflict->end > new_res->end)
			new_res->end = conflict->end;
		_printk("Expanded resource %s due to conflict with %s\n", new_res->name, conflict->name);
	}
}

int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	resource_guard guard;
	return __adjust_resource(res, start, size);
}

int allocate_resource(struct resource *root, struct resource *new_res, resource_size_t size,
		      resource_size_t min, resource_size_t max, resource_size_t align,
		      resource_size_t (*alignf)(void *, const struct resource *, resource_size_t, resource_size_t),
		      void *alignf_data)
{
	struct resource_constraint constraint = {
		.min = min,
		.max = max,
		.align = align,
		.alignf = alignf ? alignf : simple_align_resource,
		.alignf_data = alignf_data,
	};
	resource_guard guard;
	if (new_res->parent)
		return reallocate_resource(root, new_res, size, &constraint);
	int err = __find_resource(root, nullptr, new_res, size, &constraint);
	if (err >= 0 && __request_resource(root, new_res))
		err = -EBUSY;
	return err;
}

struct resource *lookup_resource(struct resource *root, resource_size_t start)
{
	resource_guard guard;
	struct resource *res;
	for (res = root->child; res; res = res->sibling)
		if (res->start == start)
			break;
	return res;
}

resource_size_t resource_alignment(struct resource *res)
{
	switch (res->flags & (IORESOURCE_SIZEALIGN | IORESOURCE_STARTALIGN)) {
	case IORESOURCE_SIZEALIGN:
		return resource_size(res);
	case IORESOURCE_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc)
{
	struct resource res = {};
	res.start = start;
	res.end = start + size - 1;
	int type = 0, other = 0;
	resource_guard guard;
	for (struct resource *p = iomem_resource.child; p; p = p->sibling) {
		bool is_type = (p->flags & flags) == flags && (desc == IORES_DESC_NONE || desc == p->desc);
		if (resource_overlaps(p, &res))
			is_type ? type++ : other++;
	}
	if (type == 0)
		return REGION_DISJOINT;
	if (other == 0)
		return REGION_INTERSECTS;
	return REGION_MIXED;
}

int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, flags, desc, arg, func);
}

int walk_system_ram_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY, IORES_DESC_NONE, arg,
				     func);
}

int walk_mem_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORESOURCE_MEM | IORESOURCE_BUSY, IORES_DESC_NONE, arg, func);
}

/* Whole pages only; a range shorter than a page is skipped and the walk
 * goes on past it. */
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *))
{
	resource_size_t start = (resource_size_t)start_pfn << RES_PAGE_SHIFT;
	resource_size_t end = ((resource_size_t)(start_pfn + nr_pages) << RES_PAGE_SHIFT) - 1;
	unsigned long flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	struct resource res;
	int ret = -EINVAL;
	while (start < end && !find_next_iomem_res(start, end, flags, IORES_DESC_NONE, &res)) {
		unsigned long pfn = (unsigned long)((res.start + RES_PAGE_SIZE - 1) >> RES_PAGE_SHIFT);
		unsigned long end_pfn = (unsigned long)((res.end + 1) >> RES_PAGE_SHIFT);
		if (end_pfn > pfn) {
			ret = func(pfn, end_pfn - pfn, arg);
			if (ret)
				break;
		}
		if (res.end >= end)
			break;
		start = res.end + 1;
	}
	return ret;
}

int page_is_ram(unsigned long pfn)
{
	return walk_system_ram_range(pfn, 1, nullptr, is_ram_page) == 1;
}

int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	resource_guard guard;
	for (struct resource *p = iomem_resource.child; p; p = next_resource(p)) {
		if (p->start >= addr + size)
			continue;
		if (p->end < addr)
			continue;
		if ((p->start >> RES_PAGE_SHIFT) <= (addr >> RES_PAGE_SHIFT) &&
		    (p->end >> RES_PAGE_SHIFT) >= ((addr + size - 1) >> RES_PAGE_SHIFT))
			continue;
		if (p->flags & IORESOURCE_BUSY)
			continue;
		_printk(KERN_WARNING "resource sanity check: requesting [mem %#010llx-%#010llx], which spans more than %s %pR\n",
			(unsigned long long)addr, (unsigned long long)(addr + size - 1), p->name, p);
		return -1;
	}
	return 0;
}

bool iomem_is_exclusive(u64 addr)
{
	if (!strict_iomem_checks)
		return false;
	u64 start = addr & ~(RES_PAGE_SIZE - 1), end = start + RES_PAGE_SIZE - 1;
	resource_guard guard;
	for (struct resource *p = iomem_resource.child; p; p = next_resource(p)) {
		if (p->start > end)
			break;
		if (p->end < start)
			continue;
		if (p->flags & IORESOURCE_BUSY)
			return true;
	}
	return false;
}
