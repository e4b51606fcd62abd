/* The clkdev table and the consumer look-up: a device's clocks come from
 * its device-tree node first, then from (device name, connection name)
 * entries.  Entries the framework makes keep at most 19 characters of the
 * device name and 15 of the connection name. */
#include <vemar/clkdev.h>
#include <vemar/clk.h>
#include <vemar/clk-provider.h>
#include <vemar/device.h>
#include <vemar/mutex.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <stdarg.h>
#include "clk.h"

namespace {

LIST_HEAD(clocks);
DEFINE_MUTEX(clocks_mutex);

constexpr size_t max_dev_id = 20;
constexpr size_t max_con_id = 16;

struct clkdev_alloc {
	struct clkdev_entry cl;
	char dev_id[max_dev_id];
	char con_id[max_con_id];
};

/* The best entry: a device name counts 2, a connection name 1, and an
 * entry that asks for a name the caller does not give never matches. */
struct clkdev_entry *clk_find(const char *dev_id, const char *con_id)
{
	struct clkdev_entry *cl = nullptr;
	int best_found = 0, best_possible = 0;
	if (dev_id)
		best_possible += 2;
	if (con_id)
		best_possible += 1;
	for (struct list_head *p = clocks.next; p != &clocks; p = p->next) {
		struct clkdev_entry *e = container_of(p, struct clkdev_entry, node);
		int match = 0;
		if (e->dev_id) {
			if (!dev_id || strcmp(e->dev_id, dev_id))
				continue;
			match += 2;
		}
		if (e->con_id) {
			if (!con_id || strcmp(e->con_id, con_id))
				continue;
			match += 1;
		}
		if (match > best_found) {
			cl = e;
			if (match != best_possible)
				best_found = match;
			else
				break;
		}
	}
	return cl;
}

void __clkdev_add(struct clkdev_entry *cl)
{
	mutex_lock(&clocks_mutex);
	list_add_tail(&cl->node, &clocks);
	mutex_unlock(&clocks_mutex);
}

struct clkdev_entry *vclkdev_alloc(struct clk_hw *hw, const char *con_id, const char *dev_fmt, va_list ap)
{
	auto *cla = (struct clkdev_alloc *)kzalloc(sizeof(struct clkdev_alloc), GFP_KERNEL);
	if (!cla)
		return nullptr;
	cla->cl.clk_hw = hw;
	if (con_id) {
		strscpy(cla->con_id, con_id, sizeof(cla->con_id));
		cla->cl.con_id = cla->con_id;
	}
	if (dev_fmt) {
		vsnprintf(cla->dev_id, sizeof(cla->dev_id), dev_fmt, ap);
		cla->cl.dev_id = cla->dev_id;
	}
	return &cla->cl;
}

struct clkdev_entry *vclkdev_create(struct clk_hw *hw, const char *con_id, const char *dev_fmt, va_list ap)
{
	struct clkdev_entry *cl = vclkdev_alloc(hw, con_id, dev_fmt, ap);
	if (cl)
		__clkdev_add(cl);
	return cl;
}

struct clkdev_entry *__clk_register_clkdev(struct clk_hw *hw, const char *con_id, const char *dev_id, ...)
{
	va_list ap;
	va_start(ap, dev_id);
	struct clkdev_entry *cl = vclkdev_create(hw, con_id, dev_id, ap);
	va_end(ap);
	return cl;
}

int do_clk_register_clkdev(struct clk_hw *hw, struct clkdev_entry **cl, const char *con_id, const char *dev_id)
{
	if (IS_ERR(hw))
		return (int)PTR_ERR(hw);
	/* The device name is formatted only when given: a null one is an entry
	 * for any device. */
	*cl = dev_id ? __clk_register_clkdev(hw, con_id, "%s", dev_id) : __clk_register_clkdev(hw, con_id, nullptr);
	return *cl ? 0 : -ENOMEM;
}

struct clk *__clk_get_sys(struct device *dev, const char *dev_id, const char *con_id)
{
	struct clk_hw *hw = clk_find_hw(dev_id, con_id);
	return clk_hw_create_clk(dev, hw, dev_id, con_id);
}

} // namespace

