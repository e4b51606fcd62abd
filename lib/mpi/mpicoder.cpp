/* Integers to and from external forms: raw big-endian bytes, the
 * bit-count-prefixed buffer form, hexadecimal text and the print formats
 * of the crypto layer. */
#include "mpi-internal.h"
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/printk.h>
#include <vemar/slab.h>

using namespace mpi_detail;

namespace {

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/* Bytes of the magnitude without leading zero bytes. */
unsigned magnitude_bytes(MPI a)
{
	mpi_normalize(a);
	if (!a->nlimbs)
		return 0;
	return (unsigned)a->nlimbs * BYTES_PER_MPI_LIMB - clz_limb(a->d[a->nlimbs - 1]) / 8;
}

} // namespace

extern "C" {

MPI mpi_read_raw_data(const void *xbuffer, size_t nbytes)
{
	const uint8_t *buffer = (const uint8_t *)xbuffer;
	while (nbytes > 0 && buffer[0] == 0) {
		buffer++;
		nbytes--;
	}
	size_t nbits = nbytes * 8;
	if (nbits > MAX_EXTERN_MPI_BITS) {
		pr_info("MPI: mpi too large (%u bits)\n", (unsigned)nbits);
		return nullptr;
	}
	if (nbytes > 0)
		nbits -= __builtin_clz(buffer[0]) - (32 - 8);

	unsigned nlimbs = (unsigned)DIV_ROUND_UP(nbytes, BYTES_PER_MPI_LIMB);
	MPI val = mpi_alloc(nlimbs);
	if (!val)
		return nullptr;
	val->nbits = (int)nbits;
	val->sign = 0;
	val->nlimbs = (int)nlimbs;

	/* The first limb takes what is left over from whole limbs. */
	size_t i = 0;
	for (int limb = (int)nlimbs - 1; limb >= 0; limb--) {
		size_t take = (limb == (int)nlimbs - 1 && nbytes % BYTES_PER_MPI_LIMB) ?
				      nbytes % BYTES_PER_MPI_LIMB : BYTES_PER_MPI_LIMB;
		mpi_limb_t a = 0;
		for (size_t j = 0; j < take; j++)
			a = (a << 8) | buffer[i++];
		val->d[limb] = a;
	}
	return val;
}

MPI mpi_read_from_buffer(const void *xbuffer, unsigned *ret_nread)
{
	const uint8_t *buffer = (const uint8_t *)xbuffer;
	if (*ret_nread < 2)
		return (MPI)ERR_PTR(-EINVAL);
	unsigned nbits = (unsigned)buffer[0] << 8 | buffer[1];
	if (nbits > MAX_EXTERN_MPI_BITS) {
		pr_info("MPI: mpi too large (%u bits)\n", nbits);
		return (MPI)ERR_PTR(-EINVAL);
	}
	unsigned nbytes = DIV_ROUND_UP(nbits, 8);
	if (nbytes + 2 > *ret_nread) {
		pr_info("MPI: mpi larger than buffer nbytes=%u ret_nread=%u\n", nbytes, *ret_nread);
		return (MPI)ERR_PTR(-EINVAL);
	}
	MPI val = mpi_read_raw_data(buffer + 2, nbytes);
	if (!val)
		return (MPI)ERR_PTR(-ENOMEM);
	*ret_nread = nbytes + 2;
	return val;
}

int mpi_read_buffer(MPI a, uint8_t *buf, unsigned buf_len, unsigned *nbytes, int *sign)
{
	if (!buf || !nbytes)
		return -EINVAL;
	unsigned n = magnitude_bytes(a);
	if (buf_len < n) {
		*nbytes = n;
		return -EOVERFLOW;
	}
	if (sign)
		*sign = a->sign;
	/* Most significant byte first, skipping the top limb's zero bytes. */
	uint8_t *p = buf;
	for (int i = a->nlimbs - 1; i >= 0; i--) {
		mpi_limb_t alimb = a->d[i];
		int first = i == a->nlimbs - 1 ? BYTES_PER_MPI_LIMB - 1 - (int)(clz_limb(alimb) / 8)
					      : BYTES_PER_MPI_LIMB - 1;
		for (int b = first; b >= 0; b--)
			*p++ = (uint8_t)(alimb >> (8 * b));
	}
	*nbytes = n;
	return 0;
}

void *mpi_get_buffer(MPI a, unsigned *nbytes, int *sign)
{
	if (!nbytes)
		return nullptr;
	mpi_normalize(a);
	unsigned n = (unsigned)a->nlimbs * BYTES_PER_MPI_LIMB;
	if (!n)
		n = 1;
	uint8_t *buf = (uint8_t *)kmalloc(n, GFP_KERNEL);
	if (!buf)
		return nullptr;
	if (mpi_read_buffer(a, buf, n, nbytes, sign)) {
		kfree(buf);
		return nullptr;
	}
	return buf;
}

int mpi_fromstr(MPI val, const char *str)
{
	int sign = 0;
	if (strlen(str) > MAX_EXTERN_SCAN_BYTES) {
		mpi_clear(val);
		return -EINVAL;
	}
	if (*str == '-') {
		sign = 1;
		str++;
	}
	if (str[0] == '0' && str[1] == 'x')
		str += 2;

	size_t ndigits = strlen(str);
	unsigned nlimbs = (unsigned)DIV_ROUND_UP(ndigits * 4, BITS_PER_MPI_LIMB);
	if (mpi_resize(val, nlimbs) < 0)
		return -ENOMEM;
	val->nbits = 0;
	val->nlimbs = 0;
	val->sign = 0;

	size_t first = ndigits % 16 ? ndigits % 16 : 16;
	for (int limb = (int)nlimbs - 1; limb >= 0; limb--) {
		size_t take = limb == (int)nlimbs - 1 ? first : 16;
		mpi_limb_t a = 0;
		for (size_t j = 0; j < take; j++) {
			int v = hex_value(*str++);
			if (v < 0) {
				mpi_clear(val);
				return -EINVAL;
			}
			a = (a << 4) | (mpi_limb_t)v;
		}
		val->d[limb] = a;
	}
	val->nlimbs = (int)nlimbs;
	mpi_normalize(val);
	val->sign = val->nlimbs ? sign : 0;
	return 0;
}

MPI mpi_scanval(const char *string)
{
	MPI a = mpi_alloc(0);
	if (!a)
		return nullptr;
	if (mpi_fromstr(a, string)) {
		mpi_free(a);
		return nullptr;
	}
	return a;
}

int mpi_print(enum gcry_mpi_format format, unsigned char *buffer, size_t buflen, size_t *nwritten, MPI a)
{
	size_t dummy;
	if (!nwritten)
		nwritten = &dummy;
	*nwritten = 0;

	const bool negative = mpi_is_neg(a);
	unsigned n;
	size_t len;
	uint8_t *tmp;

	switch (format) {
	case GCRYMPI_FMT_STD:
	case GCRYMPI_FMT_SSH: {
		tmp = (uint8_t *)mpi_get_buffer(a, &n, nullptr);
		if (!tmp)
			return -EINVAL;
		bool extra;
		if (negative) {
			/* Two's complement of the magnitude, in place. */
			unsigned carry = 1;
			for (unsigned i = n; i-- > 0;) {
				unsigned v = (uint8_t)~tmp[i] + carry;
				tmp[i] = (uint8_t)v;
				carry = v >> 8;
			}
			extra = n && !(tmp[0] & 0x80);
		} else {
			extra = n && (tmp[0] & 0x80);
		}
		const size_t hdr = format == GCRYMPI_FMT_SSH ? 4 : 0;
		len = hdr + n + extra;
		if (buffer) {
			if (len > buflen) {
				kfree_sensitive(tmp);
				return -E2BIG;
			}
			unsigned char *s = buffer;
			if (hdr) {
				size_t body = n + extra;
				*s++ = (unsigned char)(body >> 24);
				*s++ = (unsigned char)(body >> 16);
				*s++ = (unsigned char)(body >> 8);
				*s++ = (unsigned char)body;
			}
			if (extra)
				*s++ = negative ? 0xff : 0x00;
			memcpy(s, tmp, n);
		}
		kfree_sensitive(tmp);
		*nwritten = len;
		return 0;
	}
	case GCRYMPI_FMT_USG:
	case GCRYMPI_FMT_PGP: {
		if (format == GCRYMPI_FMT_PGP && negative)
			return -EINVAL;
		unsigned nbits = mpi_get_nbits(a);
		n = (nbits + 7) / 8;
		const size_t hdr = format == GCRYMPI_FMT_PGP ? 2 : 0;
		len = hdr + n;
		if (buffer) {
			if (len > buflen)
				return -E2BIG;
			unsigned w;
			if (hdr) {
				buffer[0] = (unsigned char)(nbits >> 8);
				buffer[1] = (unsigned char)nbits;
			}
			if (mpi_read_buffer(a, buffer + hdr, n, &w, nullptr))
				return -EINVAL;
		}
		*nwritten = len;
		return 0;
	}
	case GCRYMPI_FMT_HEX: {
		tmp = (uint8_t *)mpi_get_buffer(a, &n, nullptr);
		if (!tmp)
			return -EINVAL;
		const bool pad = !n || (tmp[0] & 0x80);
		len = (negative ? 1 : 0) + (pad ? 2 : 0) + 2 * (size_t)n + 1;
		if (buffer) {
			if (len > buflen) {
				kfree_sensitive(tmp);
				return -E2BIG;
			}
			static const char digits[] = "0123456789ABCDEF";
			unsigned char *s = buffer;
			if (negative)
				*s++ = '-';
			if (pad) {
				*s++ = '0';
				*s++ = '0';
			}
			for (unsigned i = 0; i < n; i++) {
				*s++ = (unsigned char)digits[tmp[i] >> 4];
				*s++ = (unsigned char)digits[tmp[i] & 15];
			}
			*s = 0;
		}
		kfree_sensitive(tmp);
		*nwritten = len;
		return 0;
	}
	default:
		return -EINVAL;
	}
}

} // extern "C"
