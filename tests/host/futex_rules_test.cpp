// Futex and clock-call rules that need no machine: the key hash (Jenkins'
// hash of the key's first four words seeded with its offset word), key
// matching, the bucket count, the wake-with-operation decoding and
// comparisons, which commands take a timeout or the real-time flag, the
// time checks and saturation of the clock and futex calls, and the POSIX
// timer hash index.
#include <gtest/gtest.h>
#include <cstring>
#include <vemar/futex.h>
#include <vemar/posix-timers.h>
#include <vemar/rhashtable.h>

namespace {

union futex_key make_key(unsigned long ptr, unsigned long word, unsigned int offset)
{
	union futex_key k;
	memset(&k, 0, sizeof(k));
	k.both.ptr = ptr;
	k.both.word = word;
	k.both.offset = offset;
	return k;
}

TEST(futex_rules, key_hash_is_jhash_of_four_words_seeded_by_the_offset)
{
	const union futex_key keys[] = {
		make_key(0, 0, 0),
		make_key(0xffff000012345000UL, 0x0000ffffabcde000UL, 0x124),
		make_key(0xffff800000001000UL, 0x7f0000000000UL, 0xffc | FUT_OFF_MMSHARED),
		make_key(42, 7, 0x10 | FUT_OFF_INODE),
	};
	for (const auto &k : keys) {
		u32 words[4];
		memcpy(words, &k, sizeof(words));
		EXPECT_EQ(futex_key_hash(&k), jhash(words, 16, k.both.offset));
	}
	/* The offset word seeds the hash: same page, other word, other hash. */
	union futex_key a = make_key(0x1000, 0x2000, 0), b = make_key(0x1000, 0x2000, 4);
	EXPECT_NE(futex_key_hash(&a), futex_key_hash(&b));
}

TEST(futex_rules, keys_match_on_all_three_words)
{
	union futex_key a = make_key(1, 2, 0x104);
	union futex_key same = make_key(1, 2, 0x104);
	EXPECT_TRUE(futex_match(&a, &same));
	/* Another address space, page or offset, or a shared key of the same
	 * address: another futex. */
	union futex_key others[] = { make_key(9, 2, 0x104), make_key(1, 9, 0x104), make_key(1, 2, 0x108),
				     make_key(1, 2, 0x104 | FUT_OFF_MMSHARED) };
	for (const auto &o : others)
		EXPECT_FALSE(futex_match(&a, &o));
}

TEST(futex_rules, buckets_are_256_per_cpu_rounded_to_a_power_of_two)
{
	const struct {
		unsigned int cpus;
		unsigned long buckets;
	} cases[] = { { 0, 256 }, { 1, 256 }, { 2, 512 }, { 3, 1024 }, { 4, 1024 }, { 5, 2048 }, { 64, 16384 } };
	for (const auto &c : cases)
		EXPECT_EQ(futex_hash_size(c.cpus), c.buckets) << c.cpus;
}

u32 encode(unsigned op, bool shift, unsigned cmp, int oparg, int cmparg)
{
	return (shift ? 0x80000000U : 0) | (op << 28) | (cmp << 24) | (((u32)oparg & 0xfff) << 12) |
	       ((u32)cmparg & 0xfff);
}

TEST(futex_rules, wake_op_decoding)
{
	struct futex_wake_op_code c;
	ASSERT_TRUE(futex_decode_wake_op(encode(FUTEX_OP_ADD, false, 2, -5, 2047), &c));
	EXPECT_EQ(c.op, FUTEX_OP_ADD);
	EXPECT_EQ(c.cmp, 2);
	EXPECT_EQ(c.oparg, -5);
	EXPECT_EQ(c.cmparg, 2047);
	ASSERT_TRUE(futex_decode_wake_op(encode(FUTEX_OP_OR, false, 0, 0, -2048), &c));
	EXPECT_EQ(c.cmparg, -2048);
	/* The shift flag makes the operand a bit; a count outside 0-31 is
	 * reported and masked. */
	ASSERT_TRUE(futex_decode_wake_op(encode(FUTEX_OP_SET, true, 0, 4, 0), &c));
	EXPECT_EQ(c.oparg, 16);
	EXPECT_FALSE(futex_wake_op_shift_bad(&c));
	ASSERT_TRUE(futex_decode_wake_op(encode(FUTEX_OP_SET, true, 0, 33, 0), &c));
	EXPECT_EQ(c.oparg, 2);
	EXPECT_TRUE(futex_wake_op_shift_bad(&c));
	ASSERT_TRUE(futex_decode_wake_op(encode(FUTEX_OP_SET, true, 0, -1, 0), &c));
	EXPECT_EQ(c.oparg, (int)0x80000000U);
	EXPECT_TRUE(futex_wake_op_shift_bad(&c));
	/* Operations 5-7 and comparisons 6-15 are unknown. */
	for (unsigned op = 5; op < 8; op++)
		EXPECT_FALSE(futex_decode_wake_op(encode(op, false, 0, 0, 0), &c)) << op;
	for (unsigned cmp = 6; cmp < 16; cmp++)
		EXPECT_FALSE(futex_decode_wake_op(encode(0, false, cmp, 0, 0), &c)) << cmp;
}

TEST(futex_rules, wake_op_comparisons_are_signed)
{
	const struct {
		int cmp, oldval, arg;
		bool holds;
	} cases[] = {
		{ 0, 3, 3, true },   { 0, 3, 4, false }, { 1, 3, 4, true },  { 1, 3, 3, false },
		{ 2, -1, 0, true },  { 2, 0, 0, false }, { 3, 0, 0, true },  { 3, 1, 0, false },
		{ 4, 1, 0, true },   { 4, -1, 0, false }, { 5, 0, 0, true }, { 5, -2, -1, false },
	};
	for (const auto &t : cases) {
		struct futex_wake_op_code c;
		ASSERT_TRUE(futex_decode_wake_op(encode(0, false, (unsigned)t.cmp, 0, t.arg), &c));
		EXPECT_EQ(futex_wake_op_compare(&c, t.oldval), t.holds) << t.cmp << " " << t.oldval << " " << t.arg;
	}
}

TEST(futex_rules, timeouts_and_the_real_time_flag_by_command)
{
	for (int cmd = 0; cmd < 16; cmd++) {
		bool timeout = cmd == 0 || cmd == 6 || cmd == 9 || cmd == 11 || cmd == 13;
		bool clockrt = cmd == 9 || cmd == 11 || cmd == 13;
		EXPECT_EQ(futex_cmd_has_timeout(cmd), timeout) << cmd;
		EXPECT_EQ(futex_clockrt_allowed(cmd), clockrt) << cmd;
	}
}

TEST(clock_rules, time_values_are_checked_and_saturate)
{
	const struct {
		s64 sec, nsec;
		bool valid;
	} cases[] = {
		{ 0, 0, true },  { 0, 999999999, true }, { 0, 1000000000, false }, { -1, 0, false },
		{ 0, -1, false }, { KTIME_SEC_MAX + 5, 0, true },
	};
	for (const auto &c : cases)
		EXPECT_EQ(user_timespec_valid(c.sec, c.nsec), c.valid) << c.sec << " " << c.nsec;
	EXPECT_EQ(timespec_to_ktime_sat(1, 5), 1000000005);
	EXPECT_EQ(timespec_to_ktime_sat(KTIME_SEC_MAX - 1, 999999999), (KTIME_SEC_MAX - 1) * 1000000000LL + 999999999);
	EXPECT_EQ(timespec_to_ktime_sat(KTIME_SEC_MAX, 0), KTIME_MAX);
	EXPECT_EQ(timespec_to_ktime_sat(0x7fffffffffffffffLL, 0), KTIME_MAX);
}

TEST(clock_rules, posix_timer_hash_index)
{
	/* Fold to 32 bits, xor the id, multiply, top 9 bits. */
	const unsigned long sig = 0xffff0000deadb000UL;
	for (int id : { 0, 1, 2, 511, 0x7fffffff }) {
		u32 folded = (u32)sig ^ (u32)(sig >> 32);
		u32 want = (u32)((folded ^ (u32)id) * 0x61C88647U) >> 23;
		EXPECT_EQ(posix_timer_hash_index(sig, id), want);
		EXPECT_LT(posix_timer_hash_index(sig, id), 512U);
	}
	EXPECT_EQ(posix_timer_hash_index(0, 0), 0U);
	EXPECT_NE(posix_timer_hash_index(sig, 1), posix_timer_hash_index(sig, 2));
}

} // namespace
