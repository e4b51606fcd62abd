#include <gtest/gtest.h>
#include <vemar/bcd.h>

namespace {

TEST(bcd, every_two_digit_value)
{
	EXPECT_EQ(_bin2bcd(59), 0x59);
	EXPECT_EQ(_bcd2bin(0x59), 59U);
	for (unsigned int v = 0; v < 100; v++) {
		unsigned char b = bin2bcd(v);
		ASSERT_EQ(b >> 4, v / 10);
		ASSERT_EQ(b & 0xf, v % 10);
		ASSERT_EQ(bcd2bin(b), v);
	}
	/* Invalid digits are not rejected, only weighted. */
	EXPECT_EQ(_bcd2bin(0xff), 15U + 150U);
}

} // namespace
