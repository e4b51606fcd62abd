/* Shared by the two moderation controllers only. */
#pragma once

#include <vemar/dim.h>

namespace dim_detail {

/* More than 10% away from the reference (which must be non-zero). */
inline bool is_significant_diff(long val, long ref)
{
	long diff = val > ref ? val - ref : ref - val;
	return ref && (100 * diff / ref > 10);
}

} // namespace dim_detail
