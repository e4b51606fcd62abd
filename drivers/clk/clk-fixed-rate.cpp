/* Fixed-rate clocks: crystals and oscillators whose rate never changes,
 * and the device tree's "fixed-clock" nodes, set up as early providers. */
#include <vemar/clk-provider.h>
#include <vemar/of.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/err.h>
#include <vemar/errno.h>

namespace {

unsigned long clk_fixed_rate_recalc_rate(struct clk_hw *hw, unsigned long)
{
	return to_clk_fixed_rate(hw)->fixed_rate;
}

unsigned long clk_fixed_rate_recalc_accuracy(struct clk_hw *hw, unsigned long parent_accuracy)
{
	struct clk_fixed_rate *fixed = to_clk_fixed_rate(hw);
	if (fixed->flags & CLK_FIXED_RATE_PARENT_ACCURACY)
		return parent_accuracy;
	return fixed->fixed_accuracy;
}

} // namespace

const struct clk_ops clk_fixed_rate_ops = {
	.recalc_rate = clk_fixed_rate_recalc_rate,
	.recalc_accuracy = clk_fixed_rate_recalc_accuracy,
};

struct clk_hw *__clk_hw_register_fixed_rate(struct device *dev, struct device_node *np, const char *name,
					     const char *parent_name, const struct clk_hw *parent_hw,
					     const struct clk_parent_data *parent_data, unsigned long flags,
					     unsigned long fixed_rate, unsigned long fixed_accuracy,
					     unsigned long clk_fixed_flags)
{
	auto *fixed = (struct clk_fixed_rate *)kzalloc(sizeof(struct clk_fixed_rate), GFP_KERNEL);
	if (!fixed)
		return (struct clk_hw *)ERR_PTR(-ENOMEM);
	struct clk_init_data init = {};
	init.name = name;
	init.ops = &clk_fixed_rate_ops;
	init.flags = flags;
	if (parent_name) {
		init.parent_names = &parent_name;
		init.num_parents = 1;
	} else if (parent_hw) {
		init.parent_hws = &parent_hw;
		init.num_parents = 1;
	} else if (parent_data) {
		init.parent_data = parent_data;
		init.num_parents = 1;
	}
	fixed->flags = clk_fixed_flags;
	fixed->fixed_rate = fixed_rate;
	fixed->fixed_accuracy = fixed_accuracy;
	fixed->hw.init = &init;

	struct clk_hw *hw = &fixed->hw;
	int ret = (dev || !np) ? clk_hw_register(dev, hw) : of_clk_hw_register(np, hw);
	if (ret) {
		kfree(fixed);
		return (struct clk_hw *)ERR_PTR(ret);
	}
	return hw;
}

struct clk_hw *clk_hw_register_fixed_rate(struct device *dev, const char *name, const char *parent_name,
					  unsigned long flags, unsigned long fixed_rate)
{
	return __clk_hw_register_fixed_rate(dev, nullptr, name, parent_name, nullptr, nullptr, flags, fixed_rate, 0,
					    0);
}

struct clk *clk_register_fixed_rate(struct device *dev, const char *name, const char *parent_name,
				    unsigned long flags, unsigned long fixed_rate)
{
	struct clk_hw *hw = clk_hw_register_fixed_rate(dev, name, parent_name, flags, fixed_rate);
	if (IS_ERR(hw))
		return (struct clk *)hw;
	return hw->clk;
}

void clk_hw_unregister_fixed_rate(struct clk_hw *hw)
{
	struct clk_fixed_rate *fixed = to_clk_fixed_rate(hw);
	clk_hw_unregister(hw);
	kfree(fixed);
}

void clk_unregister_fixed_rate(struct clk *clk)
{
	struct clk_hw *hw = __clk_get_hw(clk);
	if (!hw)
		return;
	clk_hw_unregister_fixed_rate(hw);
}

namespace {
struct clk_hw *_of_fixed_clk_setup(struct device_node *np)
{
	const char *clk_name = np->name;
	u32 rate, accuracy = 0;
	if (of_property_read_u32_index(np, "clock-frequency", 0, &rate))
		return (struct clk_hw *)ERR_PTR(-EIO);
	of_property_read_u32_index(np, "clock-accuracy", 0, &accuracy);
	of_property_read_string(np, "clock-output-names", &clk_name);
	struct clk_hw *hw = __clk_hw_register_fixed_rate(nullptr, nullptr, clk_name, nullptr, nullptr, nullptr, 0,
							 rate, accuracy, 0);
	if (IS_ERR(hw))
		return hw;
	int ret = of_clk_add_hw_provider(np, of_clk_hw_simple_get, hw);
	if (ret) {
		clk_hw_unregister_fixed_rate(hw);
		return (struct clk_hw *)ERR_PTR(ret);
	}
	return hw;
}
} // namespace

void of_fixed_clk_setup(struct device_node *np)
{
	_of_fixed_clk_setup(np);
}
