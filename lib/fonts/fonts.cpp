/* The table of built-in fonts and the choice of one for a screen. */
#include <vemar/font.h>
#include <vemar/kernel.h>
#include <vemar/string.h>

namespace {

const struct console_font *const fonts[] = {
	&font_vga_8x8,
	&font_vga_8x16,
};

bool size_supported(u32 mask, unsigned int n)
{
	return n >= 1 && n <= 32 && (mask & (1U << (n - 1)));
}

} // namespace

extern "C" {

const struct console_font *find_font(const char *name)
{
	for (const struct console_font *f : fonts)
		if (!strcmp(f->name, name))
			return f;
	return nullptr;
}

const struct console_font *get_default_font(int xres, int yres, u32 font_w, u32 font_h)
{
	const struct console_font *best = nullptr;
	int best_score = -10000;

	for (const struct console_font *f : fonts) {
		int score = f->pref;
		/* small fonts for low screens, larger ones otherwise */
		if ((yres < 400) == (f->height <= 8))
			score += 1000;
		/* very many cells make a font too small to read */
		const int cells = (f->width && f->height) ? (xres / (int)f->width) * (yres / (int)f->height) : 0;
		if (cells / 1000 > 20)
			score += 20 - cells / 1000;
		if (size_supported(font_w, f->width) && size_supported(font_h, f->height))
			score += 1000;
		if (score > best_score) {
			best_score = score;
			best = f;
		}
	}
	return best;
}

} // extern "C"
