/* The device tree as a firmware-node layer: property reads (integers are
 * big-endian cells or bytes in the blob, strings are NUL-separated lists),
 * children, phandle references with argument cells, and the graph of
 * "port"/"endpoint" nodes joined by "remote-endpoint". */
#include <vemar/of.h>
#include <vemar/of_device.h>
#include <vemar/fwnode.h>
#include <vemar/string.h>
#include <vemar/errno.h>

/* Weak: the node operations are linked wherever device-tree nodes are,
 * and most of those users have no driver matching. */
extern "C" const void *of_device_get_match_data(const struct device *dev) __attribute__((weak));
/* Weak likewise: dependency records are the driver core's business. */
extern "C" int of_fwnode_add_links(struct fwnode_handle *fwnode) __attribute__((weak));

namespace {

inline struct fwnode_handle *of_fwnode_handle(struct device_node *np)
{
	return np ? &np->fwnode : nullptr;
}

const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');
	return tail ? tail + 1 : path;
}

/* Absent: -EINVAL; present without a value: -ENODATA; shorter than
 * wanted: -EOVERFLOW. */
const u8 *value_of_size(const struct device_node *np, const char *propname, size_t min, size_t *len)
{
	int length;
	struct property *prop = of_find_property(np, propname, &length);
	if (!prop)
		return (const u8 *)ERR_PTR(-EINVAL);
	if (!prop->value || !prop->length)
		return (const u8 *)ERR_PTR(-ENODATA);
	if ((size_t)prop->length < min)
		return (const u8 *)ERR_PTR(-EOVERFLOW);
	if (len)
		*len = (size_t)prop->length;
	return (const u8 *)prop->value;
}

u64 read_be(const u8 *p, unsigned int size)
{
	u64 v = 0;
	for (unsigned int i = 0; i < size; i++)
		v = v << 8 | p[i];
	return v;
}

/* The strings of a list property from `skip` on: with `out`, at most `sz`
 * of them are stored.  The number handled, -ENODATA for none, -EILSEQ for
 * a list whose last string lacks its terminator. */
int read_string_helper(const struct device_node *np, const char *propname, const char **out, size_t sz,
		       int skip)
{
	const struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	const char *p = (const char *)prop->value;
	const char *end = p + prop->length;
	int i = 0;
	for (; p < end && (!out || (size_t)i < (size_t)skip + sz); i++) {
		size_t l = strnlen(p, (size_t)(end - p)) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (out && i >= skip)
			*out++ = p;
		p += l;
	}
	i -= skip;
	return i <= 0 ? -ENODATA : i;
}

struct fwnode_handle *of_fwnode_get(struct fwnode_handle *fwnode)
{
	return of_fwnode_handle(of_node_get(to_of_node(fwnode)));
}

void of_fwnode_put(struct fwnode_handle *fwnode)
{
	of_node_put(to_of_node(fwnode));
}

bool of_fwnode_device_is_available(const struct fwnode_handle *fwnode)
{
	return of_device_is_available(to_of_node(fwnode));
}

const void *of_fwnode_device_get_match_data(const struct fwnode_handle *, const struct device *dev)
{
	return of_device_get_match_data ? of_device_get_match_data(dev) : nullptr;
}

bool of_fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	return of_find_property(to_of_node(fwnode), propname, nullptr) != nullptr;
}

int of_fwnode_property_read_int_array(const struct fwnode_handle *fwnode, const char *propname,
				      unsigned int elem_size, void *val, size_t nval)
{
	const struct device_node *node = to_of_node(fwnode);
	if (elem_size != 1 && elem_size != 2 && elem_size != 4 && elem_size != 8)
		return -ENXIO;
	if (!val)
		return of_property_count_elems_of_size(node, propname, (int)elem_size);
	const u8 *p = value_of_size(node, propname, nval * elem_size, nullptr);
	if (IS_ERR(p))
		return (int)PTR_ERR(p);
	for (size_t i = 0; i < nval; i++, p += elem_size) {
		u64 v = read_be(p, elem_size);
		switch (elem_size) {
		case 1: ((u8 *)val)[i] = (u8)v; break;
		case 2: ((u16 *)val)[i] = (u16)v; break;
		case 4: ((u32 *)val)[i] = (u32)v; break;
		default: ((u64 *)val)[i] = v; break;
		}
	}
	return 0;
}

int of_fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
					 const char **val, size_t nval)
{
	return read_string_helper(to_of_node(fwnode), propname, val, val ? nval : 0, 0);
}

const char *of_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return kbasename(to_of_node(fwnode)->full_name);
}

const char *of_fwnode_get_name_prefix(const struct fwnode_handle *fwnode)
{
	return to_of_node(fwnode)->parent ? "/" : "";
}

struct fwnode_handle *of_fwnode_get_parent(const struct fwnode_handle *fwnode)
{
	return of_fwnode_handle(of_get_parent(to_of_node(fwnode)));
}

