/* Managed resources: records on a device's list, released newest first
 * when a probe fails, at unbind and at the device's release; groups mark
 * nested sets that can be released on their own. */
#include "base.h"
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/io.h>
#include <vemar/ioport.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {
struct devres_node {
	struct list_head entry;
	dr_release_t release;
	const char *name;
	size_t size;
};

struct devres {
	struct devres_node node;
	alignas(16) u8 data[];
};

struct devres_group {
	struct devres_node node[2];
	void *id;
	int color;
};

void group_open_release(struct device *, void *) {}
void group_close_release(struct device *, void *) {}

struct devres_group *node_to_group(struct devres_node *node)
{
	if (node->release == &group_open_release)
		return container_of(node, struct devres_group, node[0]);
	if (node->release == &group_close_release)
		return container_of(node, struct devres_group, node[1]);
	return nullptr;
}

void add_dr(struct device *dev, struct devres_node *node)
{
	BUG_ON(!list_empty(&node->entry));
	list_add_tail(&node->entry, &dev->devres_head);
}

struct devres *find_dr(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres_node *node;
	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		struct devres *dr = container_of(node, struct devres, node);
		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

int remove_nodes(struct device *dev, struct list_head *first, struct list_head *end, struct list_head *todo)
{
	struct devres_node *node, *n;
	int cnt = 0, nr_groups = 0;

	/* Pass 1: ordinary records go to the to-do list in order. */
	node = list_entry(first, struct devres_node, entry);
	list_for_each_entry_safe_from(node, n, end, entry) {
		struct devres_group *grp = node_to_group(node);
		if (grp) {
			grp->color = 0;
			nr_groups++;
		} else {
			if (&node->entry == first)
				first = first->next;
			list_move_tail(&node->entry, todo);
			cnt++;
		}
	}
	if (!nr_groups)
		return cnt;

	/* Pass 2: groups wholly inside the range go too. */
	node = list_entry(first, struct devres_node, entry);
	list_for_each_entry_safe_from(node, n, end, entry) {
		struct devres_group *grp = node_to_group(node);
		BUG_ON(!grp || list_empty(&grp->node[0].entry));
		grp->color++;
		if (list_empty(&grp->node[1].entry))
			grp->color++;
		BUG_ON(grp->color <= 0 || grp->color > 2);
		if (grp->color == 2) {
			list_move_tail(&grp->node[0].entry, todo);
			list_del_init(&grp->node[1].entry);
		}
	}
	return cnt;
}

void release_nodes(struct device *dev, struct list_head *todo)
{
	struct devres_node *node, *tmp;
	/* Newest first. */
	list_for_each_entry_safe_reverse(node, tmp, todo, entry) {
		struct devres *dr = container_of(node, struct devres, node);
		list_del(&node->entry);
		node->release(dev, dr->data);
		kfree(node);
	}
}

struct devres_group *find_group(struct device *dev, void *id)
{
	struct devres_node *node;
	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		struct devres_group *grp;
		if (node->release != &group_open_release)
			continue;
		grp = container_of(node, struct devres_group, node[0]);
		if (id) {
			if (grp->id == id)
				return grp;
		} else if (list_empty(&grp->node[1].entry)) {
			return grp;
		}
	}
	return nullptr;
}

void devm_kmalloc_release(struct device *, void *) {}

int devm_kmalloc_match(struct device *, void *res, void *data)
{
	return res == data;
}

struct action_devres {
	void *data;
	void (*action)(void *);
};

int devm_action_match(struct device *, void *res, void *p)
{
	struct action_devres *devres = (struct action_devres *)res;
	struct action_devres *target = (struct action_devres *)p;
	return devres->action == target->action && devres->data == target->data;
}

void devm_action_release(struct device *, void *res)
{
	struct action_devres *devres = (struct action_devres *)res;
	devres->action(devres->data);
}

void devm_ioremap_release(struct device *, void *res)
{
	iounmap(*(void **)res);
}
} // namespace

void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int, const char *name)
{
	struct devres *dr = (struct devres *)kmalloc(sizeof(struct devres) + size, gfp | __GFP_ZERO);
	if (unlikely(!dr))
		return nullptr;
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	dr->node.name = name;
	dr->node.size = size;
	return dr->data;
}

void devres_free(void *res)
{
	if (res) {
		struct devres *dr = container_of((u8(*)[])res, struct devres, data);
		BUG_ON(!list_empty(&dr->node.entry));
		kfree(dr);
	}
}

void devres_add(struct device *dev, void *res)
{
	struct devres *dr = container_of((u8(*)[])res, struct devres, data);
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &dr->node);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres *dr = find_dr(dev, release, match, match_data);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}

void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data)
{
	struct devres *new_dr = container_of((u8(*)[])new_res, struct devres, data);
	struct devres *dr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	dr = find_dr(dev, new_dr->node.release, match, match_data);
	if (!dr) {
		add_dr(dev, &new_dr->node);
		dr = new_dr;
		new_res = nullptr;
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	devres_free(new_res);
	return dr->data;
}

void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres *dr = find_dr(dev, release, match, match_data);
	if (dr)
		list_del_init(&dr->node.entry);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}

int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (unlikely(!res))
		return -ENOENT;
	devres_free(res);
	return 0;
}

