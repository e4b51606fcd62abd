/* Host layer: a clock is a record whose first member is its name
 * (struct host_clk in host_support.h).  Weak, so a test of the clock
 * framework links its own. */
#include <vemar/clk.h>
#include "host_fixtures.h"

extern "C" __attribute__((weak)) const char *__clk_get_name(const struct clk *clk)
{
	return clk ? ((const struct host_clk *)clk)->name : nullptr;
}
