/* Device properties over firmware nodes: the readers dispatch to the node's
 * operations and fall back to the secondary node where the primary lacks
 * the property; child, parent and graph walks; connection matching. */
#include <vemar/property.h>
#include <vemar/device.h>
#include <vemar/of.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/bug.h>

namespace {

bool valid_secondary(const struct fwnode_handle *fwnode)
{
	return !IS_ERR_OR_NULL(fwnode) && !IS_ERR_OR_NULL(fwnode->secondary);
}

} // namespace

struct fwnode_handle *dev_fwnode(const struct device *dev)
{
	return dev->of_node ? &dev->of_node->fwnode : dev->fwnode;
}

bool fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	if (IS_ERR_OR_NULL(fwnode))
		return false;
	if (fwnode_call_bool_op(fwnode, property_present, propname))
		return true;
	const struct fwnode_handle *secondary = fwnode->secondary;
	return fwnode_call_bool_op(secondary, property_present, propname);
}

bool device_property_present(const struct device *dev, const char *propname)
{
	return fwnode_property_present(dev_fwnode(dev), propname);
}

int fwnode_property_read_int_array(const struct fwnode_handle *fwnode, const char *propname,
				   unsigned int elem_size, void *val, size_t nval)
{
	int ret = fwnode_call_int_op(fwnode, property_read_int_array, propname, elem_size, val, nval);
	if (ret == -EINVAL && valid_secondary(fwnode)) {
		const struct fwnode_handle *secondary = fwnode->secondary;
		ret = fwnode_call_int_op(secondary, property_read_int_array, propname, elem_size, val, nval);
	}
	return ret;
}

int fwnode_property_read_u8_array(const struct fwnode_handle *fwnode, const char *propname, u8 *val,
				  size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u8), val, nval);
}

int fwnode_property_read_u16_array(const struct fwnode_handle *fwnode, const char *propname, u16 *val,
				   size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u16), val, nval);
}

int fwnode_property_read_u32_array(const struct fwnode_handle *fwnode, const char *propname, u32 *val,
				   size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u32), val, nval);
}

int fwnode_property_read_u64_array(const struct fwnode_handle *fwnode, const char *propname, u64 *val,
				   size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u64), val, nval);
}

int device_property_read_u8_array(const struct device *dev, const char *propname, u8 *val, size_t nval)
{
	return fwnode_property_read_u8_array(dev_fwnode(dev), propname, val, nval);
}

int device_property_read_u16_array(const struct device *dev, const char *propname, u16 *val, size_t nval)
{
	return fwnode_property_read_u16_array(dev_fwnode(dev), propname, val, nval);
}

int device_property_read_u32_array(const struct device *dev, const char *propname, u32 *val, size_t nval)
{
	return fwnode_property_read_u32_array(dev_fwnode(dev), propname, val, nval);
}

int device_property_read_u64_array(const struct device *dev, const char *propname, u64 *val, size_t nval)
{
	return fwnode_property_read_u64_array(dev_fwnode(dev), propname, val, nval);
}

int fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
				      const char **val, size_t nval)
{
	int ret = fwnode_call_int_op(fwnode, property_read_string_array, propname, val, nval);
	if (ret == -EINVAL && valid_secondary(fwnode)) {
		const struct fwnode_handle *secondary = fwnode->secondary;
		ret = fwnode_call_int_op(secondary, property_read_string_array, propname, val, nval);
	}
	return ret;
}

int device_property_read_string_array(const struct device *dev, const char *propname, const char **val,
				      size_t nval)
{
	return fwnode_property_read_string_array(dev_fwnode(dev), propname, val, nval);
}

int fwnode_property_read_string(const struct fwnode_handle *fwnode, const char *propname, const char **val)
{
	int ret = fwnode_property_read_string_array(fwnode, propname, val, 1);
	return ret < 0 ? ret : 0;
}

int device_property_read_string(const struct device *dev, const char *propname, const char **val)
{
	return fwnode_property_read_string(dev_fwnode(dev), propname, val);
}

