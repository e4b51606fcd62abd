// Linear ranges: selectors to values and back, edges and arrays.
#include <gtest/gtest.h>
#include <vemar/linear_range.h>
#include <vemar/errno.h>

namespace {

const struct linear_range r = { 800000, 0, 15, 50000 };

TEST(LinearRanges, Values)
{
	unsigned v;
	EXPECT_EQ(linear_range_get_value(&r, 3, &v), 0);
	EXPECT_EQ(v, 950000u);
	EXPECT_EQ(linear_range_get_value(&r, 16, &v), -EINVAL);
	EXPECT_EQ(linear_range_get_max_value(&r), 800000u + 15 * 50000);
	EXPECT_EQ(linear_range_values_in_range(&r), 16u);
	EXPECT_EQ(linear_range_values_in_range(nullptr), 0u);
	const struct linear_range two[] = { { 0, 0, 3, 1 }, { 10, 4, 11, 2 } };
	EXPECT_EQ(linear_range_values_in_range_array(two, 2), 12u);
	EXPECT_EQ(linear_range_values_in_range_array(two, 0), 0u);
	EXPECT_EQ(linear_range_get_value_array(two, 2, 5, &v), 0);
	EXPECT_EQ(v, 12u);
	EXPECT_EQ(linear_range_get_value_array(two, 2, 12, &v), -EINVAL);
}

TEST(LinearRanges, Selectors)
{
	struct {
		unsigned val;
		int low_ret;
		unsigned low_sel;
		bool low_found;
		int high_ret;
		unsigned high_sel;
		bool high_found;
		unsigned within;
	} cases[] = {
		{ 960000, 0, 3, true, 0, 4, true, 3 },   { 950000, 0, 3, true, 0, 3, true, 3 },
		{ 2000000, 0, 15, false, -EINVAL, 0, false, 15 }, { 700000, -EINVAL, 0, false, 0, 0, false, 0 },
		{ 800000, 0, 0, true, 0, 0, true, 0 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.val);
		unsigned sel = 12345;
		bool found = true;
		EXPECT_EQ(linear_range_get_selector_low(&r, c.val, &sel, &found), c.low_ret);
		EXPECT_EQ(found, c.low_found);
		if (!c.low_ret)
			EXPECT_EQ(sel, c.low_sel);
		sel = 12345;
		found = true;
		EXPECT_EQ(linear_range_get_selector_high(&r, c.val, &sel, &found), c.high_ret);
		EXPECT_EQ(found, c.high_found);
		if (!c.high_ret)
			EXPECT_EQ(sel, c.high_sel);
		linear_range_get_selector_within(&r, c.val, &sel);
		EXPECT_EQ(sel, c.within);
	}
	const struct linear_range flat = { 5, 2, 4, 0 };
	unsigned sel;
	bool found;
	EXPECT_EQ(linear_range_get_selector_low(&flat, 5, &sel, &found), 0);
	EXPECT_EQ(sel, 2u);
	EXPECT_EQ(linear_range_get_selector_high(&flat, 5, &sel, &found), 0);
	EXPECT_EQ(sel, 4u);
}

TEST(LinearRanges, LowSelectorArray)
{
	const struct linear_range rs[] = { { 100, 0, 3, 10 }, { 200, 4, 7, 20 } };
	unsigned sel = 0;
	bool found = true;
	EXPECT_EQ(linear_range_get_selector_low_array(rs, 2, 50, &sel, &found), -EINVAL);
	EXPECT_EQ(linear_range_get_selector_low_array(rs, 2, 125, &sel, &found), 0);
	EXPECT_TRUE(found);
	EXPECT_EQ(sel, 2u);
	EXPECT_EQ(linear_range_get_selector_low_array(rs, 2, 245, &sel, &found), 0);
	EXPECT_TRUE(found);
	EXPECT_EQ(sel, 6u);
	/* Between the ranges: the last range wholly below the value. */
	EXPECT_EQ(linear_range_get_selector_low_array(rs, 2, 150, &sel, &found), 0);
	EXPECT_FALSE(found);
	EXPECT_EQ(sel, 3u);
	EXPECT_EQ(linear_range_get_selector_low_array(rs, 2, 1000, &sel, &found), 0);
	EXPECT_FALSE(found);
	EXPECT_EQ(sel, 7u);
}

} // namespace
