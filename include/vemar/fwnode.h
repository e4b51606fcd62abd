/* Firmware nodes: the common handle over device-tree, ACPI and software
 * nodes.  Each node type supplies its operations; a missing operation means
 * the node type does not have that property.  A device may carry a primary
 * node and one secondary node whose properties fill the primary's gaps. */
#pragma once

#include <vemar/types.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/list.h>

struct fwnode_handle;
struct fwnode_endpoint;
struct fwnode_reference_args;
struct device;

/* Bits of fwnode_handle.flags (device links from firmware). */
#define FWNODE_FLAG_LINKS_ADDED 0x01
#define FWNODE_FLAG_NOT_DEVICE 0x02
#define FWNODE_FLAG_INITIALIZED 0x04
#define FWNODE_FLAG_NEEDS_CHILD_BOUND_ON_ADD 0x08

struct fwnode_handle {
	/* In a node that is itself a secondary: ERR_PTR(-ENODEV). */
	struct fwnode_handle *secondary;
	const struct fwnode_operations *ops;
	struct device *dev;
	struct list_head suppliers;
	struct list_head consumers;
	u8 flags;
};

/* One dependency of a consumer node on a supplier node, recorded by the
 * firmware layer before the devices exist. */
struct fwnode_link {
	struct fwnode_handle *supplier;
	struct list_head s_hook;
	struct fwnode_handle *consumer;
	struct list_head c_hook;
};

#define NR_FWNODE_REFERENCE_ARGS 8

struct fwnode_reference_args {
	struct fwnode_handle *fwnode;
	u32 nargs;
	u64 args[NR_FWNODE_REFERENCE_ARGS];
};

struct fwnode_endpoint {
	u32 port;
	u32 id;
	const struct fwnode_handle *local_fwnode;
};

struct fwnode_operations {
	struct fwnode_handle *(*get)(struct fwnode_handle *fwnode);
	void (*put)(struct fwnode_handle *fwnode);
	bool (*device_is_available)(const struct fwnode_handle *fwnode);
	const void *(*device_get_match_data)(const struct fwnode_handle *fwnode, const struct device *dev);
	bool (*property_present)(const struct fwnode_handle *fwnode, const char *propname);
	int (*property_read_int_array)(const struct fwnode_handle *fwnode, const char *propname,
				       unsigned int elem_size, void *val, size_t nval);
	int (*property_read_string_array)(const struct fwnode_handle *fwnode, const char *propname,
					  const char **val, size_t nval);
	const char *(*get_name)(const struct fwnode_handle *fwnode);
	const char *(*get_name_prefix)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*get_parent)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*get_next_child_node)(const struct fwnode_handle *fwnode,
						     struct fwnode_handle *child);
	struct fwnode_handle *(*get_named_child_node)(const struct fwnode_handle *fwnode, const char *name);
	int (*get_reference_args)(const struct fwnode_handle *fwnode, const char *prop, const char *nargs_prop,
				  unsigned int nargs, unsigned int index, struct fwnode_reference_args *args);
	struct fwnode_handle *(*graph_get_next_endpoint)(const struct fwnode_handle *fwnode,
							 struct fwnode_handle *prev);
	struct fwnode_handle *(*graph_get_remote_endpoint)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*graph_get_port_parent)(struct fwnode_handle *fwnode);
	int (*graph_parse_endpoint)(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint);
	int (*add_links)(struct fwnode_handle *fwnode);
};

/* Dispatch: an int operation yields -EINVAL for a missing or error-valued
 * node and -ENXIO when the table lacks it; a pointer operation yields NULL
 * in both cases; a void operation does nothing. */
static inline bool fwnode_has_op(const struct fwnode_handle *f)
{
	return f && !IS_ERR(f) && f->ops;
}

#define fwnode_has_op_(fwnode, op) (fwnode_has_op(fwnode) && (fwnode)->ops->op)
#define fwnode_call_int_op(fwnode, op, ...)                                                         \
	(!(fwnode) || IS_ERR(fwnode) ? -EINVAL                                                      \
	 : fwnode_has_op_(fwnode, op) ? (fwnode)->ops->op(fwnode, ##__VA_ARGS__)                   \
				      : -ENXIO)
#define fwnode_call_bool_op(fwnode, op, ...)                                                        \
	(fwnode_has_op_(fwnode, op) ? (fwnode)->ops->op(fwnode, ##__VA_ARGS__) : false)
#define fwnode_call_ptr_op(fwnode, op, ...)                                                         \
	(fwnode_has_op_(fwnode, op) ? (fwnode)->ops->op(fwnode, ##__VA_ARGS__) : nullptr)
#define fwnode_call_void_op(fwnode, op, ...)                                                        \
	do {                                                                                        \
		if (fwnode_has_op_(fwnode, op))                                                     \
			(fwnode)->ops->op(fwnode, ##__VA_ARGS__);                                   \
	} while (0)

static inline void fwnode_init(struct fwnode_handle *fwnode, const struct fwnode_operations *ops)
{
	fwnode->ops = ops;
	INIT_LIST_HEAD(&fwnode->consumers);
	INIT_LIST_HEAD(&fwnode->suppliers);
}

static inline void fwnode_dev_initialized(struct fwnode_handle *fwnode, bool initialized)
{
	if (IS_ERR_OR_NULL(fwnode))
		return;
	if (initialized)
		fwnode->flags |= FWNODE_FLAG_INITIALIZED;
	else
		fwnode->flags &= (u8)~FWNODE_FLAG_INITIALIZED;
}

/* The node the table's get returns (another handle, possibly), or the
 * node itself when the table has no get. */
static inline struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *f)
{
	if (fwnode_has_op_(f, get))
		return f->ops->get(f);
	return f;
}

static inline void fwnode_handle_put(struct fwnode_handle *f)
{
	fwnode_call_void_op(f, put);
}

static inline const char *fwnode_get_name(const struct fwnode_handle *f)
{
	return fwnode_call_ptr_op(f, get_name);
}

static inline const char *fwnode_get_name_prefix(const struct fwnode_handle *f)
{
	return fwnode_call_ptr_op(f, get_name_prefix);
}

/* The parent with a reference held, or NULL at the root. */
static inline struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *f)
{
	return fwnode_call_ptr_op(f, get_parent);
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
