/* Clocks as consumers see them: a handle per consumer looked up by
 * (device, connection name) through the device tree's "clocks" and
 * "clock-names" or the clkdev table; prepare and enable counts; rates and
 * parents.  A null handle is an absent optional clock: every call on it
 * succeeds doing nothing.  Providers use include/vemar/clk-provider.h. */
#pragma once

#include <vemar/types.h>

struct clk;
struct device;
struct device_node;

__BEGIN_DECLS
/* NULL for a NULL clock. */
const char *__clk_get_name(const struct clk *clk);

/* An error pointer: -2 without a matching clock, -517 while the device
 * tree names a provider that has not registered yet. */
struct clk *clk_get(struct device *dev, const char *id);
struct clk *clk_get_sys(const char *dev_id, const char *con_id);
void clk_put(struct clk *clk);
struct clk *of_clk_get(struct device_node *np, int index);
struct clk *of_clk_get_by_name(struct device_node *np, const char *name);
struct clk *devm_clk_get(struct device *dev, const char *id);
struct clk *devm_clk_get_optional(struct device *dev, const char *id);
struct clk *devm_clk_get_prepared(struct device *dev, const char *id);
struct clk *devm_clk_get_enabled(struct device *dev, const char *id);
struct clk *devm_clk_get_optional_enabled(struct device *dev, const char *id);
void devm_clk_put(struct device *dev, struct clk *clk);

int clk_prepare(struct clk *clk);
void clk_unprepare(struct clk *clk);
int clk_enable(struct clk *clk);
void clk_disable(struct clk *clk);
bool __clk_is_enabled(struct clk *clk);
bool clk_is_enabled_when_prepared(struct clk *clk);
int clk_rate_exclusive_get(struct clk *clk);
void clk_rate_exclusive_put(struct clk *clk);

unsigned long clk_get_rate(struct clk *clk);
long clk_round_rate(struct clk *clk, unsigned long rate);
int clk_set_rate(struct clk *clk, unsigned long rate);
int clk_set_rate_range(struct clk *clk, unsigned long min, unsigned long max);
int clk_set_min_rate(struct clk *clk, unsigned long rate);
int clk_set_max_rate(struct clk *clk, unsigned long rate);
struct clk *clk_get_parent(struct clk *clk);
int clk_set_parent(struct clk *clk, struct clk *parent);
long clk_get_accuracy(struct clk *clk);
bool clk_has_parent(const struct clk *clk, const struct clk *parent);
bool clk_is_match(const struct clk *p, const struct clk *q);
__END_DECLS

static inline int clk_prepare_enable(struct clk *clk)
{
	int ret = clk_prepare(clk);
	if (ret)
		return ret;
	ret = clk_enable(clk);
	if (ret)
		clk_unprepare(clk);
	return ret;
}

static inline void clk_disable_unprepare(struct clk *clk)
{
	clk_disable(clk);
	clk_unprepare(clk);
}
