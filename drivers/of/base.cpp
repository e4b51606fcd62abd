/* The live device tree: finding nodes (path, alias, name, compatible
 * string, phandle), reading their properties, and the alias list.  Readers
 * hold devtree_lock for each step over the lists. */
#include <vemar/of.h>
#include <vemar/list.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/spinlock.h>
#include <vemar/printk.h>
#include <vemar/kstrtox.h>

struct device_node *of_root;
struct device_node *of_chosen;
struct device_node *of_aliases;
struct device_node *of_stdout;
const char *of_stdout_options;
LIST_HEAD(aliases_lookup);
DEFINE_RAW_SPINLOCK(devtree_lock);

namespace {

const char *find_or_end(const char *s, int c)
{
	return strnchrnul(s, (size_t)-1, c);
}

size_t span_without(const char *s, const char *reject)
{
	size_t n = 0;
	while (s[n] && !strchr(reject, s[n]))
		n++;
	return n;
}

constexpr bool is_digit(int c)
{
	return c >= '0' && c <= '9';
}

constexpr unsigned OF_PHANDLE_CACHE_BITS = 7;
constexpr unsigned OF_PHANDLE_CACHE_SZ = 1U << OF_PHANDLE_CACHE_BITS;
struct device_node *phandle_cache[OF_PHANDLE_CACHE_SZ];

constexpr u32 of_phandle_cache_hash(phandle handle)
{
	return (u32)(handle * 0x61c88647U) >> (32 - OF_PHANDLE_CACHE_BITS);
}

/* The node's own name: its unit name after any '/'. */
const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');
	return tail ? tail + 1 : path;
}

bool __of_node_is_type(const struct device_node *np, const char *type)
{
	const char *match = (const char *)__of_get_property(np, "device_type", nullptr);
	return np && match && type && !strcmp(match, type);
}

bool __of_device_is_available(const struct device_node *device)
{
	if (!device)
		return false;
	int statlen;
	const char *status = (const char *)__of_get_property(device, "status", &statlen);
	if (!status)
		return true;
	if (statlen > 0 && (!strcmp(status, "okay") || !strcmp(status, "ok")))
		return true;
	return false;
}

/* Checks that the property holds at least `min` (and, with a non-zero
 * `max`, at most `max`) bytes. */
const void *of_find_property_value_of_size(const struct device_node *np, const char *propname,
					   u32 min, u32 max, size_t *len)
{
	struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return ERR_PTR(-EINVAL);
	if (!prop->value || !prop->length)
		return ERR_PTR(-ENODATA);
	if ((u32)prop->length < min)
		return ERR_PTR(-EOVERFLOW);
	if (max && (u32)prop->length > max)
		return ERR_PTR(-EOVERFLOW);
	if (len)
		*len = (size_t)prop->length;
	return prop->value;
}

u32 be32_at(const void *p, size_t i)
{
	const u8 *b = (const u8 *)p + 4 * i;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

struct device_node *__of_find_node_by_path(struct device_node *parent, const char *path)
{
	size_t len = span_without(path, "/:");
	if (!len)
		return nullptr;
	for (struct device_node *child = parent->child; child; child = child->sibling) {
		const char *name = kbasename(child->full_name);
		if (strlen(name) == len && !strncmp(path, name, len))
			return child;
	}
	return nullptr;
}

} // namespace

struct device_node *of_node_get(struct device_node *node)
{
	return node;
}

void of_node_put(struct device_node *)
{
}

void of_node_init(struct device_node *node)
{
	fwnode_init(&node->fwnode, &of_fwnode_ops);
	node->fwnode.secondary = nullptr;
	node->fwnode.dev = nullptr;
	node->fwnode.flags = 0;
}

bool of_node_name_eq(const struct device_node *np, const char *name)
{
	if (!np)
		return false;
	const char *node_name = kbasename(np->full_name);
	size_t len = find_or_end(node_name, '@') - node_name;
	return strlen(name) == len && !strncmp(node_name, name, len);
}

bool of_node_name_prefix(const struct device_node *np, const char *prefix)
{
	if (!np)
		return false;
	return !strncmp(kbasename(np->full_name), prefix, strlen(prefix));
}

struct property *__of_find_property(const struct device_node *np, const char *name, int *lenp)
{
	if (!np)
		return nullptr;
	for (struct property *pp = np->properties; pp; pp = pp->next) {
		if (!strcmp(pp->name, name)) {
			if (lenp)
				*lenp = pp->length;
			return pp;
		}
	}
	return nullptr;
}

