/* CRC-T10DIF, the 16-bit CRC (polynomial 0x8bb7, most significant bit
 * first, no inversion) of SCSI and NVMe protection information.  Block
 * integrity code calls crc_t10dif/crc_t10dif_update (lib/crc-t10dif.cpp);
 * crc_t10dif_generic is the table routine behind them. */
#pragma once

#include <vemar/types.h>

#define CRC_T10DIF_DIGEST_SIZE 2
#define CRC_T10DIF_BLOCK_SIZE 1

__BEGIN_DECLS
u16 crc_t10dif_generic(u16 crc, const unsigned char *buffer, size_t len);
u16 crc_t10dif_update(u16 crc, const unsigned char *buffer, size_t len);
u16 crc_t10dif(const unsigned char *buffer, size_t len);
__END_DECLS
