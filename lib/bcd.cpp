/* BCD conversions. */
#include <vemar/bcd.h>

extern "C" {

unsigned int _bcd2bin(unsigned char val)
{
	return (val & 0x0f) + (val >> 4) * 10;
}

unsigned char _bin2bcd(unsigned int val)
{
	return (unsigned char)(((val / 10) << 4) + val % 10);
}

} // extern "C"
