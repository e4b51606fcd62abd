/* 64-bit division helpers. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
/* a * b / c without a 128-bit intermediate; precision is dropped, in the
 * given operand order, when the product needs more than 64 bits. */
u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c);
/* Division by repeated subtraction, for quotients known to be small. */
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
__END_DECLS

static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = (u32)(dividend % divisor);
	return dividend / divisor;
}
static inline u64 div_u64(u64 dividend, u32 divisor)
{
	return dividend / divisor;
}
static inline u64 div64_u64(u64 dividend, u64 divisor)
{
	return dividend / divisor;
}
static inline s64 div_s64(s64 dividend, s32 divisor)
{
	return dividend / divisor;
}