struct fwnode_handle *of_fwnode_get_next_child_node(const struct fwnode_handle *fwnode,
						    struct fwnode_handle *child)
{
	return of_fwnode_handle(of_get_next_child(to_of_node(fwnode), to_of_node(child)));
}

struct fwnode_handle *of_fwnode_get_named_child_node(const struct fwnode_handle *fwnode, const char *childname)
{
	const struct device_node *node = to_of_node(fwnode);
	for (struct device_node *child = of_get_next_child(node, nullptr); child;
	     child = of_get_next_child(node, child))
		if (of_node_name_eq(child, childname))
			return of_fwnode_handle(child);
	return nullptr;
}

int of_fwnode_get_reference_args(const struct fwnode_handle *fwnode, const char *prop, const char *nargs_prop,
				 unsigned int nargs, unsigned int index, struct fwnode_reference_args *args)
{
	struct phandle_args of_args;
	int ret;
	if (nargs_prop)
		ret = of_parse_phandle_with_args(to_of_node(fwnode), prop, nargs_prop, (int)index, &of_args);
	else
		ret = of_parse_phandle_with_fixed_args(to_of_node(fwnode), prop, (int)nargs, (int)index, &of_args);
	if (ret < 0)
		return ret;
	if (!args) {
		of_node_put(of_args.np);
		return 0;
	}
	args->nargs = (u32)of_args.args_count;
	if (args->nargs > NR_FWNODE_REFERENCE_ARGS)
		args->nargs = NR_FWNODE_REFERENCE_ARGS;
	unsigned int i = 0;
	for (; i < args->nargs; i++)
		args->args[i] = of_args.args[i];
	for (; i < NR_FWNODE_REFERENCE_ARGS; i++)
		args->args[i] = 0;
	args->fwnode = of_fwnode_handle(of_args.np);
	return 0;
}

struct device_node *next_port(const struct device_node *parent, struct device_node *port)
{
	do {
		port = of_get_next_child(parent, port);
	} while (port && !of_node_name_eq(port, "port"));
	return port;
}

/* Endpoints are the children of the "port" nodes, found under the device
 * node or its "ports" child. */
struct fwnode_handle *of_fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
							struct fwnode_handle *prev)
{
	const struct device_node *parent = to_of_node(fwnode);
	struct device_node *prev_ep = to_of_node(prev);
	struct device_node *ports = of_get_child_by_name(parent, "ports");
	if (ports)
		parent = ports;
	struct device_node *port = prev_ep ? of_get_parent(prev_ep) : next_port(parent, nullptr);
	while (port) {
		struct device_node *ep = of_get_next_child(port, prev_ep);
		if (ep) {
			of_node_put(port);
			of_node_put(ports);
			return of_fwnode_handle(ep);
		}
		prev_ep = nullptr;
		port = next_port(parent, port);
	}
	of_node_put(ports);
	return nullptr;
}

struct fwnode_handle *of_fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode)
{
	return of_fwnode_handle(of_parse_phandle(to_of_node(fwnode), "remote-endpoint", 0));
}

/* The device node owning a port: its parent, or the grandparent when the
 * ports are gathered under "ports". */
struct fwnode_handle *of_fwnode_graph_get_port_parent(struct fwnode_handle *fwnode)
{
	struct device_node *np = of_get_parent(to_of_node(fwnode));
	if (np && of_node_name_eq(np, "ports")) {
		struct device_node *up = of_get_parent(np);
		of_node_put(np);
		np = up;
	}
	return of_fwnode_handle(np);
}

int of_fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint)
{
	const struct device_node *node = to_of_node(fwnode);
	struct device_node *port_node = of_get_parent(node);
	endpoint->local_fwnode = fwnode;
	u32 v;
	if (of_property_read_u32_index(port_node, "reg", 0, &v) == 0)
		endpoint->port = v;
	if (of_property_read_u32_index(node, "reg", 0, &v) == 0)
		endpoint->id = v;
	of_node_put(port_node);
	return 0;
}

} // namespace

const struct fwnode_operations of_fwnode_ops = {
	.get = of_fwnode_get,
	.put = of_fwnode_put,
	.device_is_available = of_fwnode_device_is_available,
	.device_get_match_data = of_fwnode_device_get_match_data,
	.property_present = of_fwnode_property_present,
	.property_read_int_array = of_fwnode_property_read_int_array,
	.property_read_string_array = of_fwnode_property_read_string_array,
	.get_name = of_fwnode_get_name,
	.get_name_prefix = of_fwnode_get_name_prefix,
	.get_parent = of_fwnode_get_parent,
	.get_next_child_node = of_fwnode_get_next_child_node,
	.get_named_child_node = of_fwnode_get_named_child_node,
	.get_reference_args = of_fwnode_get_reference_args,
	.graph_get_next_endpoint = of_fwnode_graph_get_next_endpoint,
	.graph_get_remote_endpoint = of_fwnode_graph_get_remote_endpoint,
	.graph_get_port_parent = of_fwnode_graph_get_port_parent,
	.graph_parse_endpoint = of_fwnode_graph_parse_endpoint,
	.add_links = of_fwnode_add_links,
};
