/* Devices from the device tree: a platform device for every available
 * node with "compatible" below the root, descending into bus nodes, and
 * an AMBA device for every "arm,primecell" node. */
#include <vemar/of_device.h>
#include <vemar/of_irq.h>
#include <vemar/platform_device.h>
#include <vemar/amba/bus.h>
#include <vemar/ioport.h>
#include <vemar/irq.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

const struct of_device_id of_default_bus_match_table[] = {
	{ .compatible = "simple-bus" },
	{ .compatible = "simple-mfd" },
	{ .compatible = "isa" },
	{ .compatible = "arm,amba-bus" },
	{},
};

namespace {
const struct of_device_id of_skipped_node_table[] = {
	{ .compatible = "operating-points-v2" },
	{},
};

const struct of_device_id reserved_mem_matches[] = {
	{ .compatible = "qcom,rmtfs-mem" },
	{ .compatible = "qcom,cmd-db" },
	{ .compatible = "ramoops" },
	{ .compatible = "nvmem-rmem" },
	{},
};

bool of_node_test_and_set_flag(struct device_node *n, unsigned long flag)
{
	unsigned long old = __atomic_fetch_or(&n->_flags, 1UL << flag, __ATOMIC_SEQ_CST);
	return (old >> flag) & 1;
}

void of_node_clear_flag(struct device_node *n, unsigned long flag)
{
	__atomic_fetch_and(&n->_flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}

/* Unit name: the node's full name after any '/'. */
const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');
	return tail ? tail + 1 : path;
}

void of_device_make_bus_id(struct device *dev)
{
	struct device_node *node = dev->of_node;
	const __be32 *reg;
	u64 addr;
	const char *name;

	while (node->parent) {
		reg = (const __be32 *)of_get_property(node, "reg", nullptr);
		if (reg && (addr = of_translate_address(node, reg)) != OF_BAD_ADDR) {
			if (!dev_name(dev))
				dev_set_name(dev, "%llx.%pOFn", (unsigned long long)addr, node);
			else
				dev_set_name(dev, "%llx.%pOFn:%s", (unsigned long long)addr, node, dev_name(dev));
			return;
		}
		name = kbasename(node->full_name);
		if (!dev_name(dev))
			dev_set_name(dev, "%s", name);
		else
			dev_set_name(dev, "%s:%s", name, dev_name(dev));
		node = node->parent;
	}
}

struct platform_device *of_device_alloc(struct device_node *np, const char *bus_id, struct device *parent)
{
	struct platform_device *dev;
	int rc, i, num_reg = 0, num_irq;
	struct resource *res, temp_res;

	dev = platform_device_alloc("", PLATFORM_DEVID_NONE);
	if (!dev)
		return nullptr;
	while (of_address_to_resource(np, num_reg, &temp_res) == 0)
		num_reg++;
	num_irq = of_irq_count(np);

	if (num_irq || num_reg) {
		res = (struct resource *)kcalloc((size_t)(num_irq + num_reg), sizeof(*res), GFP_KERNEL);
		if (!res) {
			platform_device_put(dev);
			return nullptr;
		}
		dev->num_resources = (u32)(num_reg + num_irq);
		dev->resource = res;
		for (i = 0; i < num_reg; i++, res++) {
			rc = of_address_to_resource(np, i, res);
			WARN_ON(rc);
		}
		of_irq_to_resource_table(np, res, num_irq);
	}
	dev->dev.of_node = of_node_get(np);
	dev->dev.fwnode = &np->fwnode;
	dev->dev.parent = parent ? parent : &platform_bus;
	if (bus_id)
		dev_set_name(&dev->dev, "%s", bus_id);
	else
		of_device_make_bus_id(&dev->dev);
	return dev;
}

struct platform_device *of_platform_device_create_pdata(struct device_node *np, const char *bus_id,
							 void *platform_data, struct device *parent)
{
	struct platform_device *dev;

	if (!of_device_is_available(np) || of_node_test_and_set_flag(np, OF_POPULATED))
		return nullptr;
	dev = of_device_alloc(np, bus_id, parent);
	if (!dev)
		goto err_clear_flag;
	dev->dev.coherent_dma_mask = 0xffffffffULL;
	if (!dev->dev.dma_mask)
		dev->dev.dma_mask = &dev->dev.coherent_dma_mask;
	dev->dev.bus = &platform_bus_type;
	dev->dev.platform_data = platform_data;
	/* The platform device's own name is its device name. */
	dev->name = dev_name(&dev->dev);
	dev->id = PLATFORM_DEVID_NONE;
	if (device_add(&dev->dev) != 0) {
		platform_device_put(dev);
		goto err_clear_flag;
	}
	return dev;

err_clear_flag:
	of_node_clear_flag(np, OF_POPULATED);
	return nullptr;
}

int of_amba_device_create(struct device_node *node, const char *bus_id, void *platform_data,
			  struct device *parent)
{
	struct amba_device *dev;
	int ret;

