/* Layout of a built-in font's glyph data: four header words (the third the
 * data size) directly before the glyphs. */
#pragma once

#include <vemar/font.h>

template <unsigned N>
struct font_blob {
	u32 extra[FONT_EXTRA_WORDS];
	unsigned char data[N];
};
static_assert(__builtin_offsetof(font_blob<1>, data) == FONT_EXTRA_WORDS * sizeof(u32));
