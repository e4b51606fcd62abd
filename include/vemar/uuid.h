/* 16-byte unique identifiers in both byte orders: UUIDs (all fields big
 * endian) and GUIDs (first three fields little endian, as firmware stores
 * them), with their 36-character text form. */
#pragma once

#include <vemar/types.h>

#define UUID_SIZE 16
#define UUID_STRING_LEN 36

struct uuid_bytes {
	u8 b[UUID_SIZE];
};
static_assert(sizeof(struct uuid_bytes) == 16);

struct guid_bytes {
	u8 b[UUID_SIZE];
};
static_assert(sizeof(struct guid_bytes) == 16);

__BEGIN_DECLS
/* Byte that text pair k is stored at. */
extern const u8 uuid_index[16];
extern const u8 guid_index[16];

bool uuid_is_valid(const char *uuid);
int uuid_parse(const char *uuid, struct uuid_bytes *u);
int guid_parse(const char *uuid, struct guid_bytes *u);
void generate_random_uuid(unsigned char uuid[16]);
void generate_random_guid(unsigned char guid[16]);
void uuid_gen(struct uuid_bytes *u);
void guid_gen(struct guid_bytes *u);
__END_DECLS
