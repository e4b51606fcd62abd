/* UUID and GUID text parsing and generation. */
#include <vemar/uuid.h>
#include <vemar/hexdump.h>
#include <vemar/prandom.h>
#include <vemar/random.h>
#include <vemar/errno.h>
#include "text_ctype.h"

namespace {

/* Text offsets of the sixteen hex pairs of "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx". */
constexpr u8 si[16] = { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34 };

int parse_with_index(const char *uuid, const u8 index[16], u8 *b)
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;
	for (int i = 0; i < 16; i++) {
		int hi = hex_to_bin((unsigned char)uuid[si[i]]);
		int lo = hex_to_bin((unsigned char)uuid[si[i] + 1]);
		b[index[i]] = (u8)((hi << 4) | lo);
	}
	return 0;
}

/* Version 4 (random) and the standard variant.  A GUID's version field is
 * little endian, so its nibble is in byte 7 rather than 6. */
void mark_uuid_v4(u8 *b)
{
	b[6] = (u8)((b[6] & 0x0f) | 0x40);
	b[8] = (u8)((b[8] & 0x3f) | 0x80);
}

void mark_guid_v4(u8 *b)
{
	b[7] = (u8)((b[7] & 0x0f) | 0x40);
	b[8] = (u8)((b[8] & 0x3f) | 0x80);
}

} // namespace

extern "C" {

const u8 guid_index[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
const u8 uuid_index[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

bool uuid_is_valid(const char *uuid)
{
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!text::is_xdigit(uuid[i])) {
			return false;
		}
	}
	return true;
}

int uuid_parse(const char *uuid, struct uuid_bytes *u)
{
	return parse_with_index(uuid, uuid_index, u->b);
}

int guid_parse(const char *uuid, struct guid_bytes *u)
{
	return parse_with_index(uuid, guid_index, u->b);
}

void generate_random_uuid(unsigned char uuid[16])
{
	get_random_bytes(uuid, 16);
	mark_uuid_v4(uuid);
}

void generate_random_guid(unsigned char guid[16])
{
	get_random_bytes(guid, 16);
	mark_guid_v4(guid);
}

void uuid_gen(struct uuid_bytes *u)
{
	prandom_bytes(u->b, sizeof(u->b));
	mark_uuid_v4(u->b);
}

void guid_gen(struct guid_bytes *u)
{
	prandom_bytes(u->b, sizeof(u->b));
	mark_guid_v4(u->b);
}

} // extern "C"
