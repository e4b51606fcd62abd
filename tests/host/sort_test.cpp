// Heapsort over untyped elements of many sizes (word, half-word and byte
// swaps, unaligned bases) against std::sort, custom swaps, the private
// pointer of sort_r, and binary search bounds and edge cases.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include <vemar/sort.h>
#include <vemar/bsearch.h>

namespace {

long cmp_calls, swap_calls;

/* Elements of any size: the key is the first 4 bytes, the rest a tag. */
int key_cmp(const void *a, const void *b)
{
	cmp_calls++;
	u32 x, y;
	memcpy(&x, a, 4);
	memcpy(&y, b, 4);
	return x < y ? -1 : x > y;
}

int byte_cmp(const void *a, const void *b)
{
	cmp_calls++;
	return *(const u8 *)a - *(const u8 *)b;
}

void counting_swap(void *a, void *b, int size)
{
	swap_calls++;
	std::vector<char> t(size);
	memcpy(t.data(), a, size);
	memcpy(a, b, size);
	memcpy(b, t.data(), size);
}

TEST(sort, MatchesStdSortForManySizes)
{
	std::mt19937 rng(17);
	for (size_t size : { 1, 2, 3, 4, 6, 8, 12, 16, 20, 24, 40 }) {
		for (size_t n : { 2, 3, 7, 64, 333 }) {
			for (size_t misalign : { 0, 1, 3 }) {
				std::vector<u8> buf(n * size + misalign);
				u8 *base = buf.data() + misalign;
				for (auto &b : buf)
					b = (u8)rng();
				if (size >= 4)
					for (size_t i = 0; i < n; i++) {
						u32 k = rng() % (n / 2 + 1); /* plenty of duplicates */
						memcpy(base + i * size, &k, 4);
					}
				std::vector<std::vector<u8>> before;
				for (size_t i = 0; i < n; i++)
					before.emplace_back(base + i * size, base + (i + 1) * size);

				cmp_calls = 0;
				sort(base, n, size, size >= 4 ? key_cmp : byte_cmp, nullptr);

				std::vector<std::vector<u8>> after;
				for (size_t i = 0; i < n; i++) {
					after.emplace_back(base + i * size, base + (i + 1) * size);
					if (i)
						ASSERT_LE((size >= 4 ? key_cmp : byte_cmp)(base + (i - 1) * size, base + i * size), 0)
							<< "size " << size << " n " << n;
				}
				/* A permutation of the input, whole elements moved. */
				std::sort(before.begin(), before.end());
				std::sort(after.begin(), after.end());
				ASSERT_EQ(before, after) << "size " << size << " n " << n;
				EXPECT_LE(cmp_calls, (long)(2 * n * std::log2(n)) + 2) << n;
			}
		}
	}
}

TEST(sort, NothingToDoCallsNothing)
{
	u32 one[1] = { 5 };
	u8 empty[1];
	const struct {
		void *base;
		size_t n, size;
	} cases[] = { { one, 0, 4 }, { one, 1, 4 }, { empty, 5, 0 } };
	for (auto &c : cases) {
		cmp_calls = swap_calls = 0;
		sort(c.base, c.n, c.size, key_cmp, counting_swap);
		EXPECT_EQ(cmp_calls, 0);
		EXPECT_EQ(swap_calls, 0);
	}
	EXPECT_EQ(one[0], 5u);
}

TEST(sort, CustomSwapIsUsed)
{
	std::vector<u32> v(300);
	std::mt19937 rng(1);
	for (auto &x : v)
		x = rng();
	auto want = v;
	std::sort(want.begin(), want.end());
	swap_calls = 0;
	sort(v.data(), v.size(), sizeof(u32), key_cmp, counting_swap);
	EXPECT_EQ(v, want);
	EXPECT_GT(swap_calls, 0);
}

int cmp_r(const void *a, const void *b, const void *priv)
{
	/* priv selects descending order. */
	int r = (int)*(const u64 *)a - (int)*(const u64 *)b;
	return *(const bool *)priv ? -r : r;
}

TEST(sort, SortRPassesPrivate)
{
	std::vector<u64> v = { 3, 9, 1, 7, 5, 2, 8 };
	bool desc = true;
	sort_r(v.data(), v.size(), sizeof(u64), cmp_r, nullptr, &desc);
	EXPECT_EQ(v, (std::vector<u64>{ 9, 8, 7, 5, 3, 2, 1 }));
}

/* Equal keys may come out in another order: the sort is not stable. */
TEST(sort, EqualElementsMayBeReordered)
{
	struct rec {
		u32 key;
		u32 tag;
	};
	std::vector<rec> v;
	for (u32 i = 0; i < 8; i++)
		v.push_back({ 1, i });
	sort(v.data(), v.size(), sizeof(rec), key_cmp, nullptr);
	bool moved = false;
	for (u32 i = 0; i < 8; i++)
		moved |= v[i].tag != i;
	EXPECT_TRUE(moved);
}

int int_cmp(const void *key, const void *elt)
{
	cmp_calls++;
	int k = *(const int *)key, e = *(const int *)elt;
	return k < e ? -1 : k > e;
}

TEST(bsearch, EdgeCases)
{
	int key = 3;
	cmp_calls = 0;
	int none[1] = { 3 };
	EXPECT_EQ(bsearch(&key, none, 0, sizeof(int), int_cmp), nullptr);
	EXPECT_EQ(cmp_calls, 0);
	int one[] = { 3 };
	EXPECT_EQ(bsearch(&key, one, 1, sizeof(int), int_cmp), &one[0]);
	EXPECT_EQ(cmp_calls, 1);
	key = 4;
	EXPECT_EQ(bsearch(&key, one, 1, sizeof(int), int_cmp), nullptr);
}

/* Every present key is found, every absent one is not, within 10
 * comparisons for 1000 elements. */
TEST(bsearch, ThousandElementsAtMostTenComparisons)
{
	std::vector<int> v(1000);
	for (int i = 0; i < 1000; i++)
		v[i] = 2 * i;
	for (int key = -1; key <= 2000; key++) {
		cmp_calls = 0;
		int *r = (int *)bsearch(&key, v.data(), v.size(), sizeof(int), int_cmp);
		EXPECT_LE(cmp_calls, 10) << key;
		if (key >= 0 && key < 2000 && key % 2 == 0) {
			ASSERT_NE(r, nullptr) << key;
			EXPECT_EQ(*r, key);
		} else {
			EXPECT_EQ(r, nullptr) << key;
		}
	}
}

TEST(bsearch, DuplicatesReturnAMatch)
{
	std::vector<int> v = { 1, 2, 2, 2, 2, 3, 9 };
	for (int key : { 1, 2, 3, 9 }) {
		int *r = (int *)bsearch(&key, v.data(), v.size(), sizeof(int), int_cmp);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(*r, key);
	}
}

} // namespace
