/* Stream constants shared by the LZO1X compressor and decompressor. */
#pragma once

#include <vemar/types.h>

namespace lzo {

constexpr u8 LZO_VERSION_HEADER = 17; /* first byte of an LZO-RLE stream */
constexpr u8 LZO_RLE_VERSION = 1;

constexpr size_t M1_MAX_OFFSET = 0x0400;
constexpr size_t M2_MAX_OFFSET = 0x0800;
constexpr size_t M3_MAX_OFFSET = 0x4000;
constexpr size_t M4_MAX_OFFSET_V0 = 0xbfff;
/* 0xbfff would encode as a zero-run instruction in a version-1 stream. */
constexpr size_t M4_MAX_OFFSET_V1 = 0xbffe;

constexpr size_t M2_MIN_LEN = 3;
constexpr size_t M2_MAX_LEN = 8;
constexpr size_t M3_MAX_LEN = 33;
constexpr size_t M4_MAX_LEN = 9;

constexpr u8 M1_MARKER = 0;
constexpr u8 M2_MARKER = 64;
constexpr u8 M3_MARKER = 32;
constexpr u8 M4_MARKER = 16;

constexpr size_t MIN_ZERO_RUN_LENGTH = 4;
constexpr size_t MAX_ZERO_RUN_LENGTH = 2047 + MIN_ZERO_RUN_LENGTH;

/* The compressor stops probing this many bytes before a chunk's end, so
 * its 8-byte loads never leave the input. */
constexpr size_t TAIL_GUARD = 20;

constexpr unsigned int D_BITS = 13;
constexpr size_t D_SIZE = size_t(1) << D_BITS;
constexpr size_t D_MASK = D_SIZE - 1;
constexpr u32 D_MULT = 0x1824429d;

static_assert(D_SIZE * sizeof(u16) == 16384);
static_assert(M4_MAX_OFFSET_V0 == M3_MAX_OFFSET + 0x7fff);
static_assert(MAX_ZERO_RUN_LENGTH == 2051);

inline u32 load_le32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

inline u64 load_le64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

inline u16 load_le16(const u8 *p)
{
	return (u16)(p[0] | p[1] << 8);
}

} // namespace lzo
