#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>
#include <vemar/buildid.h>
#include <vemar/errno.h>

namespace {

void add_note(std::vector<u8> &area, u32 type, const char *name, u32 namesz, const std::vector<u8> &desc)
{
	u32 hdr[3] = { namesz, (u32)desc.size(), type };
	const u8 *h = (const u8 *)hdr;
	area.insert(area.end(), h, h + 12);
	size_t start = area.size();
	area.insert(area.end(), name, name + namesz);
	area.resize(start + ((namesz + 3) & ~3U), 0);
	start = area.size();
	area.insert(area.end(), desc.begin(), desc.end());
	area.resize(start + ((desc.size() + 3) & ~3U), 0);
}

std::vector<u8> bytes(size_t n, u8 first)
{
	std::vector<u8> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (u8)(first + i);
	return v;
}

TEST(build_id_parse_buf, finds_the_gnu_note)
{
	std::vector<u8> area;
	add_note(area, 1, "GNU", 4, bytes(16, 0x40));	/* another GNU note type */
	add_note(area, 3, "Go", 3, bytes(8, 0x50));	/* another owner */
	add_note(area, 3, "GNU", 4, bytes(20, 0x10));
	unsigned char id[BUILD_ID_SIZE_MAX];
	ASSERT_EQ(build_id_parse_buf(area.data(), id, (u32)area.size()), 0);
	EXPECT_EQ(memcmp(id, bytes(20, 0x10).data(), 20), 0);

	std::vector<u8> short_id;
	add_note(short_id, 3, "GNU", 4, bytes(5, 0x77));
	memset(id, 0xee, sizeof(id));
	ASSERT_EQ(build_id_parse_buf(short_id.data(), id, (u32)short_id.size()), 0);
	EXPECT_EQ(memcmp(id, bytes(5, 0x77).data(), 5), 0);
	for (int i = 5; i < 20; i++)
		EXPECT_EQ(id[i], 0) << i; /* the rest is cleared */
}

TEST(build_id_parse_buf, rejects_bad_notes)
{
	unsigned char id[BUILD_ID_SIZE_MAX];
	std::vector<u8> too_long;
	add_note(too_long, 3, "GNU", 4, bytes(32, 0));
	EXPECT_EQ(build_id_parse_buf(too_long.data(), id, (u32)too_long.size()), -EINVAL);

	std::vector<u8> empty_desc;
	add_note(empty_desc, 3, "GNU", 4, {});
	EXPECT_EQ(build_id_parse_buf(empty_desc.data(), id, (u32)empty_desc.size()), -EINVAL);

	/* A descriptor that runs past the area is not read. */
	std::vector<u8> cut;
	add_note(cut, 3, "GNU", 4, bytes(20, 0));
	EXPECT_EQ(build_id_parse_buf(cut.data(), id, (u32)cut.size() - 4), -EINVAL);
	EXPECT_EQ(build_id_parse_buf(cut.data(), id, 12), -EINVAL);
	EXPECT_EQ(build_id_parse_buf(cut.data(), id, 0), -EINVAL);
}

/* Random garbage never reads outside the area (the sanitizer watches). */
TEST(build_id_parse_buf, random_areas)
{
	std::mt19937 rng(12);
	for (int k = 0; k < 3000; k++) {
		std::vector<u8> area(rng() % 64);
		for (auto &b : area)
			b = (u8)(rng() % 4 == 0 ? rng() : rng() % 8);
		std::vector<u8> exact(area.begin(), area.end());
		unsigned char id[BUILD_ID_SIZE_MAX];
		int r = build_id_parse_buf(exact.data(), id, (u32)exact.size());
		ASSERT_TRUE(r == 0 || r == -EINVAL);
	}
}

} // namespace
