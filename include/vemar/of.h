/* The live device tree: nodes, their properties and the lookups over them
 * (by path, alias, name, type, compatible string and phandle), and the
 * property readers drivers use.  The tree is built once at boot from the
 * flattened blob (include/vemar/of_fdt.h) and rooted at of_root. */
#pragma once

#include <vemar/types.h>
#include <vemar/fwnode.h>

typedef u32 phandle;

struct property {
	char *name;
	int length;
	void *value;
	struct property *next;
	unsigned long _flags;
};

struct device_node {
	const char *name;
	phandle phandle;
	const char *full_name; /* this node's own unit name as in the blob; "" for the root */
	struct fwnode_handle fwnode;
	struct property *properties;
	struct property *deadprops;
	struct device_node *parent;
	struct device_node *child;
	struct device_node *sibling;
	unsigned long _flags;
	void *data;
};

/* Bit numbers in device_node._flags. */
#define OF_DYNAMIC 1
#define OF_DETACHED 2
#define OF_POPULATED 3
#define OF_POPULATED_BUS 4
#define OF_OVERLAY 5
#define OF_OVERLAY_FREE_CSET 6

#define OF_ROOT_NODE_ADDR_CELLS_DEFAULT 1
#define OF_ROOT_NODE_SIZE_CELLS_DEFAULT 1

/* One usable property of /aliases: "serial0" = path gives stem "serial",
 * id 0. */
struct alias_prop {
	struct list_head link;
	const char *alias;
	struct device_node *np;
	int id;
	char stem[];
};

#define MAX_PHANDLE_ARGS 16
struct phandle_args {
	struct device_node *np;
	int args_count;
	u32 args[MAX_PHANDLE_ARGS];
};

/* A walk over a phandle list property (drivers/of/phandle.cpp). */
struct of_phandle_iterator {
	const char *cells_name;
	int cell_count;
	const struct device_node *parent;
	const __be32 *list_end;
	const __be32 *phandle_end;
	const __be32 *cur;
	u32 cur_count;
	phandle phandle;
	struct device_node *node;
};

static inline bool of_node_check_flag(const struct device_node *n, unsigned long flag)
{
	return (n->_flags >> flag) & 1;
}

static inline void of_node_set_flag(struct device_node *n, unsigned long flag)
{
	__atomic_fetch_or(&n->_flags, 1UL << flag, __ATOMIC_RELAXED);
}

__BEGIN_DECLS
extern struct device_node *of_root;
extern struct device_node *of_chosen;
extern struct device_node *of_aliases;
extern struct device_node *of_stdout;
extern const char *of_stdout_options;
bool of_console_check(struct device_node *dn, char *name, int index);
extern struct list_head aliases_lookup;
extern const struct fwnode_operations of_fwnode_ops;
/* Records the node's dependencies on other nodes as firmware-node links. */
int of_fwnode_add_links(struct fwnode_handle *fwnode);

/* Boot-tree nodes live for the life of the system, so their references
 * are not counted. */
struct device_node *of_node_get(struct device_node *node);
void of_node_put(struct device_node *node);

void of_node_init(struct device_node *node);
bool of_node_name_eq(const struct device_node *np, const char *name);
bool of_node_name_prefix(const struct device_node *np, const char *prefix);

struct property *of_find_property(const struct device_node *np, const char *name, int *lenp);
const void *of_get_property(const struct device_node *np, const char *name, int *lenp);
const void *__of_get_property(const struct device_node *np, const char *name, int *lenp);

int of_n_addr_cells(struct device_node *np);
int of_n_size_cells(struct device_node *np);

int of_device_is_compatible(const struct device_node *device, const char *compat);
int __of_device_is_compatible(const struct device_node *device, const char *compat,
			      const char *type, const char *name);
bool of_device_is_available(const struct device_node *device);
int of_machine_is_compatible(const char *compat);

int of_property_read_variable_u32_array(const struct device_node *np, const char *propname,
					u32 *out_values, size_t sz_min, size_t sz_max);
int of_property_read_variable_u64_array(const struct device_node *np, const char *propname,
					u64 *out_values, size_t sz_min, size_t sz_max);
int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index,
			       u32 *out_value);
int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value);
int of_property_read_string(const struct device_node *np, const char *propname,
			    const char **out_string);
int of_property_match_string(const struct device_node *np, const char *propname,
			     const char *string);
int of_property_count_elems_of_size(const struct device_node *np, const char *propname,
				    int elem_size);

struct device_node *of_get_parent(const struct device_node *node);
struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev);
struct device_node *of_get_child_by_name(const struct device_node *node, const char *name);
struct device_node *__of_find_all_nodes(struct device_node *prev);
struct device_node *of_find_all_nodes(struct device_node *prev);
struct device_node *of_find_node_by_name(struct device_node *from, const char *name);
struct device_node *of_find_compatible_node(struct device_node *from, const char *type,
					    const char *compat);
struct device_node *of_find_node_opts_by_path(const char *path, const char **opts);
static inline struct device_node *of_find_node_by_path(const char *path)
{
	return of_find_node_opts_by_path(path, nullptr);
}
struct device_node *of_find_node_by_phandle(phandle handle);
void __of_phandle_cache_inv_entry(phandle handle);

int of_phandle_iterator_init(struct of_phandle_iterator *it, const struct device_node *np,
			     const char *list_name, const char *cells_name, int cell_count);
int of_phandle_iterator_next(struct of_phandle_iterator *it);
int of_phandle_iterator_args(struct of_phandle_iterator *it, u32 *args, int size);
int __of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name,
				 int cell_count, int index, struct phandle_args *out_args);
int of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name,
			       int index, struct phandle_args *out_args);
int of_parse_phandle_with_fixed_args(const struct device_node *np, const char *list_name, int cell_count,
				     int index, struct phandle_args *out_args);
struct device_node *of_parse_phandle(const struct device_node *np, const char *phandle_name, int index);
int of_count_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name);

int of_alias_get_id(struct device_node *np, const char *stem);
int of_alias_get_highest_id(const char *stem);
void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align));
__END_DECLS

static inline struct device_node *to_of_node(const struct fwnode_handle *fwnode)
{
	if (!fwnode || fwnode->ops != &of_fwnode_ops)
		return nullptr;
	return (struct device_node *)((char *)fwnode - __builtin_offsetof(struct device_node, fwnode));
}

/* Compatible strings compare without regard to letter case: the first
 * `len` bytes of `s` against all of `compat`. */
static inline bool of_compat_equal(const char *s, size_t len, const char *compat)
{
	size_t i = 0;
	for (; i < len && compat[i]; i++) {
		char a = s[i], b = compat[i];
		if (a >= 'A' && a <= 'Z')
			a = (char)(a + 'a' - 'A');
		if (b >= 'A' && b <= 'Z')
			b = (char)(b + 'a' - 'A');
		if (a != b)
			return false;
	}
	return i == len && !compat[i];
}

static inline u64 of_read_number(const u32 *cell, int size)
{
	u64 r = 0;
	for (; size--; cell++)
		r = (r << 32) | __builtin_bswap32(*cell);
	return r;
}
