/* CRC8 with a caller-built table, for any 8-bit polynomial in either bit
 * order (sensor buses, SMBus packet error codes, small device protocols).
 * The caller owns the 256-byte table and picks the initial value and any
 * final inversion. */
#pragma once

#include <vemar/types.h>

#define CRC8_TABLE_SIZE 256
#define DECLARE_CRC8_TABLE(_table) static u8 _table[CRC8_TABLE_SIZE]

__BEGIN_DECLS
/* Table for CRCs computed most significant bit first. */
void crc8_populate_msb(u8 table[CRC8_TABLE_SIZE], u8 polynomial);
/* Table for CRCs computed least significant bit first (reflected). */
void crc8_populate_lsb(u8 table[CRC8_TABLE_SIZE], u8 polynomial);
u8 crc8(const u8 table[CRC8_TABLE_SIZE], const u8 *pdata, size_t nbytes, u8 crc);
__END_DECLS