	if (!of_device_is_available(node) || of_node_test_and_set_flag(node, OF_POPULATED))
		return 0;
	dev = amba_device_alloc(nullptr, 0, 0);
	if (!dev)
		goto err_clear_flag;
	dev->dev.coherent_dma_mask = 0xffffffffULL;
	dev->dev.dma_mask = &dev->dev.coherent_dma_mask;
	dev->dev.of_node = of_node_get(node);
	dev->dev.fwnode = &node->fwnode;
	dev->dev.parent = parent ? parent : &platform_bus;
	dev->dev.platform_data = platform_data;
	if (bus_id)
		dev_set_name(&dev->dev, "%s", bus_id);
	else
		of_device_make_bus_id(&dev->dev);
	of_property_read_u32_index(node, "arm,primecell-periphid", 0, &dev->periphid);
	for (int i = 0; i < AMBA_NR_IRQS; i++)
		dev->irq[i] = irq_of_parse_and_map(node, i);

	ret = of_address_to_resource(node, 0, &dev->res);
	if (ret) {
		pr_err("OF: amba: of_address_to_resource() failed (%d) for %pOF\n", ret, node);
		goto err_free;
	}
	ret = amba_device_add(dev, &iomem_resource);
	if (ret) {
		pr_err("OF: amba_device_add() failed (%d) for %pOF\n", ret, node);
		goto err_free;
	}
	return 0;

err_free:
	amba_device_put(dev);
err_clear_flag:
	of_node_clear_flag(node, OF_POPULATED);
	return 0;
}

const struct of_dev_auxdata *of_dev_lookup(const struct of_dev_auxdata *lookup, struct device_node *np)
{
	const struct of_dev_auxdata *auxdata;
	struct resource res;
	int compatible = 0;

	if (!lookup)
		return nullptr;
	auxdata = lookup;
	for (; auxdata->compatible; auxdata++) {
		if (!of_device_is_compatible(np, auxdata->compatible))
			continue;
		compatible++;
		if (!of_address_to_resource(np, 0, &res))
			if (res.start != auxdata->phys_addr)
				continue;
		return auxdata;
	}
	if (!compatible)
		return nullptr;
	auxdata = lookup;
	for (; auxdata->compatible; auxdata++) {
		if (!of_device_is_compatible(np, auxdata->compatible))
			continue;
		if (!auxdata->phys_addr && !auxdata->name)
			return auxdata;
	}
	return nullptr;
}

int of_platform_bus_create(struct device_node *bus, const struct of_device_id *matches,
			   const struct of_dev_auxdata *lookup, struct device *parent, bool strict)
{
	const struct of_dev_auxdata *auxdata;
	struct device_node *child;
	struct platform_device *dev;
	const char *bus_id = nullptr;
	void *platform_data = nullptr;
	int rc = 0;

	if (strict && !of_get_property(bus, "compatible", nullptr))
		return 0;
	if (of_match_node(of_skipped_node_table, bus))
		return 0;
	if (of_node_check_flag(bus, OF_POPULATED_BUS))
		return 0;

	auxdata = of_dev_lookup(lookup, bus);
	if (auxdata) {
		bus_id = auxdata->name;
		platform_data = auxdata->platform_data;
	}
	if (of_device_is_compatible(bus, "arm,primecell")) {
		of_amba_device_create(bus, bus_id, platform_data, parent);
		return 0;
	}
	dev = of_platform_device_create_pdata(bus, bus_id, platform_data, parent);
	if (!dev || !of_match_node(matches, bus))
		return 0;

	for (child = of_get_next_child(bus, nullptr); child; child = of_get_next_child(bus, child)) {
		rc = of_platform_bus_create(child, matches, lookup, &dev->dev, strict);
		if (rc) {
			of_node_put(child);
			break;
		}
	}
	of_node_set_flag(bus, OF_POPULATED_BUS);
	return rc;
}

} // namespace