struct property *of_find_property(const struct device_node *np, const char *name, int *lenp)
{
	scoped_spinlock_irqsave guard(&devtree_lock);
	return __of_find_property(np, name, lenp);
}

const void *__of_get_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp = __of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

const void *of_get_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp = of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

int of_n_addr_cells(struct device_node *np)
{
	do {
		if (np->parent)
			np = np->parent;
		const u32 *ip = (const u32 *)of_get_property(np, "#address-cells", nullptr);
		if (ip)
			return (int)be32_at(ip, 0);
	} while (np->parent);
	return OF_ROOT_NODE_ADDR_CELLS_DEFAULT;
}

int of_n_size_cells(struct device_node *np)
{
	do {
		if (np->parent)
			np = np->parent;
		const u32 *ip = (const u32 *)of_get_property(np, "#size-cells", nullptr);
		if (ip)
			return (int)be32_at(ip, 0);
	} while (np->parent);
	return OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
}

int __of_device_is_compatible(const struct device_node *device, const char *compat, const char *type,
			      const char *name)
{
	int score = 0;
	if (compat && compat[0]) {
		struct property *prop = __of_find_property(device, "compatible", nullptr);
		const char *cp = prop ? (const char *)prop->value : nullptr;
		int left = prop ? prop->length : 0;
		int index = 0;
		for (; cp && left > 0; index++) {
			size_t l = strnlen(cp, (size_t)left);
			if (of_compat_equal(cp, l, compat)) {
				score = 0x3fffffff - (index << 2);
				break;
			}
			left -= (int)l + 1;
			cp += l + 1;
		}
		if (!score)
			return 0;
	}
	if (type && type[0]) {
		if (!__of_node_is_type(device, type))
			return 0;
		score += 2;
	}
	if (name && name[0]) {
		if (!of_node_name_eq(device, name))
			return 0;
		score++;
	}
	return score;
}

int of_device_is_compatible(const struct device_node *device, const char *compat)
{
	scoped_spinlock_irqsave guard(&devtree_lock);
	return __of_device_is_compatible(device, compat, nullptr, nullptr);
}

int of_machine_is_compatible(const char *compat)
{
	struct device_node *root = of_find_node_by_path("/");
	if (!root)
		return 0;
	int rc = of_device_is_compatible(root, compat);
	of_node_put(root);
	return rc;
}

bool of_device_is_available(const struct device_node *device)
{
	scoped_spinlock_irqsave guard(&devtree_lock);
	return __of_device_is_available(device);
}

int of_property_read_variable_u32_array(const struct device_node *np, const char *propname,
					u32 *out_values, size_t sz_min, size_t sz_max)
{
	size_t sz;
	const void *val = of_find_property_value_of_size(np, propname, (u32)(sz_min * sizeof(u32)),
							 (u32)(sz_max * sizeof(u32)), &sz);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	size_t count = sz_max ? sz / sizeof(u32) : sz_min;
	for (size_t i = 0; i < count; i++)
		out_values[i] = be32_at(val, i);
	return (int)count;
}

int of_property_read_variable_u64_array(const struct device_node *np, const char *propname,
					u64 *out_values, size_t sz_min, size_t sz_max)
{
	size_t sz;
	const void *val = of_find_property_value_of_size(np, propname, (u32)(sz_min * sizeof(u64)),
							 (u32)(sz_max * sizeof(u64)), &sz);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	size_t count = sz_max ? sz / sizeof(u64) : sz_min;
	for (size_t i = 0; i < count; i++)
		out_values[i] = (u64)be32_at(val, 2 * i) << 32 | be32_at(val, 2 * i + 1);
	return (int)count;
}

int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index,
			       u32 *out_value)
{
	const void *val = of_find_property_value_of_size(np, propname, (index + 1) * (u32)sizeof(u32), 0,
							 nullptr);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	*out_value = be32_at(val, index);
	return 0;
}

int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value)
{
	const void *val = of_find_property_value_of_size(np, propname, sizeof(u64), 0, nullptr);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	*out_value = (u64)be32_at(val, 0) << 32 | be32_at(val, 1);
	return 0;
}

