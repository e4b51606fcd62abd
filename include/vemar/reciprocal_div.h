/* Division by an invariant divisor through multiplication: the divisor's
 * reciprocal is computed once, each division is a multiply and shifts. */
#pragma once

#include <vemar/types.h>

struct reciprocal_value_rec {
	u32 m;
	u8 sh1, sh2;
};

struct reciprocal_value_adv_rec {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;
};

__BEGIN_DECLS
struct reciprocal_value_rec reciprocal_value(u32 d);
struct reciprocal_value_adv_rec reciprocal_value_adv(u32 d, u8 prec);
__END_DECLS

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value_rec r)
{
	u32 t = (u32)(((u64)a * r.m) >> 32);
	return (t + ((a - t) >> r.sh1)) >> r.sh2;
}
