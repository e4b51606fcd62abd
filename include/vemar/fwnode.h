/* Firmware nodes: the common handle over device-tree, ACPI and software
 * nodes.  Each node type supplies its operations; a missing operation means
 * the node type does not have that property. */
#pragma once

#include <vemar/types.h>
#include <vemar/err.h>

struct fwnode_handle;

struct fwnode_operations {
	struct fwnode_handle *(*get)(struct fwnode_handle *fwnode);
	void (*put)(struct fwnode_handle *fwnode);
	const char *(*get_name)(const struct fwnode_handle *fwnode);
	const char *(*get_name_prefix)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*get_parent)(const struct fwnode_handle *fwnode);
};

struct fwnode_handle {
	struct fwnode_handle *secondary;
	const struct fwnode_operations *ops;
};

static inline bool fwnode_has_op(const struct fwnode_handle *f)
{
	return f && !IS_ERR(f) && f->ops;
}

static inline struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *f)
{
	if (fwnode_has_op(f) && f->ops->get)
		return f->ops->get(f);
	return f;
}

static inline void fwnode_handle_put(struct fwnode_handle *f)
{
	if (fwnode_has_op(f) && f->ops->put)
		f->ops->put(f);
}

static inline const char *fwnode_get_name(const struct fwnode_handle *f)
{
	return fwnode_has_op(f) && f->ops->get_name ? f->ops->get_name(f) : nullptr;
}

static inline const char *fwnode_get_name_prefix(const struct fwnode_handle *f)
{
	return fwnode_has_op(f) && f->ops->get_name_prefix ? f->ops->get_name_prefix(f) : nullptr;
}

/* The parent with a reference held, or NULL at the root. */
static inline struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *f)
{
	return fwnode_has_op(f) && f->ops->get_parent ? f->ops->get_parent(f) : nullptr;
}

static inline unsigned int fwnode_count_parents(const struct fwnode_handle *f)
{
	unsigned int count = 0;
	struct fwnode_handle *p = fwnode_get_parent(f);
	while (p) {
		struct fwnode_handle *next = fwnode_get_parent(p);
		fwnode_handle_put(p);
		p = next;
		count++;
	}
	return count;
}

/* The ancestor depth levels up (depth 0 is the node), with a reference. */
static inline struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *f, unsigned int depth)
{
	f = fwnode_handle_get(f);
	while (f && depth--) {
		struct fwnode_handle *p = fwnode_get_parent(f);
		fwnode_handle_put(f);
		f = p;
	}
	return f;
}
