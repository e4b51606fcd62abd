/* The clkdev table: (device name, connection name) → clock entries that
 * platform code and providers add for consumers without a device-tree
 * description of their clocks. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>

struct clk;
struct clk_hw;
struct device;

struct clkdev_entry {
	struct list_head node;
	const char *dev_id;
	const char *con_id;
	struct clk *clk;
	struct clk_hw *clk_hw;
};

__BEGIN_DECLS
void clkdev_add(struct clkdev_entry *cl);
void clkdev_add_table(struct clkdev_entry *cl, size_t num);
struct clkdev_entry *clkdev_create(struct clk *clk, const char *con_id, const char *dev_fmt, ...)
	__attribute__((format(printf, 3, 4)));
struct clkdev_entry *clkdev_hw_create(struct clk_hw *hw, const char *con_id, const char *dev_fmt, ...)
	__attribute__((format(printf, 3, 4)));
void clkdev_drop(struct clkdev_entry *cl);
int clk_register_clkdev(struct clk *clk, const char *con_id, const char *dev_id);
int clk_hw_register_clkdev(struct clk_hw *hw, const char *con_id, const char *dev_id);
int devm_clk_hw_register_clkdev(struct device *dev, struct clk_hw *hw, const char *con_id, const char *dev_id);
int clk_add_alias(const char *alias, const char *alias_dev_name, const char *con_id, struct device *dev);
__END_DECLS
