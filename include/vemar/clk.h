/* Clocks of the clock framework, as consumers see them. */
#pragma once

#include <vemar/types.h>

struct clk;

__BEGIN_DECLS
/* NULL for a NULL clock. */
const char *__clk_get_name(const struct clk *clk);
__END_DECLS