namespace {
bool of_sync_state_paused;
} // namespace

extern "C" int of_platform_default_populate_init(void);
int of_platform_default_populate_init(void)
{
	struct device_node *node;

	if (!of_root)
		return -ENODEV;
	/* Suppliers learn of their consumers' probes only once all of the
	 * tree's devices exist and the late initcalls have run. */
	device_links_supplier_sync_state_pause();
	of_sync_state_paused = true;
	for (node = of_find_all_nodes(nullptr); node; node = of_find_all_nodes(node))
		if (of_match_node(reserved_mem_matches, node))
			of_platform_device_create(node, nullptr, nullptr);
	node = of_find_node_by_path("/firmware");
	if (node) {
		of_platform_populate(node, nullptr, nullptr, nullptr);
		of_node_put(node);
	}
	of_platform_default_populate(nullptr, nullptr, nullptr);
	return 0;
}
arch_initcall(of_platform_default_populate_init);

extern "C" int of_platform_sync_state_init(void);
int of_platform_sync_state_init(void)
{
	if (of_sync_state_paused)
		device_links_supplier_sync_state_resume();
	of_sync_state_paused = false;
	return 0;
}
late_initcall(of_platform_sync_state_init);

struct platform_device *of_platform_device_create(struct device_node *np, const char *bus_id, struct device *parent)
{
	return of_platform_device_create_pdata(np, bus_id, nullptr, parent);
}

int of_platform_populate(struct device_node *root, const struct of_device_id *matches,
			 const struct of_dev_auxdata *lookup, struct device *parent)
{
	struct device_node *child;
	int rc = 0;

	root = root ? of_node_get(root) : of_find_node_by_path("/");
	if (!root)
		return -EINVAL;
	for (child = of_get_next_child(root, nullptr); child; child = of_get_next_child(root, child)) {
		rc = of_platform_bus_create(child, matches, lookup, parent, true);
		if (rc) {
			of_node_put(child);
			break;
		}
	}
	of_node_set_flag(root, OF_POPULATED_BUS);
	of_node_put(root);
	return rc;
}

int of_platform_default_populate(struct device_node *root, const struct of_dev_auxdata *lookup,
				 struct device *parent)
{
	return of_platform_populate(root, of_default_bus_match_table, lookup, parent);
}

struct platform_device *of_find_device_by_node(struct device_node *np)
{
	struct device *dev = bus_find_device(&platform_bus_type, nullptr, np, device_match_of_node);
	return dev ? to_platform_device(dev) : nullptr;
}

int of_platform_device_destroy(struct device *dev, void *)
{
	if (!dev->of_node || !of_node_check_flag(dev->of_node, OF_POPULATED))
		return 0;
	if (of_node_check_flag(dev->of_node, OF_POPULATED_BUS))
		device_for_each_child(dev, nullptr, of_platform_device_destroy);
	of_node_clear_flag(dev->of_node, OF_POPULATED);
	of_node_clear_flag(dev->of_node, OF_POPULATED_BUS);
	if (dev->bus == &platform_bus_type)
		platform_device_unregister(to_platform_device(dev));
	else if (dev->bus == &amba_bustype)
		amba_device_unregister(to_amba_device(dev));
	return 0;
}

void of_platform_depopulate(struct device *parent)
{
	if (parent->of_node && of_node_check_flag(parent->of_node, OF_POPULATED_BUS)) {
		device_for_each_child_reverse(parent, nullptr, of_platform_device_destroy);
		of_node_clear_flag(parent->of_node, OF_POPULATED_BUS);
	}
}