int of_property_read_string(const struct device_node *np, const char *propname,
			    const char **out_string)
{
	const struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->length)
		return -ENODATA;
	if (strnlen((const char *)prop->value, (size_t)prop->length) >= (size_t)prop->length)
		return -EILSEQ;
	*out_string = (const char *)prop->value;
	return 0;
}

int of_property_match_string(const struct device_node *np, const char *propname, const char *string)
{
	const struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value || !prop->length)
		return -ENODATA;
	const char *p = (const char *)prop->value;
	const char *end = p + prop->length;
	for (int i = 0; p < end; i++) {
		size_t l = strnlen(p, (size_t)(end - p)) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (!strcmp(string, p))
			return i;
		p += l;
	}
	return -ENODATA;
}

int of_property_count_elems_of_size(const struct device_node *np, const char *propname, int elem_size)
{
	struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value || !prop->length)
		return -ENODATA;
	if (prop->length % elem_size != 0) {
		pr_err("OF: size of %s in node %pOF is not a multiple of %d\n", propname, np, elem_size);
		return -EINVAL;
	}
	return prop->length / elem_size;
}

struct device_node *of_get_parent(const struct device_node *node)
{
	if (!node)
		return nullptr;
	scoped_spinlock_irqsave guard(&devtree_lock);
	return of_node_get(node->parent);
}

struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev)
{
	if (!node)
		return nullptr;
	scoped_spinlock_irqsave guard(&devtree_lock);
	struct device_node *next = prev ? prev->sibling : node->child;
	of_node_get(next);
	of_node_put(prev);
	return next;
}

struct device_node *of_get_child_by_name(const struct device_node *node, const char *name)
{
	for (struct device_node *child = of_get_next_child(node, nullptr); child;
	     child = of_get_next_child(node, child)) {
		if (of_node_name_eq(child, name))
			return child;
	}
	return nullptr;
}

struct device_node *__of_find_all_nodes(struct device_node *prev)
{
	struct device_node *np;
	if (!prev) {
		np = of_root;
	} else if (prev->child) {
		np = prev->child;
	} else {
		/* Walk back up looking for a sibling, or the end of the tree. */
		np = prev;
		while (np->parent && !np->sibling)
			np = np->parent;
		np = np->sibling;
	}
	return np;
}

struct device_node *of_find_all_nodes(struct device_node *prev)
{
	scoped_spinlock_irqsave guard(&devtree_lock);
	struct device_node *np = __of_find_all_nodes(prev);
	of_node_get(np);
	of_node_put(prev);
	return np;
}

struct device_node *of_find_node_by_name(struct device_node *from, const char *name)
{
	scoped_spinlock_irqsave guard(&devtree_lock);
	struct device_node *np = from ? __of_find_all_nodes(from) : of_root;
	for (; np; np = __of_find_all_nodes(np)) {
		if (of_node_name_eq(np, name) && of_node_get(np))
			break;
	}
	of_node_put(from);
	return np;
}

struct device_node *of_find_compatible_node(struct device_node *from, const char *type,
					    const char *compatible)
{
	scoped_spinlock_irqsave guard(&devtree_lock);
	struct device_node *np = from ? __of_find_all_nodes(from) : of_root;
	for (; np; np = __of_find_all_nodes(np)) {
		if (__of_device_is_compatible(np, compatible, type, nullptr) && of_node_get(np))
			break;
	}
	of_node_put(from);
	return np;
}

namespace {

/* Aliases may name aliases; a chain this long is a loop. */
constexpr int max_alias_depth = 8;

struct device_node *find_node_by_path(const char *path, const char **opts, int alias_depth);

/* The alias's value, if it is a string that ends inside the property. */
const char *alias_path(const struct property *pp)
{
	if (!pp->value || pp->length <= 0 || !memchr(pp->value, 0, (size_t)pp->length))
		return nullptr;
	return (const char *)pp->value;
}

struct device_node *find_node_by_path(const char *path, const char **opts, int alias_depth)
{
	struct device_node *np = nullptr;
	const char *separator = strchr(path, ':');

	if (opts)
		*opts = separator ? separator + 1 : nullptr;

	if (!strcmp(path, "/"))
		return of_node_get(of_root);

