/* UCS-2 string helpers.  Surrogate units are not paired: each unit is
 * converted on its own, as firmware names never need more. */
#include <vemar/ucs2_string.h>

extern "C" {

unsigned long ucs2_strnlen(const ucs2_char_t *s, size_t maxlength)
{
	unsigned long length = 0;
	while (length < maxlength && s[length])
		length++;
	return length;
}

unsigned long ucs2_strlen(const ucs2_char_t *s)
{
	return ucs2_strnlen(s, ~0UL);
}

unsigned long ucs2_strsize(const ucs2_char_t *data, unsigned long maxlength)
{
	return ucs2_strnlen(data, maxlength / sizeof(ucs2_char_t)) * sizeof(ucs2_char_t);
}

int ucs2_strncmp(const ucs2_char_t *a, const ucs2_char_t *b, size_t len)
{
	for (;;) {
		if (len == 0)
			return 0;
		if (*a < *b)
			return -1;
		if (*a > *b)
			return 1;
		if (*a == 0)
			return 0;
		a++;
		b++;
		len--;
	}
}

unsigned long ucs2_utf8size(const ucs2_char_t *src)
{
	unsigned long j = 0;
	for (unsigned long i = 0; src[i]; i++) {
		u16 c = src[i];
		if (c >= 0x800)
			j += 3;
		else if (c >= 0x80)
			j += 2;
		else
			j += 1;
	}
	return j;
}

unsigned long ucs2_as_utf8(u8 *dest, const ucs2_char_t *src, unsigned long maxlength)
{
	unsigned long j = 0;
	unsigned long limit = ucs2_strnlen(src, maxlength);

	for (unsigned long i = 0; maxlength && i < limit; i++) {
		u16 c = src[i];

		if (c >= 0x800) {
			if (maxlength < 3)
				break;
			maxlength -= 3;
			dest[j++] = (u8)(0xe0 | (c & 0xf000) >> 12);
			dest[j++] = (u8)(0x80 | (c & 0x0fc0) >> 6);
			dest[j++] = (u8)(0x80 | (c & 0x003f));
		} else if (c >= 0x80) {
			if (maxlength < 2)
				break;
			maxlength -= 2;
			dest[j++] = (u8)(0xc0 | (c & 0x07c0) >> 6);
			dest[j++] = (u8)(0x80 | (c & 0x003f));
		} else {
			maxlength -= 1;
			dest[j++] = (u8)(c & 0x7f);
		}
	}
	if (maxlength)
		dest[j] = '\0';
	return j;
}

} // extern "C"
