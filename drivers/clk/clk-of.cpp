/* Device-tree clock providers: nodes that registered a translation from a
 * "clocks" specifier to a clock, the consumer look-up through "clocks" and
 * "clock-names" (and "clock-ranges" of parent nodes), the early providers
 * set up at boot before the platform devices, and the "assigned-clocks"
 * defaults applied to providers and to consumers at probe. */
#include <vemar/clk-provider.h>
#include <vemar/clk.h>
#include <vemar/of.h>
#include <vemar/device.h>
#include <vemar/mutex.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/init.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include "clk.h"

namespace {

struct of_clk_provider {
	struct list_head link;
	struct device_node *node;
	struct clk *(*get)(struct phandle_args *clkspec, void *data);
	struct clk_hw *(*get_hw)(struct phandle_args *clkspec, void *data);
	void *data;
};

LIST_HEAD(of_clk_providers);
DEFINE_MUTEX(of_clk_mutex);

/* Finds the "clocks" entry of the node for a connection name (or index),
 * going up through parents that pass their clocks down with
 * "clock-ranges". */
int of_parse_clkspec(const struct device_node *np, int index, const char *name, struct phandle_args *out_args)
{
	while (np) {
		if (name)
			index = of_property_match_string(np, "clock-names", name);
		int ret = of_parse_phandle_with_args(np, "clocks", "#clock-cells", index, out_args);
		if (!ret)
			return 0;
		if (name && index >= 0)
			return ret;
		np = np->parent;
		if (np && !of_find_property(np, "clock-ranges", nullptr))
			break;
		index = 0;
	}
	return -ENOENT;
}

struct clk_hw *__of_clk_get_hw_from_provider(struct of_clk_provider *provider, struct phandle_args *clkspec)
{
	if (provider->get_hw)
		return provider->get_hw(clkspec, provider->data);
	struct clk *clk = provider->get(clkspec, provider->data);
	if (IS_ERR(clk))
		return (struct clk_hw *)clk;
	return __clk_get_hw(clk);
}

struct clk *__of_clk_get(struct device_node *np, int index, const char *dev_id, const char *con_id)
{
	struct clk_hw *hw = of_clk_get_hw(np, index, con_id);
	return clk_hw_create_clk(nullptr, hw, dev_id, con_id);
}

u32 be32(const void *p, int i)
{
	const u8 *b = (const u8 *)p + 4 * i;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

} // namespace

struct clk_hw *of_clk_get_hw_from_clkspec(struct phandle_args *clkspec)
{
	struct clk_hw *hw = (struct clk_hw *)ERR_PTR(-EPROBE_DEFER);
	if (!clkspec)
		return (struct clk_hw *)ERR_PTR(-EINVAL);
	mutex_lock(&of_clk_mutex);
	/* Newest first: a later provider for the node wins. */
	for (struct list_head *p = of_clk_providers.next; p != &of_clk_providers; p = p->next) {
		struct of_clk_provider *provider = container_of(p, struct of_clk_provider, link);
		if (provider->node == clkspec->np) {
			hw = __of_clk_get_hw_from_provider(provider, clkspec);
			if (!IS_ERR(hw))
				break;
		}
	}
	mutex_unlock(&of_clk_mutex);
	return hw;
}

struct clk_hw *of_clk_get_hw(struct device_node *np, int index, const char *con_id)
{
	struct phandle_args clkspec;
	int ret = of_parse_clkspec(np, index, con_id, &clkspec);
	if (ret)
		return (struct clk_hw *)ERR_PTR(ret);
	struct clk_hw *hw = of_clk_get_hw_from_clkspec(&clkspec);
	of_node_put(clkspec.np);
	return hw;
}

struct clk *of_clk_get(struct device_node *np, int index)
{
	return __of_clk_get(np, index, np->full_name, nullptr);
}

struct clk *of_clk_get_by_name(struct device_node *np, const char *name)
{
	if (!np)
		return (struct clk *)ERR_PTR(-ENOENT);
	return __of_clk_get(np, 0, np->full_name, name);
}

struct clk *of_clk_get_from_provider(struct phandle_args *clkspec)
{
	struct clk_hw *hw = of_clk_get_hw_from_clkspec(clkspec);
	return clk_hw_create_clk(nullptr, hw, nullptr, "of_clk_get_from_provider");
}

struct clk *of_clk_src_simple_get(struct phandle_args *, void *data)
{
	return (struct clk *)data;
}

struct clk_hw *of_clk_hw_simple_get(struct phandle_args *, void *data)
{
	return (struct clk_hw *)data;
}

struct clk *of_clk_src_onecell_get(struct phandle_args *clkspec, void *data)
{
	auto *clk_data = (struct clk_onecell_data *)data;
	unsigned int idx = clkspec->args[0];
	if (idx >= clk_data->clk_num) {
		pr_err("%s: invalid clock index %u\n", "of_clk_src_onecell_get", idx);
		return (struct clk *)ERR_PTR(-EINVAL);
	}
	return clk_data->clks[idx];
}

struct clk_hw *of_clk_hw_onecell_get(struct phandle_args *clkspec, void *data)
{
	auto *hw_data = (struct clk_hw_onecell_data *)data;
	unsigned int idx = clkspec->args[0];
	if (idx >= hw_data->num) {
		pr_err("%s: invalid index %u\n", "of_clk_hw_onecell_get", idx);
		return (struct clk_hw *)ERR_PTR(-EINVAL);
	}
	return hw_data->hws[idx];
}

namespace {
int add_provider(struct device_node *np, struct clk *(*get)(struct phandle_args *, void *),
		 struct clk_hw *(*get_hw)(struct phandle_args *, void *), void *data)
{
	if (!np)
		return 0;
	auto *cp = (struct of_clk_provider *)kzalloc(sizeof(struct of_clk_provider), GFP_KERNEL);
	if (!cp)
		return -ENOMEM;
	cp->node = of_node_get(np);
	cp->data = data;
	cp->get = get;
	cp->get_hw = get_hw;
	mutex_lock(&of_clk_mutex);
	list_add(&cp->link, &of_clk_providers);
	mutex_unlock(&of_clk_mutex);
	/* Consumers of this node need no device for it. */
	fwnode_dev_initialized(&np->fwnode, true);
	/* Clocks whose parents live behind this node can now find them. */
	clk_core_reparent_orphans();
	int ret = of_clk_set_defaults(np, true);
	if (ret < 0)
		of_clk_del_provider(np);
	return ret;
}
} // namespace

int of_clk_add_provider(struct device_node *np, struct clk *(*clk_src_get)(struct phandle_args *, void *),
			void *data)
{
	return add_provider(np, clk_src_get, nullptr, data);
}

int of_clk_add_hw_provider(struct device_node *np, struct clk_hw *(*get)(struct phandle_args *, void *),
			   void *data)
{
	return add_provider(np, nullptr, get, data);
}

void of_clk_del_provider(struct device_node *np)
{
	mutex_lock(&of_clk_mutex);
	for (struct list_head *p = of_clk_providers.next; p != &of_clk_providers; p = p->next) {
		struct of_clk_provider *cp = container_of(p, struct of_clk_provider, link);
		if (cp->node == np) {
			list_del(&cp->link);
			of_node_put(cp->node);
			kfree(cp);
			break;
		}
	}
	mutex_unlock(&of_clk_mutex);
}

namespace {
void devm_of_clk_release_provider(struct device *, void *res)
{
	of_clk_del_provider(*(struct device_node **)res);
}

/* A device whose own node does not provide clocks may provide its
 * parent's. */
struct device_node *get_clk_provider_node(struct device *dev)
{
	struct device_node *np = dev->of_node;
	struct device_node *parent_np = dev->parent ? dev->parent->of_node : nullptr;
	if (parent_np && !of_find_property(np, "#clock-cells", nullptr) &&
	    of_find_property(parent_np, "#clock-cells", nullptr))
		return parent_np;
	return np;
}
} // namespace

int devm_of_clk_add_hw_provider(struct device *dev, struct clk_hw *(*get)(struct phandle_args *, void *),
				void *data)
{
	auto **ptr = (struct device_node **)devres_alloc(devm_of_clk_release_provider, sizeof(struct device_node *),
							 GFP_KERNEL);
	if (!ptr)
		return -ENOMEM;
	struct device_node *np = get_clk_provider_node(dev);
	int ret = of_clk_add_hw_provider(np, get, data);
	if (!ret) {
		*ptr = np;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return ret;
}

unsigned int of_clk_get_parent_count(const struct device_node *np)
{
	int count = of_count_phandle_with_args(np, "clocks", "#clock-cells");
	return count < 0 ? 0 : (unsigned int)count;
}

const char *of_clk_get_parent_name(const struct device_node *np, int index)
{
	struct phandle_args clkspec;
	if (of_parse_phandle_with_args(np, "clocks", "#clock-cells", index, &clkspec))
		return nullptr;
	index = clkspec.args_count ? (int)clkspec.args[0] : 0;
	int len;
	const void *indices = of_get_property(clkspec.np, "clock-indices", &len);
	if (indices) {
		int count = 0, found = -1;
		for (int i = 0; i + 1 <= len / 4; i++, count++)
			if (be32(indices, i) == (u32)index) {
				found = count;
				break;
			}
		if (found < 0)
			return nullptr;
		index = found;
	}
	const char *clk_name = nullptr;
	int n;
	const char *names = (const char *)of_get_property(clkspec.np, "clock-output-names", &n);
	if (names) {
		const char *p = names, *end = names + n;
		for (int i = 0; p < end; i++) {
			size_t l = strnlen(p, (size_t)(end - p));
			if (p + l >= end)
				break;
			if (i == index) {
				clk_name = p;
				break;
			}
			p += l + 1;
		}
		if (clk_name)
			return clk_name;
	}
	struct clk *clk = of_clk_get_from_provider(&clkspec);
	if (IS_ERR(clk)) {
		if (clkspec.args_count == 0)
			clk_name = clkspec.np->name;
	} else {
		clk_name = __clk_get_name(clk);
		clk_put(clk);
	}
	return clk_name;
}

int of_clk_parent_fill(struct device_node *np, const char **parents, unsigned int size)
{
	unsigned int i = 0;
	while (i < size && (parents[i] = of_clk_get_parent_name(np, (int)i)) != nullptr)
		i++;
	return (int)i;
}

/* Assigned defaults. */
namespace {

int __set_clk_parents(struct device_node *node, bool clk_supplier)
{
	struct phandle_args clkspec;
	int num_parents = of_count_phandle_with_args(node, "assigned-clock-parents", "#clock-cells");
	if (num_parents == -EINVAL)
		pr_err("clk: invalid value of clock-parents property at %pOF\n", node);
	for (int index = 0; index < num_parents; index++) {
		int rc = of_parse_phandle_with_args(node, "assigned-clock-parents", "#clock-cells", index, &clkspec);
		if (rc < 0) {
			if (rc == -ENOENT)
				continue;
			return rc;
		}
		if (clkspec.np == node && !clk_supplier)
			return 0;
		struct clk *pclk = of_clk_get_from_provider(&clkspec);
		if (IS_ERR(pclk)) {
			if (PTR_ERR(pclk) != -EPROBE_DEFER)
				pr_warn("clk: couldn't get parent clock %d for %pOF\n", index, node);
			return (int)PTR_ERR(pclk);
		}
		rc = of_parse_phandle_with_args(node, "assigned-clocks", "#clock-cells", index, &clkspec);
		if (rc < 0) {
			clk_put(pclk);
			return rc;
		}
		if (clkspec.np == node && !clk_supplier) {
			clk_put(pclk);
			return 0;
		}
		struct clk *clk = of_clk_get_from_provider(&clkspec);
		if (IS_ERR(clk)) {
			if (PTR_ERR(clk) != -EPROBE_DEFER)
				pr_warn("clk: couldn't get assigned clock %d for %pOF\n", index, node);
			clk_put(pclk);
			return (int)PTR_ERR(clk);
		}
		rc = clk_set_parent(clk, pclk);
		if (rc < 0)
			pr_err("clk: failed to reparent %s to %s: %d\n", __clk_get_name(clk), __clk_get_name(pclk), rc);
		clk_put(clk);
		clk_put(pclk);
	}
	return 0;
}

int __set_clk_rates(struct device_node *node, bool clk_supplier)
{
	int len;
	const void *rates = of_get_property(node, "assigned-clock-rates", &len);
	for (int index = 0; rates && index < len / 4; index++) {
		u32 rate = be32(rates, index);
		if (!rate)
			continue;
		struct phandle_args clkspec;
		int rc = of_parse_phandle_with_args(node, "assigned-clocks", "#clock-cells", index, &clkspec);
		if (rc < 0) {
			if (rc == -ENOENT)
				continue;
			return rc;
		}
		if (clkspec.np == node && !clk_supplier)
			return 0;
		struct clk *clk = of_clk_get_from_provider(&clkspec);
		if (IS_ERR(clk)) {
			if (PTR_ERR(clk) != -EPROBE_DEFER)
				pr_warn("clk: couldn't get clock %d for %pOF\n", index, node);
			return (int)PTR_ERR(clk);
		}
		rc = clk_set_rate(clk, rate);
		if (rc < 0)
			pr_err("clk: couldn't set %s clk rate to %u (%d), current rate: %lu\n", __clk_get_name(clk), rate,
			       rc, clk_get_rate(clk));
		clk_put(clk);
	}
	return 0;
}

} // namespace

int of_clk_set_defaults(struct device_node *node, bool clk_supplier)
{
	if (!node)
		return 0;
	int rc = __set_clk_parents(node, clk_supplier);
	if (rc < 0)
		return rc;
	return __set_clk_rates(node, clk_supplier);
}

/* Early providers. */
namespace {

const struct clk_of_match builtin_clk_providers[] = {
	{ "fixed-clock", of_fixed_clk_setup },
	{ nullptr, nullptr },
};

struct early_provider {
	struct device_node *np;
	of_clk_init_cb_t clk_init_cb;
	struct list_head node;
};

const struct clk_of_match *match_clk(const struct clk_of_match *matches, const struct device_node *np)
{
	for (; matches->compatible; matches++)
		if (of_device_is_compatible(np, matches->compatible))
			return matches;
	return nullptr;
}

/* Ready when every clock the node consumes resolves; a list that ends in
 * an entry that is not a provider at all does not hold it back. */
bool parent_ready(struct device_node *np)
{
	for (int i = 0;; i++) {
		struct clk *clk = of_clk_get(np, i);
		if (!IS_ERR(clk)) {
			clk_put(clk);
			continue;
		}
		return PTR_ERR(clk) != -EPROBE_DEFER;
	}
}

} // namespace

void __init of_clk_init(const struct clk_of_match *matches)
{
	LIST_HEAD(clk_provider_list);
	if (!matches)
		matches = builtin_clk_providers;
	for (struct device_node *np = of_find_all_nodes(nullptr); np; np = of_find_all_nodes(np)) {
		const struct clk_of_match *match = match_clk(matches, np);
		if (!match || !of_device_is_available(np))
			continue;
		auto *parent = (struct early_provider *)kzalloc(sizeof(struct early_provider), GFP_KERNEL);
		if (!parent) {
			while (!list_empty(&clk_provider_list)) {
				auto *e = container_of(clk_provider_list.next, struct early_provider, node);
				list_del(&e->node);
				of_node_put(e->np);
				kfree(e);
			}
			of_node_put(np);
			return;
		}
		parent->clk_init_cb = match->setup;
		parent->np = of_node_get(np);
		list_add_tail(&parent->node, &clk_provider_list);
	}

	bool force = false;
	while (!list_empty(&clk_provider_list)) {
		bool is_init_done = false;
		struct list_head *p = clk_provider_list.next;
		while (p != &clk_provider_list) {
			struct list_head *next = p->next;
			auto *e = container_of(p, struct early_provider, node);
			if (force || parent_ready(e->np)) {
				/* No platform device is made for it later. */
				of_node_set_flag(e->np, OF_POPULATED);
				e->clk_init_cb(e->np);
				of_clk_set_defaults(e->np, true);
				list_del(&e->node);
				of_node_put(e->np);
				kfree(e);
				is_init_done = true;
			}
			p = next;
		}
		if (!is_init_done)
			force = true;
	}
}
