// LZO1X-1 and LZO-RLE: round trips of random, repetitive and adversarial
// data at the lengths where the encoder changes form, the exact encoding of
// a zero page, and the safe decompressor's errors on truncated, corrupted
// and hand-made streams.  Every buffer is allocated at its exact size, so
// AddressSanitizer reports any read or write outside it.
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>
#include <vemar/lzo.h>

namespace {

using bytes = std::vector<u8>;
using compress_fn = int (*)(const unsigned char *, size_t, unsigned char *, size_t *, void *);

struct variant {
	const char *name;
	compress_fn fn;
	bool rle;
};
const variant kVariants[] = {
	{ "lzo1x", lzo1x_1_compress, false },
	{ "lzo-rle", lzorle1x_1_compress, true },
};

bytes compress(const variant &v, const bytes &in)
{
	std::unique_ptr<u8[]> wrk(new u8[LZO1X_1_MEM_COMPRESS]);
	/* Dirty working memory: the compressor must clear what it relies on. */
	memset(wrk.get(), 0xa5, LZO1X_1_MEM_COMPRESS);
	bytes out(lzo1x_worst_compress(in.size()));
	size_t out_len = 0;
	EXPECT_EQ(v.fn(in.data(), in.size(), out.data(), &out_len, wrk.get()), LZO_E_OK);
	EXPECT_LE(out_len, out.size());
	out.resize(out_len);
	return out;
}

/* Decompresses into a buffer of exactly cap bytes. */
int decompress(const bytes &in, size_t cap, bytes *out, size_t *out_len)
{
	std::unique_ptr<u8[]> inbuf(new u8[in.size() ? in.size() : 1]);
	if (!in.empty())
		memcpy(inbuf.get(), in.data(), in.size());
	std::unique_ptr<u8[]> buf(new u8[cap ? cap : 1]);
	*out_len = cap;
	int ret = lzo1x_decompress_safe(inbuf.get(), in.size(), buf.get(), out_len);
	EXPECT_LE(*out_len, cap);
	out->assign(buf.get(), buf.get() + std::min(*out_len, cap));
	return ret;
}

enum class kind { zeros, random, runs, text, sparse, period };

bytes make(kind k, size_t n, u32 seed)
{
	std::mt19937 rng(seed);
	bytes b(n);
	switch (k) {
	case kind::zeros:
		break;
	case kind::random:
		for (auto &x : b)
			x = (u8)rng();
		break;
	case kind::runs: /* runs of one byte value, lengths up to 600 */
		for (size_t i = 0; i < n;) {
			size_t len = 1 + rng() % 600;
			u8 v = rng() % 3 ? 0 : (u8)rng();
			for (size_t j = 0; j < len && i < n; j++)
				b[i++] = v;
		}
		break;
	case kind::text: {
		static const char *words[] = { "the ", "kernel ", "page ", "cache ", "swap ",
					       "lock ", "queue ", "\n", "struct ", "return " };
		for (size_t i = 0; i < n;) {
			const char *w = words[rng() % 10];
			for (; *w && i < n; w++)
				b[i++] = (u8)*w;
		}
		break;
	}
	case kind::sparse: /* memory-page-like: zeros with scattered words */
		for (size_t i = 0; i < n; i++)
			b[i] = rng() % 16 == 0 ? (u8)rng() : 0;
		break;
	case kind::period: /* short repeating pattern: distances 1..7 */
		for (size_t i = 0; i < n; i++)
			b[i] = (u8)("abcdefg"[i % (1 + seed % 7)]);
		break;
	}
	return b;
}

void round_trip(const variant &v, const bytes &in, const char *what)
{
	bytes c = compress(v, in);
	ASSERT_GE(c.size(), 3u);
	ASSERT_LE(c.size(), lzo1x_worst_compress(in.size()));
	if (v.rle) {
		ASSERT_EQ(c[0], 17);
		ASSERT_EQ(c[1], 1);
	} else if (!in.empty()) {
		ASSERT_NE(c[0], 17) << "version-0 stream must not look like a header";
	}
	bytes out;
	size_t out_len;
	ASSERT_EQ(decompress(c, in.size(), &out, &out_len), LZO_E_OK)
		<< v.name << " " << what << " len " << in.size();
	ASSERT_EQ(out_len, in.size());
	ASSERT_TRUE(out == in) << v.name << " " << what << " len " << in.size();

	/* One byte too small: output overrun, and what was reported is a true
	 * prefix of the data. */
	if (!in.empty()) {
		ASSERT_EQ(decompress(c, in.size() - 1, &out, &out_len), LZO_E_OUTPUT_OVERRUN)
			<< v.name << " " << what << " len " << in.size();
		ASSERT_LT(out_len, in.size());
		ASSERT_TRUE(std::equal(out.begin(), out.begin() + out_len, in.begin()));
	}
}

TEST(Lzo, EmptyInput)
{
	EXPECT_EQ(compress(kVariants[0], {}), (bytes{ 0x11, 0x00, 0x00 }));
	EXPECT_EQ(compress(kVariants[1], {}), (bytes{ 0x11, 0x01, 0x11, 0x00, 0x00 }));
	for (auto &v : kVariants) {
		bytes out;
		size_t out_len;
		EXPECT_EQ(decompress(compress(v, {}), 0, &out, &out_len), LZO_E_OK);
		EXPECT_EQ(out_len, 0u);
	}
}

// Lengths where the encoder changes form: the 20-byte tail, the single
// first-literal byte (up to 238), the chunk size (0xbfff / 0xc000), pages.
TEST(Lzo, RoundTripEdgeLengths)
{
	const size_t lengths[] = { 1,     2,     3,     4,     5,     16,    17,    18,    19,
				   20,    21,    22,    23,    24,    25,    31,    32,    33,
				   34,    63,    64,    65,    237,   238,   239,   240,   255,
				   256,   257,   271,   272,   273,   1000,  2051,  2052,  2056,
				   4095,  4096,  4097,  0xbffe, 0xbfff, 0xc000, 0xc001, 0xc014,
				   0xc015, 65535, 65536 };
	const kind kinds[] = { kind::zeros, kind::random, kind::runs, kind::text, kind::sparse,
			       kind::period };
	for (auto &v : kVariants)
		for (kind k : kinds)
			for (size_t n : lengths)
				round_trip(v, make(k, n, (u32)n), "edge");
}

TEST(Lzo, RoundTripRandomSizes)
{
	std::mt19937 rng(2024);
	for (int iter = 0; iter < 400; iter++) {
		size_t n = rng() % (iter < 300 ? 600 : 65537);
		kind k = (kind)(rng() % 6);
		for (auto &v : kVariants)
			round_trip(v, make(k, n, (u32)rng()), "random");
	}
}

// Long matches at long distances exercise M3/M4 with extended lengths, and
// the version-1 shortening of M4 lengths 261-264 at distances that would
// read back as a zero run.
TEST(Lzo, LongMatchesAtEveryDistanceClass)
{
	for (size_t dist : { 1ul, 7ul, 8ul, 0x800ul, 0x801ul, 0x4000ul, 0x4001ul, 0x7ffful,
			     0x403f + 0x4000ul, 0xbffeul, 0xbffful }) {
		for (size_t mlen : { 4ul, 9ul, 10ul, 33ul, 34ul, 260ul, 261ul, 262ul, 264ul, 265ul,
				     300ul, 600ul }) {
			std::mt19937 rng((u32)(dist * 1000 + mlen));
			if (dist < mlen)
				continue;
			/* A random block at 0, a constant filler (one long match
			 * that leaves the dictionary alone), the block again dist
			 * later, then three literals and more filler: the literal
			 * count lands in the low bits of the match's last byte,
			 * where a version-1 reader also looks for a zero run. */
			bytes in(dist + mlen + 64, 0x55);
			for (size_t i = 0; i < mlen; i++)
				in[i] = (u8)(rng() | 0x80);
			for (size_t i = 0; i < mlen; i++)
				in[dist + i] = in[i];
			for (size_t i = 0; i < 3; i++)
				in[dist + mlen + i] = (u8)(rng() | 0x80);
			for (auto &v : kVariants)
				round_trip(v, in, "match");
		}
	}
}

// A zero page under LZO-RLE: 5 literals, zero runs of at most 2051 bytes,
// a 20-byte literal tail and the end marker.
TEST(Lzo, ZeroPageEncoding)
{
	bytes page(4096, 0);
	bytes c = compress(kVariants[1], page);
	bytes want = { 0x11, 0x01, 0x02, 0, 0, 0, 0, 0, /* header, 5 literals */
		       0x1f, 0xfc, 0xff, 0xff,	      /* zero run of 2051 */
		       0x18, 0xfc, 0xff, 0xfc,	      /* zero run of 2020 */
		       0x00, 0x02 };			      /* 20 literals */
	want.insert(want.end(), 20, 0);
	want.insert(want.end(), { 0x11, 0x00, 0x00 });
	EXPECT_EQ(c, want);
	round_trip(kVariants[1], page, "zero page");
}

TEST(Lzo, TruncatedStreamsFail)
{
	for (auto &v : kVariants) {
		for (kind k : { kind::text, kind::runs, kind::random, kind::sparse }) {
			bytes in = make(k, 3000, 77);
			bytes c = compress(v, in);
			for (size_t cut = 0; cut < c.size(); cut++) {
				bytes part(c.begin(), c.begin() + cut);
				bytes out;
				size_t out_len;
				int ret = decompress(part, in.size(), &out, &out_len);
				/* Under 5 bytes a header is not recognised: 11 01 00 then
				 * reads as an empty version-0 stream. */
				if (!v.rle || cut >= 5)
					ASSERT_EQ(ret, LZO_E_INPUT_OVERRUN) << v.name << " cut " << cut;
				ASSERT_TRUE(std::equal(out.begin(), out.begin() + out_len, in.begin()));
			}
		}
	}
}

TEST(Lzo, TrailingGarbage)
{
	bytes in = make(kind::text, 5000, 1);
	for (auto &v : kVariants) {
		bytes c = compress(v, in);
		c.push_back(0x00);
		bytes out;
		size_t out_len;
		EXPECT_EQ(decompress(c, in.size(), &out, &out_len), LZO_E_INPUT_NOT_CONSUMED);
		EXPECT_EQ(out_len, in.size());
		EXPECT_TRUE(out == in);
	}
}

TEST(Lzo, HandMadeStreams)
{
	struct {
		const char *what;
		bytes stream;
		size_t cap;
		int ret;
		size_t produced;
	} cases[] = {
		{ "1 literal then an M2 reaching 129 back",
		  { 0x12, 'A', 0x40, 0x10, 0x11, 0, 0 }, 16, LZO_E_LOOKBEHIND_OVERRUN, 1 },
		{ "M2 at distance 1 repeats the literal",
		  { 0x12, 'A', 0x40, 0x00, 0x11, 0, 0 }, 16, LZO_E_OK, 4 },
		{ "2-byte M1 after one literal, distance 1",
		  { 0x12, 'B', 0x00, 0x00, 0x11, 0, 0 }, 16, LZO_E_OK, 3 },
		{ "M1 reaching before the output", { 0x12, 'B', 0x04, 0x00, 0x11, 0, 0 }, 16,
		  LZO_E_LOOKBEHIND_OVERRUN, 1 },
		{ "end marker of length 4", { 0x12, 'A', 0x12, 0x00, 0x00 }, 16, LZO_E_ERROR, 1 },
		{ "unknown stream version", { 0x11, 0x02, 0x11, 0x00, 0x00 }, 16, LZO_E_ERROR, 0 },
		{ "zero run in a version-0 stream is a far match",
		  { 0x12, 'A', 0x18, 0xfc, 0xff, 0x00, 0x11, 0, 0 }, 64, LZO_E_LOOKBEHIND_OVERRUN, 1 },
		{ "zero run of 4 in a version-1 stream",
		  { 0x11, 0x01, 0x12, 'A', 0x18, 0xfc, 0xff, 0x00, 0x11, 0, 0 }, 64, LZO_E_OK, 5 },
		{ "zero run larger than the output",
		  { 0x11, 0x01, 0x12, 'A', 0x1f, 0xfc, 0xff, 0xff, 0x11, 0, 0 }, 64,
		  LZO_E_OUTPUT_OVERRUN, 1 },
		{ "long literal length cut inside its zero bytes", { 0x00, 0x00, 0x00 }, 4096,
		  LZO_E_INPUT_OVERRUN, 0 },
		{ "literal run longer than the input", { 0x05, 'a', 'b', 'c' }, 64,
		  LZO_E_INPUT_OVERRUN, 0 },
		{ "shorter than an end marker", { 0x11, 0x00 }, 16, LZO_E_INPUT_OVERRUN, 0 },
		{ "empty input", {}, 16, LZO_E_INPUT_OVERRUN, 0 },
	};
	for (auto &c : cases) {
		bytes out;
		size_t out_len;
		EXPECT_EQ(decompress(c.stream, c.cap, &out, &out_len), c.ret) << c.what;
		EXPECT_EQ(out_len, c.produced) << c.what;
	}
}

// Random corruption of valid streams: any result but a crash or an access
// outside the buffers; success only with output within capacity.
TEST(Lzo, CorruptedStreamsStayInBounds)
{
	std::mt19937 rng(31337);
	for (int iter = 0; iter < 3000; iter++) {
		const variant &v = kVariants[iter & 1];
		bytes in = make((kind)(rng() % 6), rng() % 3000, (u32)rng());
		bytes c = compress(v, in);
		int flips = 1 + rng() % 4;
		for (int f = 0; f < flips; f++)
			c[rng() % c.size()] ^= (u8)(1 + rng() % 255);
		size_t cap = rng() % 2 ? in.size() : rng() % 5000;
		bytes out;
		size_t out_len;
		int ret = decompress(c, cap, &out, &out_len);
		ASSERT_TRUE(ret == LZO_E_OK || ret == LZO_E_ERROR || ret == LZO_E_INPUT_OVERRUN ||
			    ret == LZO_E_OUTPUT_OVERRUN || ret == LZO_E_LOOKBEHIND_OVERRUN ||
			    ret == LZO_E_INPUT_NOT_CONSUMED)
			<< ret;
		ASSERT_LE(out_len, cap);
	}
}

} // namespace
