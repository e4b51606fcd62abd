/* CRC32C (Castagnoli polynomial) over byte buffers, for storage checksums
 * (file-system metadata, iSCSI, SCTP).
 *
 * As with CRC32 nothing is inverted: callers start from and finish with
 * whatever their format specifies.  __crc32c_le is the architecture's routine
 * (CRC instructions when present); __crc32c_le_base is the table version. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
/* Bit-reflected CRC32C, polynomial 0x82f63b78. */
u32 __crc32c_le(u32 crc, const void *p, size_t len);
u32 __crc32c_le_base(u32 crc, const void *p, size_t len);
/* The CRC32C after len more zero bytes, without reading them. */
u32 __crc32c_le_shift(u32 crc, size_t len);
__END_DECLS
