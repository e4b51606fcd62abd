/* Clocks of the clock framework, as consumers see them. */
#pragma once

#include <vemar/types.h>

struct clk;

__BEGIN_DECLS
/* NULL for a NULL clock. */
const char *__clk_get_name(const struct clk *clk);
__END_DECLS

struct device;

__BEGIN_DECLS
/* Consumer look-up by connection name through the device's "clocks" and
 * "clock-names"; an error pointer (-EPROBE_DEFER while the provider is
 * missing). */
struct clk *clk_get(struct device *dev, const char *id);
void clk_put(struct clk *clk);
int clk_prepare(struct clk *clk);
void clk_unprepare(struct clk *clk);
int clk_enable(struct clk *clk);
void clk_disable(struct clk *clk);
unsigned long clk_get_rate(struct clk *clk);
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