int fwnode_property_match_string(const struct fwnode_handle *fwnode, const char *propname,
				 const char *string)
{
	int nval = fwnode_property_read_string_array(fwnode, propname, nullptr, 0);
	if (nval < 0)
		return nval;
	if (nval == 0)
		return -ENODATA;
	const char **values = (const char **)kcalloc((size_t)nval, sizeof(*values), GFP_KERNEL);
	if (!values)
		return -ENOMEM;
	int ret = fwnode_property_read_string_array(fwnode, propname, values, (size_t)nval);
	if (ret >= 0) {
		ret = -ENODATA;
		for (int i = 0; i < nval; i++) {
			if (values[i] && !strcmp(values[i], string)) {
				ret = i;
				break;
			}
		}
	}
	kfree(values);
	return ret;
}

int device_property_match_string(const struct device *dev, const char *propname, const char *string)
{
	return fwnode_property_match_string(dev_fwnode(dev), propname, string);
}

int fwnode_property_get_reference_args(const struct fwnode_handle *fwnode, const char *prop,
				       const char *nargs_prop, unsigned int nargs, unsigned int index,
				       struct fwnode_reference_args *args)
{
	if (IS_ERR_OR_NULL(fwnode))
		return -ENOENT;
	int ret = fwnode_call_int_op(fwnode, get_reference_args, prop, nargs_prop, nargs, index, args);
	if (ret == 0)
		return 0;
	if (IS_ERR_OR_NULL(fwnode->secondary))
		return ret;
	const struct fwnode_handle *secondary = fwnode->secondary;
	return fwnode_call_int_op(secondary, get_reference_args, prop, nargs_prop, nargs, index, args);
}

struct fwnode_handle *fwnode_find_reference(const struct fwnode_handle *fwnode, const char *name,
					    unsigned int index)
{
	struct fwnode_reference_args args;
	int ret = fwnode_property_get_reference_args(fwnode, name, nullptr, 0, index, &args);
	return ret ? (struct fwnode_handle *)ERR_PTR(ret) : args.fwnode;
}

const void *device_get_match_data(const struct device *dev)
{
	const struct fwnode_handle *fwnode = dev_fwnode(dev);
	return fwnode_call_ptr_op(fwnode, device_get_match_data, dev);
}

bool fwnode_device_is_available(const struct fwnode_handle *fwnode)
{
	if (IS_ERR_OR_NULL(fwnode))
		return false;
	if (!fwnode->ops || !fwnode->ops->device_is_available)
		return true;
	return fwnode->ops->device_is_available(fwnode);
}

struct fwnode_handle *fwnode_get_next_parent(struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent = fwnode_get_parent(fwnode);
	fwnode_handle_put(fwnode);
	return parent;
}

struct device *fwnode_get_next_parent_dev(struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent = fwnode_get_parent(fwnode);
	while (parent) {
		if (parent->dev) {
			struct device *dev = get_device(parent->dev);
			fwnode_handle_put(parent);
			return dev;
		}
		parent = fwnode_get_next_parent(parent);
	}
	return nullptr;
}

bool fwnode_is_ancestor_of(struct fwnode_handle *ancestor, struct fwnode_handle *child)
{
	if (IS_ERR_OR_NULL(ancestor))
		return false;
	if (child == ancestor)
		return true;
	struct fwnode_handle *parent = fwnode_get_parent(child);
	while (parent) {
		if (parent == ancestor) {
			fwnode_handle_put(parent);
			return true;
		}
		parent = fwnode_get_next_parent(parent);
	}
	return false;
}

struct fwnode_handle *fwnode_get_next_child_node(const struct fwnode_handle *fwnode,
						 struct fwnode_handle *child)
{
	return fwnode_call_ptr_op(fwnode, get_next_child_node, child);
}

struct fwnode_handle *fwnode_get_next_available_child_node(const struct fwnode_handle *fwnode,
							   struct fwnode_handle *child)
{
	if (!fwnode)
		return nullptr;
	struct fwnode_handle *next = child;
	do {
		next = fwnode_get_next_child_node(fwnode, next);
		if (!next)
			break;
	} while (!fwnode_device_is_available(next));
	return next;
}

