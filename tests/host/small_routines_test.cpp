// Small library routines: the built-in console fonts and their choice for
// a screen, the device-memory signature check and memory-region ids.
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <asm/io.h>
#include <vemar/check_signature.h>
#include <vemar/font.h>
#include <vemar/memregion.h>

namespace {

TEST(Fonts, BuiltInTable)
{
	struct {
		const struct console_font *f;
		int idx;
		const char *name;
		unsigned h, bytes;
	} rows[] = {
		{ &font_vga_8x8, 0, "VGA8x8", 8, 2048 },
		{ &font_vga_8x16, 1, "VGA8x16", 16, 4096 },
	};
	for (auto &r : rows) {
		EXPECT_EQ(r.f->idx, r.idx);
		EXPECT_STREQ(r.f->name, r.name);
		EXPECT_EQ(r.f->width, 8u);
		EXPECT_EQ(r.f->height, r.h);
		EXPECT_EQ(r.f->charcount, 256u);
		EXPECT_EQ(r.f->pref, 0);
		const u32 *hdr = (const u32 *)r.f->data - FONT_EXTRA_WORDS;
		EXPECT_EQ(hdr[0], 0u);
		EXPECT_EQ(hdr[1], 0u);
		EXPECT_EQ(hdr[2], r.bytes);
		EXPECT_EQ(hdr[3], 0u);
		EXPECT_EQ(font_data_size(r.f->data), r.bytes);
	}
	const unsigned char smiley[8] = { 0x7e, 0x81, 0xa5, 0x81, 0xbd, 0x99, 0x81, 0x7e };
	EXPECT_EQ(memcmp((const unsigned char *)font_vga_8x8.data + 8, smiley, 8), 0);
	/* 'A' in both: the same outline, code page 437 order */
	const unsigned char *a8 = (const unsigned char *)font_vga_8x8.data + 'A' * 8;
	const unsigned char *a16 = (const unsigned char *)font_vga_8x16.data + 'A' * 16;
	EXPECT_EQ(a8[7], 0x00);
	EXPECT_NE(a8[3], 0x00);
	EXPECT_EQ(a16[0], 0x00);
	EXPECT_NE(a16[8], 0x00);
	/* 0xdb is the full block in code page 437 */
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(((const unsigned char *)font_vga_8x8.data)[0xdb * 8 + i], 0xff);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(((const unsigned char *)font_vga_8x16.data)[0xdb * 16 + i], 0xff);
}

TEST(Fonts, FindByExactName)
{
	EXPECT_EQ(find_font("VGA8x16"), &font_vga_8x16);
	EXPECT_EQ(find_font("VGA8x8"), &font_vga_8x8);
	EXPECT_EQ(find_font("vga8x16"), nullptr);
	EXPECT_EQ(find_font("VGA8x1"), nullptr);
	EXPECT_EQ(find_font(""), nullptr);
}

TEST(Fonts, DefaultForScreen)
{
	const u32 all = ~0u;
	struct {
		int xres, yres;
		u32 w, h;
		const struct console_font *want;
	} rows[] = {
		{ 640, 480, all, all, &font_vga_8x16 },
		{ 320, 200, all, all, &font_vga_8x8 },
		/* only 8-pixel-high glyphs: both score 1000, the first wins */
		{ 1024, 768, all, 1u << 7, &font_vga_8x8 },
		/* 1956 against 891 */
		{ 3840, 2160, all, all, &font_vga_8x16 },
		/* nothing renderable: size preference alone */
		{ 640, 480, 0, 0, &font_vga_8x16 },
		{ 320, 200, 0, 0, &font_vga_8x8 },
		/* a low screen that can only draw 16-pixel glyphs: a tie again */
		{ 320, 200, all, 1u << 15, &font_vga_8x8 },
		/* ... broken by a font the driver cannot draw at all */
		{ 320, 200, all, 1u << 14, &font_vga_8x8 },
		{ 640, 480, 1u << 7, 1u << 7, &font_vga_8x8 },
		/* zero-sized screen still gets a font */
		{ 0, 0, all, all, &font_vga_8x8 },
	};
	for (auto &r : rows)
		EXPECT_EQ(get_default_font(r.xres, r.yres, r.w, r.h), r.want) << r.xres << "x" << r.yres;
}

TEST(CheckSignature, BytewiseDeviceReads)
{
	const unsigned char rom[] = { 0x55, 0xaa, 'P', 'C', 'I', 'R' };
	struct {
		const char *sig;
		int len;
		bool want;
		unsigned long reads;
	} rows[] = {
		{ "\x55\xaa", 2, true, 2 },
		{ "\x55\xaaPCIR", 6, true, 6 },
		{ "\x55\xabPCIR", 6, false, 2 }, /* stops at the first difference */
		{ "\x54", 1, false, 1 },
		{ "", 0, true, 0 },              /* nothing to compare, nothing read */
		{ "X", -3, true, 0 },
	};
	for (auto &r : rows) {
		host_mmio_reads = 0;
		EXPECT_EQ(check_signature(rom, (const unsigned char *)r.sig, r.len), r.want) << r.len;
		EXPECT_EQ(host_mmio_reads, r.reads) << r.len;
	}
}

TEST(Memregion, SmallestFreeIdFirst)
{
	std::set<int> used;
	std::mt19937 rng(11);
	for (int step = 0; step < 2000; step++) {
		if (used.empty() || rng() % 3) {
			int want = 0;
			while (used.count(want))
				want++;
			int id = memregion_alloc(GFP_KERNEL);
			ASSERT_EQ(id, want) << step;
			used.insert(id);
		} else {
			auto it = used.begin();
			std::advance(it, (long)(rng() % used.size()));
			memregion_free(*it);
			used.erase(it);
		}
	}
	for (int id : used)
		memregion_free(id);
	EXPECT_EQ(memregion_alloc(GFP_KERNEL), 0);
	memregion_free(0);
}

} // namespace
