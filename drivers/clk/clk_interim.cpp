/* Interim consumer clocks: until the clock tree is built, a consumer's
 * clock is found through its node's "clocks" and "clock-names", and only
 * "fixed-clock" providers exist: always running, at their
 * "clock-frequency".  Any other provider is not there yet, so the look-up
 * asks the caller to try again later. */
#include <vemar/clk.h>
#include <vemar/device.h>
#include <vemar/of.h>
#include <vemar/slab.h>
#include <vemar/err.h>
#include <vemar/errno.h>

struct clk {
	struct device_node *np;
	unsigned long rate;
	unsigned int prepare_count;
	unsigned int enable_count;
};

namespace {
int clock_index(struct device_node *np, const char *id)
{
	if (!id)
		return 0;
	int index = of_property_match_string(np, "clock-names", id);
	/* A single unnamed clock serves every connection name. */
	if (index < 0 && !of_find_property(np, "clock-names", nullptr))
		return 0;
	return index;
}
} // namespace

struct clk *clk_get(struct device *dev, const char *id)
{
	struct device_node *np = dev ? dev->of_node : nullptr;
	u32 handle;

	if (!np)
		return (struct clk *)ERR_PTR(-ENOENT);
	int index = clock_index(np, id);
	if (index < 0)
		return (struct clk *)ERR_PTR(-ENOENT);
	/* Providers of this tree take no clock specifier cells. */
	if (of_property_read_u32_index(np, "clocks", (u32)index, &handle))
		return (struct clk *)ERR_PTR(-ENOENT);
	struct device_node *provider = of_find_node_by_phandle(handle);
	if (!provider || !of_device_is_compatible(provider, "fixed-clock"))
		return (struct clk *)ERR_PTR(-EPROBE_DEFER);
	struct clk *clk = (struct clk *)kzalloc(sizeof(*clk), GFP_KERNEL);
	if (!clk)
		return (struct clk *)ERR_PTR(-ENOMEM);
	u32 rate = 0;
	of_property_read_u32_index(provider, "clock-frequency", 0, &rate);
	clk->np = provider;
	clk->rate = rate;
	return clk;
}

void clk_put(struct clk *clk)
{
	if (!IS_ERR_OR_NULL(clk))
		kfree(clk);
}

int clk_prepare(struct clk *clk)
{
	if (clk)
		clk->prepare_count++;
	return 0;
}

void clk_unprepare(struct clk *clk)
{
	if (clk && clk->prepare_count)
		clk->prepare_count--;
}

int clk_enable(struct clk *clk)
{
	if (clk)
		clk->enable_count++;
	return 0;
}

void clk_disable(struct clk *clk)
{
	if (clk && clk->enable_count)
		clk->enable_count--;
}

unsigned long clk_get_rate(struct clk *clk)
{
	return clk ? clk->rate : 0;
}