struct fwnode_handle *fwnode_get_named_child_node(const struct fwnode_handle *fwnode, const char *childname)
{
	return fwnode_call_ptr_op(fwnode, get_named_child_node, childname);
}

struct fwnode_handle *device_get_next_child_node(const struct device *dev, struct fwnode_handle *child)
{
	const struct fwnode_handle *fwnode = dev_fwnode(dev);
	if (IS_ERR_OR_NULL(fwnode))
		return nullptr;
	/* A child of the secondary continues the secondary's walk: the
	 * primary's operations know nothing of it. */
	bool in_primary = !child;
	if (child) {
		struct fwnode_handle *parent = fwnode_get_parent(child);
		in_primary = parent == fwnode;
		fwnode_handle_put(parent);
	}
	if (in_primary) {
		struct fwnode_handle *next = fwnode_get_next_child_node(fwnode, child);
		if (next)
			return next;
		child = nullptr;
	}
	const struct fwnode_handle *secondary = fwnode->secondary;
	if (IS_ERR_OR_NULL(secondary))
		return nullptr;
	return fwnode_get_next_child_node(secondary, child);
}

struct fwnode_handle *device_get_named_child_node(const struct device *dev, const char *childname)
{
	return fwnode_get_named_child_node(dev_fwnode(dev), childname);
}

unsigned int device_get_child_node_count(const struct device *dev)
{
	unsigned int count = 0;
	struct fwnode_handle *child;
	device_for_each_child_node(dev, child)
		count++;
	return count;
}

struct fwnode_handle *fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
						     struct fwnode_handle *prev)
{
	struct fwnode_handle *parent;
	/* Continue from the device owning the previous endpoint: it may
	 * be the secondary node rather than the one given. */
	if (prev)
		parent = fwnode_graph_get_port_parent(prev);
	else
		parent = fwnode_handle_get((struct fwnode_handle *)fwnode);
	if (IS_ERR_OR_NULL(parent))
		return nullptr;
	struct fwnode_handle *ep = fwnode_call_ptr_op(parent, graph_get_next_endpoint, prev);
	if (!ep)
		ep = fwnode_graph_get_next_endpoint(parent->secondary, nullptr);
	fwnode_handle_put(parent);
	return ep;
}

struct fwnode_handle *fwnode_graph_get_port_parent(const struct fwnode_handle *endpoint)
{
	struct fwnode_handle *port = fwnode_get_parent(endpoint);
	struct fwnode_handle *parent = fwnode_call_ptr_op(port, graph_get_port_parent);
	fwnode_handle_put(port);
	return parent;
}

struct fwnode_handle *fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode)
{
	return fwnode_call_ptr_op(fwnode, graph_get_remote_endpoint);
}

struct fwnode_handle *fwnode_graph_get_remote_port(const struct fwnode_handle *fwnode)
{
	return fwnode_get_next_parent(fwnode_graph_get_remote_endpoint(fwnode));
}

struct fwnode_handle *fwnode_graph_get_remote_port_parent(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *endpoint = fwnode_graph_get_remote_endpoint(fwnode);
	struct fwnode_handle *parent = fwnode_graph_get_port_parent(endpoint);
	fwnode_handle_put(endpoint);
	return parent;
}

int fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint)
{
	memset(endpoint, 0, sizeof(*endpoint));
	return fwnode_call_int_op(fwnode, graph_parse_endpoint, endpoint);
}

struct fwnode_handle *fwnode_graph_get_remote_node(const struct fwnode_handle *fwnode, u32 port_id,
						   u32 endpoint_id)
{
	struct fwnode_handle *endpoint;
	fwnode_graph_for_each_endpoint(fwnode, endpoint) {
		struct fwnode_endpoint fwnode_ep;
		if (fwnode_graph_parse_endpoint(endpoint, &fwnode_ep) < 0)
			continue;
		if (fwnode_ep.port != port_id || fwnode_ep.id != endpoint_id)
			continue;
		struct fwnode_handle *remote = fwnode_graph_get_remote_port_parent(endpoint);
		fwnode_handle_put(endpoint);
		if (!remote)
			return nullptr;
		if (fwnode_device_is_available(remote))
			return remote;
		fwnode_handle_put(remote);
		return nullptr;
	}
	return nullptr;
}

