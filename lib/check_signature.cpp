/* Byte-wise comparison against device memory: each byte is a separate,
 * ordered device read, so the routine is safe on mappings that do not
 * allow wider or speculative accesses. */
#include <vemar/check_signature.h>
#include <vemar/io.h>

extern "C" bool check_signature(const volatile void *io_addr, const unsigned char *signature, int length)
{
	const volatile u8 *p = (const volatile u8 *)io_addr;
	while (length-- > 0) {
		if (readb(p) != *signature)
			return false;
		p++;
		signature++;
	}
	return true;
}
