/* Device properties: what drivers read of their configuration (integers,
 * strings, references, child nodes, graph endpoints) through the firmware
 * node, whichever firmware layer supplied it.  A device-side function
 * (device_...) applies the node-side one (fwnode_...) to dev_fwnode(dev). */
#pragma once

#include <vemar/types.h>
#include <vemar/fwnode.h>

struct device;

enum dev_dma_attr {
	DEV_DMA_NOT_SUPPORTED,
	DEV_DMA_NON_COHERENT,
	DEV_DMA_COHERENT,
};

/* fwnode_graph_get_endpoint_by_id flags. */
#define FWNODE_GRAPH_ENDPOINT_NEXT 0x1
#define FWNODE_GRAPH_DEVICE_DISABLED 0x2

typedef void *(*devcon_match_fn_t)(const struct fwnode_handle *fwnode, const char *id, void *data);

__BEGIN_DECLS
struct fwnode_handle *dev_fwnode(const struct device *dev);

bool fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname);
bool device_property_present(const struct device *dev, const char *propname);
int fwnode_property_read_int_array(const struct fwnode_handle *fwnode, const char *propname,
				   unsigned int elem_size, void *val, size_t nval);
int fwnode_property_read_u8_array(const struct fwnode_handle *fwnode, const char *propname, u8 *val,
				  size_t nval);
int fwnode_property_read_u16_array(const struct fwnode_handle *fwnode, const char *propname, u16 *val,
				   size_t nval);
int fwnode_property_read_u32_array(const struct fwnode_handle *fwnode, const char *propname, u32 *val,
				   size_t nval);
int fwnode_property_read_u64_array(const struct fwnode_handle *fwnode, const char *propname, u64 *val,
				   size_t nval);
int device_property_read_u8_array(const struct device *dev, const char *propname, u8 *val, size_t nval);
int device_property_read_u16_array(const struct device *dev, const char *propname, u16 *val, size_t nval);
int device_property_read_u32_array(const struct device *dev, const char *propname, u32 *val, size_t nval);
int device_property_read_u64_array(const struct device *dev, const char *propname, u64 *val, size_t nval);
int fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
				      const char **val, size_t nval);
int device_property_read_string_array(const struct device *dev, const char *propname, const char **val,
				      size_t nval);
int fwnode_property_read_string(const struct fwnode_handle *fwnode, const char *propname, const char **val);
int device_property_read_string(const struct device *dev, const char *propname, const char **val);
int fwnode_property_match_string(const struct fwnode_handle *fwnode, const char *propname,
				 const char *string);
int device_property_match_string(const struct device *dev, const char *propname, const char *string);
int fwnode_property_get_reference_args(const struct fwnode_handle *fwnode, const char *prop,
				       const char *nargs_prop, unsigned int nargs, unsigned int index,
				       struct fwnode_reference_args *args);
struct fwnode_handle *fwnode_find_reference(const struct fwnode_handle *fwnode, const char *name,
					    unsigned int index);
const void *device_get_match_data(const struct device *dev);

bool fwnode_device_is_available(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_next_parent(struct fwnode_handle *fwnode);
struct device *fwnode_get_next_parent_dev(struct fwnode_handle *fwnode);
bool fwnode_is_ancestor_of(struct fwnode_handle *ancestor, struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_next_child_node(const struct fwnode_handle *fwnode,
						 struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_next_available_child_node(const struct fwnode_handle *fwnode,
							   struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_named_child_node(const struct fwnode_handle *fwnode, const char *childname);
struct fwnode_handle *device_get_next_child_node(const struct device *dev, struct fwnode_handle *child);
struct fwnode_handle *device_get_named_child_node(const struct device *dev, const char *childname);
unsigned int device_get_child_node_count(const struct device *dev);

struct fwnode_handle *fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
						     struct fwnode_handle *prev);
struct fwnode_handle *fwnode_graph_get_port_parent(const struct fwnode_handle *endpoint);
struct fwnode_handle *fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_remote_port(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_remote_port_parent(const struct fwnode_handle *fwnode);
int fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint);
struct fwnode_handle *fwnode_graph_get_remote_node(const struct fwnode_handle *fwnode, u32 port, u32 endpoint);
struct fwnode_handle *fwnode_graph_get_endpoint_by_id(const struct fwnode_handle *fwnode, u32 port,
						      u32 endpoint, unsigned long flags);
void *fwnode_connection_find_match(struct fwnode_handle *fwnode, const char *con_id, void *data,
				   devcon_match_fn_t match);

bool device_dma_supported(struct device *dev);
enum dev_dma_attr device_get_dma_attr(struct device *dev);
int fwnode_get_phy_mode(struct fwnode_handle *fwnode);
int device_get_phy_mode(struct device *dev);
void *fwnode_get_mac_address(struct fwnode_handle *fwnode, char *addr, int alen);
void *device_get_mac_address(struct device *dev, char *addr, int alen);
int fwnode_irq_get(const struct fwnode_handle *fwnode, unsigned int index);

void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
__END_DECLS

#define fwnode_for_each_child_node(fwnode, child)                                                   \
	for (child = fwnode_get_next_child_node(fwnode, nullptr); child;                            \
	     child = fwnode_get_next_child_node(fwnode, child))
#define fwnode_for_each_available_child_node(fwnode, child)                                         \
	for (child = fwnode_get_next_available_child_node(fwnode, nullptr); child;                  \
	     child = fwnode_get_next_available_child_node(fwnode, child))
#define device_for_each_child_node(dev, child)                                                      \
	for (child = device_get_next_child_node(dev, nullptr); child;                               \
	     child = device_get_next_child_node(dev, child))
#define fwnode_graph_for_each_endpoint(fwnode, child)                                               \
	for (child = fwnode_graph_get_next_endpoint(fwnode, nullptr); child;                        \
	     child = fwnode_graph_get_next_endpoint(fwnode, child))
