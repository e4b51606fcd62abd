/* Text forms of network addresses. */
#include <vemar/string.h>
#include <vemar/hexdump.h>
#include "text_ctype.h"

extern "C" bool mac_pton(const char *s, u8 *mac)
{
	constexpr size_t MAC_TEXT_LEN = 3 * 6 - 1;

	/* Check the whole text first, so a bad one stores nothing. */
	if (strnlen(s, MAC_TEXT_LEN) < MAC_TEXT_LEN)
		return false;
	for (size_t i = 0; i < 6; i++) {
		if (!text::is_xdigit(s[i * 3]) || !text::is_xdigit(s[i * 3 + 1]))
			return false;
		if (i != 5 && s[i * 3 + 2] != ':')
			return false;
	}
	for (size_t i = 0; i < 6; i++)
		mac[i] = (u8)((hex_to_bin((unsigned char)s[i * 3]) << 4) |
			      hex_to_bin((unsigned char)s[i * 3 + 1]));
	return true;
}
