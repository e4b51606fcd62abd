/* Inside the clock framework: what the lookup, provider and managed-entry
 * files share with the tree's core. */
#pragma once

#include <vemar/clk-provider.h>
#include <vemar/errno.h>

/* Enabling a clock that was never prepared. */
#ifndef ESHUTDOWN
#define ESHUTDOWN 108
#endif

struct device;

__BEGIN_DECLS
struct clk *clk_hw_create_clk(struct device *dev, struct clk_hw *hw, const char *dev_id, const char *con_id);
void __clk_put(struct clk *clk);
void clk_core_reparent_orphans(void);
struct clk_hw *clk_find_hw(const char *dev_id, const char *con_id);
struct clk_hw *of_clk_get_hw_from_clkspec(struct phandle_args *clkspec);

/* Counts and state of a registered clock, for tests and dumps. */
unsigned int __clk_core_prepare_count(const struct clk_hw *hw);
unsigned int __clk_core_enable_count(const struct clk_hw *hw);
bool __clk_core_is_orphan(const struct clk_hw *hw);
unsigned long __clk_core_req_rate(const struct clk_hw *hw);
/* The late sweep of clocks left on but unused. */
int clk_disable_unused(void);
__END_DECLS
