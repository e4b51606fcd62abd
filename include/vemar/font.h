/* Built-in console fonts: glyph bitmaps for the text consoles and the
 * choice of a font for a screen.  Glyph rows are one byte per row for
 * fonts up to 8 pixels wide, leftmost pixel in the top bit. */
#pragma once

#include <vemar/types.h>

struct console_font {
	int idx;
	const char *name;
	unsigned int width;
	unsigned int height;
	unsigned int charcount;
	const void *data;
	int pref;
};

#define VGA8x8_IDX 0
#define VGA8x16_IDX 1

/* Glyph data is preceded by four 32-bit words; the third is its size. */
#define FONT_EXTRA_WORDS 4
static inline unsigned int font_data_size(const void *data)
{
	return ((const u32 *)data)[-2];
}

__BEGIN_DECLS
extern const struct console_font font_vga_8x8;
extern const struct console_font font_vga_8x16;

/* The built-in font of exactly this name, or null. */
const struct console_font *find_font(const char *name);
/* The built-in font best suited to an xres x yres screen whose driver can
 * render the widths and heights in font_w and font_h (bit n - 1: size n). */
const struct console_font *get_default_font(int xres, int yres, u32 font_w, u32 font_h);
__END_DECLS
