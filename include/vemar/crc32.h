/* CRC32 (IEEE 802.3 polynomial) over byte buffers, for file systems, network
 * drivers and image formats.
 *
 * Every routine continues from the crc it is given and returns the raw
 * register: none inverts on the way in or out, so a caller whose format wants
 * the usual ~0 start and final inversion writes ~crc32_le(~0U, p, n).
 *
 * crc32_le is the architecture's routine (CRC instructions when the CPU has
 * them); crc32_le_base is the table-driven version it falls back to. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
/* Bit-reflected CRC32, polynomial 0xedb88320. */
u32 crc32_le(u32 crc, const void *p, size_t len);
u32 crc32_le_base(u32 crc, const void *p, size_t len);
/* Non-reflected CRC32, polynomial 0x04c11db7, most significant bit first. */
u32 crc32_be(u32 crc, const void *p, size_t len);
/* The reflected CRC32 after len more zero bytes, without reading them: with
 * a zero start, crc(A ++ B) = crc32_le_shift(crc(A), len(B)) ^ crc(B). */
u32 crc32_le_shift(u32 crc, size_t len);
__END_DECLS