	/* An alias first, then the rest of the path from its node. */
	if (*path != '/') {
		if (!of_aliases || alias_depth >= max_alias_depth)
			return nullptr;
		const char *p = separator;
		if (!p)
			p = find_or_end(path, '/');
		size_t len = (size_t)(p - path);
		for (struct property *pp = of_aliases->properties; pp; pp = pp->next) {
			if (strlen(pp->name) == len && !strncmp(pp->name, path, len)) {
				const char *target = alias_path(pp);
				if (target)
					np = find_node_by_path(target, nullptr, alias_depth + 1);
				break;
			}
		}
		if (!np)
			return nullptr;
		path = p;
	}

	scoped_spinlock_irqsave guard(&devtree_lock);
	if (!np)
		np = of_node_get(of_root);
	while (np && *path == '/') {
		struct device_node *tmp = np;
		path++;
		np = __of_find_node_by_path(np, path);
		of_node_put(tmp);
		path = find_or_end(path, '/');
		if (separator && separator < path)
			break;
	}
	return np;
}

} // namespace

struct device_node *of_find_node_opts_by_path(const char *path, const char **opts)
{
	return find_node_by_path(path, opts, 0);
}

struct device_node *of_find_node_by_phandle(phandle handle)
{
	if (!handle)
		return nullptr;
	u32 slot = of_phandle_cache_hash(handle);
	scoped_spinlock_irqsave guard(&devtree_lock);
	struct device_node *np = phandle_cache[slot];
	if (np && np->phandle == handle)
		return of_node_get(np);
	for (np = of_root; np; np = __of_find_all_nodes(np)) {
		if (np->phandle == handle && !of_node_check_flag(np, OF_DETACHED)) {
			phandle_cache[slot] = np;
			break;
		}
	}
	return of_node_get(np);
}

void __of_phandle_cache_inv_entry(phandle handle)
{
	if (!handle)
		return;
	u32 slot = of_phandle_cache_hash(handle);
	struct device_node *np = phandle_cache[slot];
	if (np && handle == np->phandle)
		phandle_cache[slot] = nullptr;
}

/* Aliases. */

void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align))
{
	of_aliases = of_find_node_by_path("/aliases");
	of_chosen = of_find_node_by_path("/chosen");
	if (!of_chosen)
		of_chosen = of_find_node_by_path("/chosen@0");

	if (of_chosen) {
		struct property *pp = of_find_property(of_chosen, "stdout-path", nullptr);
		if (!pp)
			pp = of_find_property(of_chosen, "vemar,stdout-path", nullptr);
		const char *name = pp ? alias_path(pp) : nullptr;
		if (name)
			of_stdout = of_find_node_opts_by_path(name, &of_stdout_options);
	}

	if (!of_aliases)
		return;

	for (struct property *pp = of_aliases->properties; pp; pp = pp->next) {
		const char *start = pp->name;
		if (!strcmp(pp->name, "name") || !strcmp(pp->name, "phandle") ||
		    !strcmp(pp->name, "vemar,phandle"))
			continue;

		const char *target = alias_path(pp);
		struct device_node *np = target ? of_find_node_by_path(target) : nullptr;
		if (!np)
			continue;

		/* The id is the trailing decimal digits of the alias name. */
		const char *end = start + strlen(start);
		while (end > start && is_digit(end[-1]))
			end--;
		size_t len = (size_t)(end - start);
		int id;
		if (!*end || kstrtoint(end, 10, &id) < 0)
			continue;

		auto *ap = (struct alias_prop *)dt_alloc(sizeof(struct alias_prop) + len + 1,
							 alignof(struct alias_prop));
		if (!ap)
			continue;
		memset(ap, 0, sizeof(struct alias_prop) + len + 1);
		ap->alias = start;
		ap->np = np;
		ap->id = id;
		memcpy(ap->stem, start, len);
		ap->stem[len] = '\0';
		list_add_tail(&ap->link, &aliases_lookup);
	}
}

int of_alias_get_id(struct device_node *np, const char *stem)
{
	struct list_head *pos;
	list_for_each(pos, &aliases_lookup) {
		auto *app = list_entry(pos, struct alias_prop, link);
		if (strcmp(app->stem, stem) != 0)
			continue;
		if (np == app->np)
			return app->id;
	}
	return -ENODEV;
}

int of_alias_get_highest_id(const char *stem)
{
	int id = -ENODEV;
	struct list_head *pos;
	list_for_each(pos, &aliases_lookup) {
		auto *app = list_entry(pos, struct alias_prop, link);
		if (strcmp(app->stem, stem) != 0)
			continue;
		if (app->id > id)
			id = app->id;
	}
	return id;
}
