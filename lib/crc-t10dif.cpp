/* CRC-T10DIF front end for block-integrity code.
 *
 * A faster implementation would arrive as a "crct10dif" hash registered
 * with the crypto API.  That registry does not exist yet, so every update
 * takes the fallback path, the generic table routine. */
#include <vemar/crc-t10dif.h>

extern "C" u16 crc_t10dif_update(u16 crc, const unsigned char *buffer, size_t len)
{
	return crc_t10dif_generic(crc, buffer, len);
}

extern "C" u16 crc_t10dif(const unsigned char *buffer, size_t len)
{
	return crc_t10dif_update(0, buffer, len);
}