int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (unlikely(!res))
		return -ENOENT;
	release(dev, res);
	devres_free(res);
	return 0;
}

int devres_release_all(struct device *dev)
{
	unsigned long flags;
	LIST_HEAD(todo);
	int cnt;

	/* Never initialised: nothing recorded. */
	if (WARN_ON(dev->devres_head.next == nullptr))
		return -ENODEV;
	if (list_empty(&dev->devres_head))
		return 0;
	spin_lock_irqsave(&dev->devres_lock, flags);
	cnt = remove_nodes(dev, dev->devres_head.next, &dev->devres_head, &todo);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	release_nodes(dev, &todo);
	return cnt;
}

void *devres_open_group(struct device *dev, void *id, gfp_t gfp)
{
	struct devres_group *grp;
	unsigned long flags;

	grp = (struct devres_group *)kmalloc(sizeof(*grp), gfp);
	if (unlikely(!grp))
		return nullptr;
	grp->node[0].release = &group_open_release;
	grp->node[1].release = &group_close_release;
	INIT_LIST_HEAD(&grp->node[0].entry);
	INIT_LIST_HEAD(&grp->node[1].entry);
	grp->node[0].name = "grp<";
	grp->node[1].name = "grp>";
	grp->node[0].size = grp->node[1].size = 0;
	grp->id = grp;
	if (id)
		grp->id = id;
	grp->color = 0;
	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &grp->node[0]);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return grp->id;
}

void devres_close_group(struct device *dev, void *id)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres_group *grp = find_group(dev, id);
	if (grp)
		add_dr(dev, &grp->node[1]);
	else
		WARN_ON(1);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

void devres_remove_group(struct device *dev, void *id)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres_group *grp = find_group(dev, id);
	if (grp) {
		list_del_init(&grp->node[0].entry);
		list_del_init(&grp->node[1].entry);
	} else {
		WARN_ON(1);
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	kfree(grp);
}

int devres_release_group(struct device *dev, void *id)
{
	struct devres_group *grp;
	unsigned long flags;
	LIST_HEAD(todo);
	int cnt = 0;

	spin_lock_irqsave(&dev->devres_lock, flags);
	grp = find_group(dev, id);
	if (grp) {
		struct list_head *first = &grp->node[0].entry;
		struct list_head *end = &dev->devres_head;
		if (!list_empty(&grp->node[1].entry))
			end = grp->node[1].entry.next;
		cnt = remove_nodes(dev, first, end, &todo);
		spin_unlock_irqrestore(&dev->devres_lock, flags);
		release_nodes(dev, &todo);
	} else {
		WARN_ON(1);
		spin_unlock_irqrestore(&dev->devres_lock, flags);
	}
	return cnt;
}

int __devm_add_action(struct device *dev, void (*action)(void *), void *data, const char *name)
{
	struct action_devres *devres;
	devres = (struct action_devres *)__devres_alloc_node(devm_action_release, sizeof(struct action_devres),
							    GFP_KERNEL, -1, name);
	if (!devres)
		return -ENOMEM;
	devres->data = data;
	devres->action = action;
	devres_add(dev, devres);
	return 0;
}

void devm_remove_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = { .data = data, .action = action };
	WARN_ON(devres_destroy(dev, devm_action_release, devm_action_match, &devres));
}

void devm_release_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = { .data = data, .action = action };
	WARN_ON(devres_release(dev, devm_action_release, devm_action_match, &devres));
}

void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	if (unlikely(!size))
		return ZERO_SIZE_PTR;
	void *dr = __devres_alloc_node(devm_kmalloc_release, size, gfp, dev_to_node(dev), "devm_kzalloc_release");
	if (unlikely(!dr))
		return nullptr;
	devres_add(dev, dr);
	return dr;
}

void devm_kfree(struct device *dev, const void *p)
{
	if (unlikely(ZERO_OR_NULL_PTR(p)))
		return;
	int rc = devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, (void *)p);
	WARN_ON(rc);
}

char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t size = strlen(s) + 1;
	char *buf = (char *)devm_kmalloc(dev, size, gfp);
	if (buf)
		memcpy(buf, s, size);
	return buf;
}

char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list ap, aq;
	va_start(ap, fmt);
	va_copy(aq, ap);
	int len = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);
	char *p = (char *)devm_kmalloc(dev, (size_t)len + 1, gfp);
	if (p)
		vsnprintf(p, (size_t)len + 1, fmt, ap);
	va_end(ap);
	return p;
}

void *devm_ioremap(struct device *dev, u64 offset, size_t size)
{
	void **ptr = (void **)devres_alloc(devm_ioremap_release, sizeof(*ptr), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	void *addr = ioremap(offset, size);
	if (addr) {
		*ptr = addr;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return addr;
}

void *devm_ioremap_resource(struct device *dev, const struct resource *res)
{
	if (!res || resource_type(res) != IORESOURCE_MEM) {
		dev_err(dev, "invalid resource\n");
		return ERR_PTR(-EINVAL);
	}
	void *dest_ptr = devm_ioremap(dev, res->start, (size_t)resource_size(res));
	if (!dest_ptr) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		return ERR_PTR(-ENOMEM);
	}
	return dest_ptr;
}