struct clk_hw *clk_find_hw(const char *dev_id, const char *con_id)
{
	struct clk_hw *hw = (struct clk_hw *)ERR_PTR(-ENOENT);
	mutex_lock(&clocks_mutex);
	struct clkdev_entry *cl = clk_find(dev_id, con_id);
	if (cl)
		hw = cl->clk_hw;
	mutex_unlock(&clocks_mutex);
	return hw;
}

struct clk *clk_get_sys(const char *dev_id, const char *con_id)
{
	return __clk_get_sys(nullptr, dev_id, con_id);
}

struct clk *clk_get(struct device *dev, const char *con_id)
{
	const char *dev_id = dev ? dev_name(dev) : nullptr;
	if (dev && dev->of_node) {
		struct clk_hw *hw = of_clk_get_hw(dev->of_node, 0, con_id);
		/* A provider that is named but not there yet is final: the
		 * caller retries later. */
		if (!IS_ERR(hw) || PTR_ERR(hw) == -EPROBE_DEFER)
			return clk_hw_create_clk(dev, hw, dev_id, con_id);
	}
	return __clk_get_sys(dev, dev_id, con_id);
}

void clk_put(struct clk *clk)
{
	__clk_put(clk);
}

void clkdev_add(struct clkdev_entry *cl)
{
	if (!cl->clk_hw)
		cl->clk_hw = __clk_get_hw(cl->clk);
	__clkdev_add(cl);
}

void clkdev_add_table(struct clkdev_entry *cl, size_t num)
{
	mutex_lock(&clocks_mutex);
	for (; num--; cl++) {
		cl->clk_hw = __clk_get_hw(cl->clk);
		list_add_tail(&cl->node, &clocks);
	}
	mutex_unlock(&clocks_mutex);
}

struct clkdev_entry *clkdev_create(struct clk *clk, const char *con_id, const char *dev_fmt, ...)
{
	va_list ap;
	va_start(ap, dev_fmt);
	struct clkdev_entry *cl = vclkdev_create(__clk_get_hw(clk), con_id, dev_fmt, ap);
	va_end(ap);
	return cl;
}

struct clkdev_entry *clkdev_hw_create(struct clk_hw *hw, const char *con_id, const char *dev_fmt, ...)
{
	va_list ap;
	va_start(ap, dev_fmt);
	struct clkdev_entry *cl = vclkdev_create(hw, con_id, dev_fmt, ap);
	va_end(ap);
	return cl;
}

void clkdev_drop(struct clkdev_entry *cl)
{
	mutex_lock(&clocks_mutex);
	list_del(&cl->node);
	mutex_unlock(&clocks_mutex);
	kfree(cl);
}

int clk_register_clkdev(struct clk *clk, const char *con_id, const char *dev_id)
{
	struct clkdev_entry *cl;
	if (IS_ERR(clk))
		return (int)PTR_ERR(clk);
	return do_clk_register_clkdev(__clk_get_hw(clk), &cl, con_id, dev_id);
}

int clk_hw_register_clkdev(struct clk_hw *hw, const char *con_id, const char *dev_id)
{
	struct clkdev_entry *cl;
	return do_clk_register_clkdev(hw, &cl, con_id, dev_id);
}

namespace {
void devm_clkdev_release(struct device *, void *res)
{
	clkdev_drop(*(struct clkdev_entry **)res);
}
} // namespace

int devm_clk_hw_register_clkdev(struct device *dev, struct clk_hw *hw, const char *con_id, const char *dev_id)
{
	auto **cl = (struct clkdev_entry **)devres_alloc(devm_clkdev_release, sizeof(struct clkdev_entry *), GFP_KERNEL);
	if (!cl)
		return -ENOMEM;
	int rval = do_clk_register_clkdev(hw, cl, con_id, dev_id);
	if (!rval)
		devres_add(dev, cl);
	else
		devres_free(cl);
	return rval;
}

int clk_add_alias(const char *alias, const char *alias_dev_name, const char *con_id, struct device *dev)
{
	struct clk *r = clk_get(dev, con_id);
	if (IS_ERR(r))
		return (int)PTR_ERR(r);
	struct clkdev_entry *l = alias_dev_name ? clkdev_create(r, alias, "%s", alias_dev_name)
						 : clkdev_create(r, alias, nullptr);
	clk_put(r);
	return l ? 0 : -ENODEV;
}