namespace {

bool fwnode_graph_remote_available(struct fwnode_handle *ep)
{
	struct fwnode_handle *dev_node = fwnode_graph_get_remote_port_parent(ep);
	bool available = fwnode_device_is_available(dev_node);
	fwnode_handle_put(dev_node);
	return available;
}

} // namespace

struct fwnode_handle *fwnode_graph_get_endpoint_by_id(const struct fwnode_handle *fwnode, u32 port,
						      u32 endpoint, unsigned long flags)
{
	struct fwnode_handle *ep, *best_ep = nullptr;
	unsigned int best_ep_id = 0;
	bool endpoint_next = flags & FWNODE_GRAPH_ENDPOINT_NEXT;
	bool enabled_only = !(flags & FWNODE_GRAPH_DEVICE_DISABLED);

	fwnode_graph_for_each_endpoint(fwnode, ep) {
		struct fwnode_endpoint fwnode_ep = {};
		if (enabled_only && !fwnode_graph_remote_available(ep))
			continue;
		if (fwnode_graph_parse_endpoint(ep, &fwnode_ep) < 0)
			continue;
		if (fwnode_ep.port != port)
			continue;
		if (fwnode_ep.id == endpoint) {
			fwnode_handle_put(best_ep);
			return ep;
		}
		if (!endpoint_next || fwnode_ep.id < endpoint)
			continue;
		if (best_ep && best_ep_id < fwnode_ep.id)
			continue;
		fwnode_handle_put(best_ep);
		best_ep = fwnode_handle_get(ep);
		best_ep_id = fwnode_ep.id;
	}
	return best_ep;
}

void *fwnode_connection_find_match(struct fwnode_handle *fwnode, const char *con_id, void *data,
				   devcon_match_fn_t match)
{
	if (!fwnode || !match)
		return nullptr;

	struct fwnode_handle *ep;
	fwnode_graph_for_each_endpoint(fwnode, ep) {
		struct fwnode_handle *node = fwnode_graph_get_remote_port_parent(ep);
		if (!fwnode_device_is_available(node)) {
			fwnode_handle_put(node);
			continue;
		}
		void *ret = match(node, con_id, data);
		fwnode_handle_put(node);
		if (ret) {
			fwnode_handle_put(ep);
			return ret;
		}
	}

	for (unsigned int i = 0;; i++) {
		struct fwnode_handle *node = fwnode_find_reference(fwnode, con_id, i);
		if (IS_ERR(node))
			break;
		void *ret = match(node, nullptr, data);
		fwnode_handle_put(node);
		if (ret)
			return ret;
	}
	return nullptr;
}

void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	struct device *parent = dev->parent;
	struct fwnode_handle *fn = dev->fwnode;

	if (fwnode) {
		if (!IS_ERR_OR_NULL(fn) && !(fn->secondary == ERR_PTR(-ENODEV)))
			fn = fn->secondary;
		if (fn) {
			WARN_ON(fwnode->secondary);
			fwnode->secondary = fn;
		}
		dev->fwnode = fwnode;
	} else {
		if (!IS_ERR_OR_NULL(fn) && fn->secondary != ERR_PTR(-ENODEV)) {
			dev->fwnode = fn->secondary;
			/* The parent's node may be shared: keep its link. */
			if (!(parent && fn == parent->fwnode))
				fn->secondary = nullptr;
		} else {
			dev->fwnode = nullptr;
		}
	}
}

void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	if (fwnode)
		fwnode->secondary = (struct fwnode_handle *)ERR_PTR(-ENODEV);
	if (!IS_ERR_OR_NULL(dev->fwnode) && dev->fwnode->secondary != ERR_PTR(-ENODEV))
		dev->fwnode->secondary = fwnode;
	else
		dev->fwnode = fwnode;
}
