/* Stand-in for the clock tree's name look-up, for tests of the printf
 * engine: a clock is a record whose first member is its name (struct
 * host_clk in host_fixtures.h). */
#include <vemar/clk.h>
#include "host_fixtures.h"

extern "C" __attribute__((weak)) const char *__clk_get_name(const struct clk *clk)
{
	return clk ? ((const struct host_clk *)clk)->name : nullptr;
}
