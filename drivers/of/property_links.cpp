/* Dependencies a device-tree node states through its properties: phandle
 * lists such as "clocks" or "resets", the "-supply" and "-gpios" families,
 * the interrupt parent, and the far end of a graph endpoint.  Each becomes
 * a firmware-node link from the node to the supplier node. */
#include <vemar/of.h>
#include <vemar/of_irq.h>
#include <vemar/device.h>
#include <vemar/string.h>
#include <vemar/errno.h>

namespace {

struct supplier_binding {
	const char *name;       /* the property, or its suffix */
	const char *cells;      /* cells property of the supplier; none: bare phandles */
	bool suffix;            /* name is a suffix ("-supply") */
	bool optional;          /* followed only in strict mode */
	struct device_node *(*parse)(struct device_node *np, const char *prop, int index);
	bool graph;             /* the consumer is the endpoint's device node */
};

bool ends_with(const char *s, const char *suffix)
{
	size_t ls = strlen(s), lf = strlen(suffix);
	return ls > lf && !strcmp(s + ls - lf, suffix);
}

struct device_node *parse_interrupts(struct device_node *np, const char *, int index)
{
	struct phandle_args args;
	if (index)
		return nullptr;
	return of_irq_parse_one(np, 0, &args) ? nullptr : args.np;
}

/* The device node owning the port of an endpoint. */
struct device_node *port_parent(struct device_node *endpoint)
{
	struct device_node *np = of_get_parent(endpoint);
	np = np ? of_get_parent(np) : nullptr;
	if (np && of_node_name_eq(np, "ports"))
		np = of_get_parent(np);
	return np;
}

struct device_node *parse_remote_endpoint(struct device_node *np, const char *prop, int index)
{
	if (index)
		return nullptr;
	struct device_node *remote = of_parse_phandle(np, prop, 0);
	return remote ? port_parent(remote) : nullptr;
}

const supplier_binding bindings[] = {
	{"clocks", "#clock-cells"},
	{"interconnects", "#interconnect-cells"},
	{"iommus", "#iommu-cells", false, true},
	{"mboxes", "#mbox-cells"},
	{"io-channels", "#io-channel-cells"},
	{"interrupt-parent", nullptr},
	{"dmas", "#dma-cells"},
	{"power-domains", "#power-domain-cells"},
	{"hwlocks", "#hwlock-cells"},
	{"nvmem-cells", nullptr},
	{"phys", "#phy-cells"},
	{"pwms", "#pwm-cells"},
	{"resets", "#reset-cells"},
	{"leds", nullptr},
	{"phy-handle", nullptr},
	{"interrupts-extended", "#interrupt-cells"},
	{"interrupts", nullptr, false, false, parse_interrupts},
	{"remote-endpoint", nullptr, false, false, parse_remote_endpoint, true},
	{"-supply", nullptr, true},
	{"-gpios", "#gpio-cells", true},
	{"-gpio", "#gpio-cells", true},
	{"gpios", "#gpio-cells"},
	{"gpio", "#gpio-cells"},
};

bool binding_matches(const supplier_binding &b, const char *prop)
{
	if (b.suffix) {
		/* "nr-gpios" counts lines; it names no supplier. */
		if (!strcmp(prop, "nr-gpios"))
			return false;
		return ends_with(prop, b.name);
	}
	return !strcmp(prop, b.name);
}

struct device_node *parse_phandle_list(const supplier_binding &b, struct device_node *np, const char *prop,
				       int index)
{
	if (b.parse)
		return b.parse(np, prop, index);
	/* A "-supply" names one regulator. */
	if (b.suffix && !b.cells && index)
		return nullptr;
	struct phandle_args args;
	int ret = b.cells ? of_parse_phandle_with_args(np, prop, b.cells, index, &args)
			  : of_parse_phandle_with_fixed_args(np, prop, 0, index, &args);
	return ret ? nullptr : args.np;
}

/* A supplier that is unavailable, or below an unavailable node that no
 * device serves, is never coming. */
void link_to_node(struct device_node *con, struct device_node *sup)
{
	for (struct device_node *t = sup; t; t = t->parent) {
		if (t->fwnode.dev)
			break;
		if (!of_device_is_available(t))
			return;
	}
	fwnode_link_add(&con->fwnode, &sup->fwnode);
}

void link_property(struct device_node *con, const char *prop)
{
	for (const supplier_binding &b : bindings) {
		if (!binding_matches(b, prop))
			continue;
		if (b.optional && !fw_devlink_is_strict())
			return;
		struct device_node *con_dev = b.graph ? port_parent(con) : con;
		if (!con_dev)
			return;
		struct device_node *sup;
		for (int i = 0; (sup = parse_phandle_list(b, con, prop, i)); i++)
			link_to_node(con_dev, sup);
		return;
	}
}

} // namespace

int of_fwnode_add_links(struct fwnode_handle *fwnode)
{
	struct device_node *con = to_of_node(fwnode);
	if (!con)
		return -EINVAL;
	for (struct property *p = con->properties; p; p = p->next)
		link_property(con, p->name);
	return 0;
}
