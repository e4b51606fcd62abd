#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vemar/uuid.h>
#include <vemar/errno.h>

extern "C" __attribute__((weak)) const char hex_asc[] = "0123456789abcdef";
/* The kernel random generator: all-ones bytes, so every bit the generators
 * must clear is set going in. */
extern "C" void get_random_bytes(void *buf, size_t len)
{
	memset(buf, 0xff, len);
}

namespace {

const char *const text = "c33f4995-3701-450e-9fbf-206a2e98e576";

TEST(uuid_is_valid, table)
{
	EXPECT_TRUE(uuid_is_valid(text));
	EXPECT_TRUE(uuid_is_valid("C33F4995-3701-450E-9FBF-206A2E98E576"));
	EXPECT_TRUE(uuid_is_valid("c33f4995-3701-450e-9fbf-206a2e98e576 and more"));
	std::string s = text;
	for (size_t i = 0; i < s.size(); i++) {
		std::string bad = s;
		bad[i] = (i == 8 || i == 13 || i == 18 || i == 23) ? '0' : 'g';
		EXPECT_FALSE(uuid_is_valid(bad.c_str())) << bad;
	}
	EXPECT_FALSE(uuid_is_valid("c33f49953701-450e-9fbf-206a2e98e576"));
	EXPECT_FALSE(uuid_is_valid("c33f4995-3701-450e-9fbf-206a2e98e57"));
	EXPECT_FALSE(uuid_is_valid(""));
}

TEST(uuid_parse, byte_orders)
{
	struct uuid_bytes u;
	struct guid_bytes g;
	ASSERT_EQ(uuid_parse(text, &u), 0);
	ASSERT_EQ(guid_parse(text, &g), 0);
	const u8 want_u[16] = { 0xc3, 0x3f, 0x49, 0x95, 0x37, 0x01, 0x45, 0x0e,
				0x9f, 0xbf, 0x20, 0x6a, 0x2e, 0x98, 0xe5, 0x76 };
	const u8 want_g[16] = { 0x95, 0x49, 0x3f, 0xc3, 0x01, 0x37, 0x0e, 0x45,
				0x9f, 0xbf, 0x20, 0x6a, 0x2e, 0x98, 0xe5, 0x76 };
	EXPECT_EQ(memcmp(u.b, want_u, 16), 0);
	EXPECT_EQ(memcmp(g.b, want_g, 16), 0);

	struct uuid_bytes keep;
	memset(&keep, 0xee, sizeof(keep));
	EXPECT_EQ(uuid_parse("c33f4995-3701-450e-9fbf-206a2e98e57x", &keep), -EINVAL);
	EXPECT_EQ(keep.b[0], 0xee);
	struct guid_bytes gkeep;
	EXPECT_EQ(guid_parse("nope", &gkeep), -EINVAL);
}

TEST(uuid_gen, version_and_variant)
{
	for (int k = 0; k < 200; k++) {
		struct uuid_bytes u;
		struct guid_bytes g;
		uuid_gen(&u);
		guid_gen(&g);
		ASSERT_EQ(u.b[6] & 0xf0, 0x40);
		ASSERT_EQ(u.b[8] & 0xc0, 0x80);
		ASSERT_EQ(g.b[7] & 0xf0, 0x40);
		ASSERT_EQ(g.b[8] & 0xc0, 0x80);
	}
	unsigned char r[16];
	generate_random_uuid(r);
	const u8 want_u[16] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x4f, 0xff,
				0xbf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	EXPECT_EQ(memcmp(r, want_u, 16), 0);
	generate_random_guid(r);
	const u8 want_g[16] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x4f,
				0xbf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	EXPECT_EQ(memcmp(r, want_g, 16), 0);

	struct uuid_bytes a, b;
	uuid_gen(&a);
	uuid_gen(&b);
	EXPECT_NE(memcmp(&a, &b, sizeof(a)), 0);
}

} // namespace
