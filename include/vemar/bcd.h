/* Binary-coded decimal bytes, as real-time clocks and some firmware tables
 * store dates and times. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
unsigned int _bcd2bin(unsigned char val) __attribute__((const));
unsigned char _bin2bcd(unsigned int val) __attribute__((const));
__END_DECLS

#define bcd2bin(x) _bcd2bin(x)
#define bin2bcd(x) _bin2bcd(x)
