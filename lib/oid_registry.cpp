/* Object-identifier registry: the encoded identifiers back to back, an index
 * of their offsets, and a search table sorted by a one-byte hash, then by
 * length, then by the bytes taken from the last towards the first (the tail
 * of an identifier is where related entries differ). */
#include <vemar/oid_registry.h>
#include <vemar/errno.h>
#include <vemar/bug.h>

namespace {

struct oid_search_table {
	unsigned char hash;
	unsigned char oid;
};
static_assert(sizeof(struct oid_search_table) == 2);

constexpr unsigned char oid_data[690] = {
	0x2a, 0x86, 0x48, 0xce, 0x2e, 0x04, 0x03,	/* 1.2.840.10030.4.3 */
	0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01,	/* 1.2.840.10040.4.1 */
	0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,	/* 1.2.840.10045.2.1 */
	0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x01,	/* 1.2.840.10045.3.1.1 */
	0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,	/* 1.2.840.10045.3.1.7 */
	0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x01,	/* 1.2.840.10045.4.1 */
	0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x01,	/* 1.2.840.10045.4.3.1 */
	0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02,	/* 1.2.840.10045.4.3.2 */
	0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03,	/* 1.2.840.10045.4.3.3 */
	0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04,	/* 1.2.840.10045.4.3.4 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01,	/* 1.2.840.113549.1.1.1 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x02,	/* 1.2.840.113549.1.1.2 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x03,	/* 1.2.840.113549.1.1.3 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x04,	/* 1.2.840.113549.1.1.4 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05,	/* 1.2.840.113549.1.1.5 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b,	/* 1.2.840.113549.1.1.11 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0c,	/* 1.2.840.113549.1.1.12 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0d,	/* 1.2.840.113549.1.1.13 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0e,	/* 1.2.840.113549.1.1.14 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01,	/* 1.2.840.113549.1.7.1 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02,	/* 1.2.840.113549.1.7.2 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01,	/* 1.2.840.113549.1.9.1 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x03,	/* 1.2.840.113549.1.9.3 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x04,	/* 1.2.840.113549.1.9.4 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x05,	/* 1.2.840.113549.1.9.5 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x0f,	/* 1.2.840.113549.1.9.15 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x10, 0x02, 0x0b,	/* 1.2.840.113549.1.9.16.2.11 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02,	/* 1.2.840.113549.2.2 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x04,	/* 1.2.840.113549.2.4 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05,	/* 1.2.840.113549.2.5 */
	0x2a, 0x86, 0x48, 0x82, 0xf7, 0x12, 0x01, 0x02, 0x02,	/* 1.2.840.48018.1.2.2 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02,	/* 1.2.840.113554.1.2.2 */
	0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x03,	/* 1.2.840.113554.1.2.2.3 */
	0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04,	/* 1.3.6.1.4.1.311.2.1.4 */
	0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0b,	/* 1.3.6.1.4.1.311.2.1.11 */
	0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0c,	/* 1.3.6.1.4.1.311.2.1.12 */
	0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0f,	/* 1.3.6.1.4.1.311.2.1.15 */
	0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x15,	/* 1.3.6.1.4.1.311.2.1.21 */
	0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x10, 0x04,	/* 1.3.6.1.4.1.311.16.4 */
	0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a,	/* 1.3.6.1.4.1.311.2.2.10 */
	0x2b, 0x06, 0x01, 0x05, 0x05, 0x02,	/* 1.3.6.1.5.5.2 */
	0x2b, 0x06, 0x01, 0x05, 0x02, 0x05,	/* 1.3.6.1.5.2.5 */
	0x2b, 0x05, 0x01, 0x05, 0x02, 0x07,	/* 1.3.5.1.5.2.7 */
	0x2b, 0x06, 0x01, 0x05, 0x05, 0x0e,	/* 1.3.6.1.5.5.14 */
	0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01,	/* 1.3.6.1.5.5.7.1.1 */
	0x2b, 0x0e, 0x03, 0x02, 0x1a,	/* 1.3.14.3.2.26 */
	0x2b, 0x81, 0x04, 0x00, 0x22,	/* 1.3.132.0.34 */
	0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,	/* 2.16.840.1.101.3.4.2.1 */
	0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,	/* 2.16.840.1.101.3.4.2.2 */
	0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,	/* 2.16.840.1.101.3.4.2.3 */
	0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04,	/* 2.16.840.1.101.3.4.2.4 */
	0x55, 0x04, 0x03,	/* 2.5.4.3 */
	0x55, 0x04, 0x04,	/* 2.5.4.4 */
	0x55, 0x04, 0x06,	/* 2.5.4.6 */
	0x55, 0x04, 0x07,	/* 2.5.4.7 */
	0x55, 0x04, 0x08,	/* 2.5.4.8 */
	0x55, 0x04, 0x0a,	/* 2.5.4.10 */
	0x55, 0x04, 0x0b,	/* 2.5.4.11 */
	0x55, 0x04, 0x0c,	/* 2.5.4.12 */
	0x55, 0x04, 0x0d,	/* 2.5.4.13 */
	0x55, 0x04, 0x29,	/* 2.5.4.41 */
	0x55, 0x04, 0x2a,	/* 2.5.4.42 */
	0x55, 0x04, 0x2b,	/* 2.5.4.43 */
	0x55, 0x04, 0x2c,	/* 2.5.4.44 */
	0x55, 0x1d, 0x0e,	/* 2.5.29.14 */
	0x55, 0x1d, 0x0f,	/* 2.5.29.15 */
	0x55, 0x1d, 0x11,	/* 2.5.29.17 */
	0x55, 0x1d, 0x12,	/* 2.5.29.18 */
	0x55, 0x1d, 0x13,	/* 2.5.29.19 */
	0x55, 0x1d, 0x1f,	/* 2.5.29.31 */
	0x55, 0x1d, 0x20,	/* 2.5.29.32 */
	0x55, 0x1d, 0x23,	/* 2.5.29.35 */
	0x55, 0x1d, 0x25,	/* 2.5.29.37 */
	0x2a, 0x85, 0x70, 0x2b, 0x0e, 0x02,	/* 1.2.752.43.14.2 */
	0x2a, 0x85, 0x70, 0x2b, 0x0e, 0x03,	/* 1.2.752.43.14.3 */
	0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01,	/* 1.2.643.2.2.35.1 */
	0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02,	/* 1.2.643.2.2.35.2 */
	0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03,	/* 1.2.643.2.2.35.3 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01,	/* 1.2.643.7.1.1.1.1 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02,	/* 1.2.643.7.1.1.1.2 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02,	/* 1.2.643.7.1.1.2.2 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03,	/* 1.2.643.7.1.1.2.3 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x03, 0x02,	/* 1.2.643.7.1.1.3.2 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x03, 0x03,	/* 1.2.643.7.1.1.3.3 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01,	/* 1.2.643.7.1.2.1.1.1 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x02,	/* 1.2.643.7.1.2.1.1.2 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x03,	/* 1.2.643.7.1.2.1.1.3 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x04,	/* 1.2.643.7.1.2.1.1.4 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01,	/* 1.2.643.7.1.2.1.2.1 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x02,	/* 1.2.643.7.1.2.1.2.2 */
	0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x03,	/* 1.2.643.7.1.2.1.2.3 */
	0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d,	/* 1.2.156.10197.1.301 */
	0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x83, 0x11,	/* 1.2.156.10197.1.401 */
	0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x83, 0x75,	/* 1.2.156.10197.1.501 */
	0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x83, 0x78,	/* 1.2.156.10197.1.504 */
	0x67, 0x81, 0x05, 0x0a, 0x01, 0x03,	/* 2.23.133.10.1.3 */
	0x67, 0x81, 0x05, 0x0a, 0x01, 0x04,	/* 2.23.133.10.1.4 */
	0x67, 0x81, 0x05, 0x0a, 0x01, 0x05,	/* 2.23.133.10.1.5 */
};

constexpr unsigned short oid_index[OID__NR + 1] = {
	0, 7, 14, 21, 29, 37, 44, 52, 60, 68,
	76, 85, 94, 103, 112, 121, 130, 139, 148, 157,
	166, 175, 184, 193, 202, 211, 220, 231, 239, 247,
	255, 264, 273, 283, 293, 303, 313, 323, 333, 342,
	352, 358, 364, 370, 376, 384, 389, 394, 403, 412,
	421, 430, 433, 436, 439, 442, 445, 448, 451, 454,
	457, 460, 463, 466, 469, 472, 475, 478, 481, 484,
	487, 490, 493, 496, 502, 508, 515, 522, 529, 537,
	545, 553, 561, 569, 577, 586, 595, 604, 613, 622,
	631, 640, 648, 656, 664, 672, 678, 684, 690,
};

constexpr struct oid_search_table oid_search_table[OID__NR] = {
	{  10, OID_title },
	{  11, OID_spnego },
	{  11, OID_IAKerb },
	{  13, OID_id_ansip384r1 },
	{  19, OID_gostTC26Sign512C },
	{  19, OID_gostTC26Sign256G },
	{  23, OID_issuerAltName },
	{  23, OID_initials },
	{  29, OID_md2WithRSAEncryption },
	{  30, OID_md2 },
	{  32, OID_id_dsa_with_sha1 },
	{  35, OID_contentType },
	{  35, OID_sha256WithRSAEncryption },
	{  36, OID_authorityKeyIdentifier },
	{  37, OID_description },
	{  43, OID_id_dsa },
	{  44, OID_PKU2U },
	{  44, OID_krb5u2u },
	{  49, OID_id_ecdsa_with_sha224 },
	{  51, OID_msIndividualSPKeyPurpose },
	{  52, OID_SM2_with_SM3 },
	{  54, OID_basicConstraints },
	{  54, OID_generationalQualifier },
	{  60, OID_gostTC26Sign256A },
	{  60, OID_md3WithRSAEncryption },
	{  64, OID_TPMLoadableKey },
	{  64, OID_krb5 },
	{  64, OID_signed_data },
	{  76, OID_id_prime192v1 },
	{  77, OID_countryName },
	{  77, OID_id_ecdsa_with_sha1 },
	{  83, OID_sha256 },
	{  84, OID_sm2 },
	{  85, OID_smimeCapabilites },
	{  87, OID_sha1 },
	{  93, OID_gostTC26Sign256B },
	{  97, OID_email_address },
	{ 106, OID_extKeyUsage },
	{ 106, OID_msPeImageDataObjId },
	{ 110, OID_locality },
	{ 124, OID_gost2012PKey256 },
	{ 126, OID_gostTC26Sign256C },
	{ 126, OID_rsaEncryption },
	{ 130, OID_TPMSealedData },
	{ 132, OID_smimeAuthenticatedAttrs },
	{ 134, OID_Scram },
	{ 142, OID_id_ecPublicKey },
	{ 142, OID_sha224WithRSAEncryption },
	{ 143, OID_stateOrProvinceName },
	{ 145, OID_sm3WithRSAEncryption },
	{ 146, OID_subjectKeyIdentifier },
	{ 150, OID_id_ecdsa_with_sha512 },
	{ 150, OID_id_prime256v1 },
	{ 157, OID_gost2012PKey512 },
	{ 157, OID_sha512 },
	{ 160, OID_data },
	{ 161, OID_crlDistributionPoints },
	{ 161, OID_TPMImportableKey },
	{ 173, OID_msOutlookExpress },
	{ 178, OID_sha384 },
	{ 179, OID_keyUsage },
	{ 179, OID_gostCPSignA },
	{ 190, OID_gost2012Digest256 },
	{ 191, OID_gostTC26Sign256D },
	{ 195, OID_mskrb5 },
	{ 195, OID_md4WithRSAEncryption },
	{ 198, OID_certPolicies },
	{ 200, OID_msSpOpusInfo },
	{ 201, OID_organizationName },
	{ 204, OID_messageDigest },
	{ 204, OID_sha384WithRSAEncryption },
	{ 208, OID_id_ecdsa_with_sha256 },
	{ 208, OID_gostTC26Sign512A },
	{ 208, OID_gostTC26Sign256E },
	{ 212, OID_name },
	{ 213, OID_commonName },
	{ 213, OID_sm3 },
	{ 220, OID_md4 },
	{ 223, OID_gost2012Signature256 },
	{ 223, OID_gost2012Digest512 },
	{ 226, OID_sha1WithRSAEncryption },
	{ 227, OID_md5 },
	{ 228, OID_certAuthInfoAccess },
	{ 231, OID_ntlmssp },
	{ 231, OID_msStatementType },
	{ 234, OID_organizationUnitName },
	{ 236, OID_gostCPSignB },
	{ 237, OID_signingTime },
	{ 237, OID_sha512WithRSAEncryption },
	{ 240, OID_gost2012Signature512 },
	{ 241, OID_gostTC26Sign512B },
	{ 241, OID_gostTC26Sign256F },
	{ 244, OID_surname },
	{ 245, OID_subjectAltName },
	{ 245, OID_givenName },
	{ 247, OID_id_ecdsa_with_sha384 },
	{ 252, OID_sha224 },
	{ 255, OID_msIndirectData },
};

constexpr unsigned int oid_hash(const unsigned char *octets, size_t datasize)
{
	u32 hash = (u32)(datasize - 1);
	for (size_t i = 0; i < datasize; i++)
		hash += (u32)octets[i] * 33;
	hash = (hash >> 24) ^ (hash >> 16) ^ (hash >> 8) ^ hash;
	return hash & 0xff;
}

/* Order of the search table: negative, zero or positive like memcmp. */
constexpr int oid_compare(unsigned int hash, const unsigned char *octets, size_t datasize,
			  unsigned int entry)
{
	unsigned int xhash = oid_search_table[entry].hash;
	if (xhash != hash)
		return hash < xhash ? -1 : 1;

	unsigned int oid = oid_search_table[entry].oid;
	size_t len = (size_t)(oid_index[oid + 1] - oid_index[oid]);
	if (datasize != len)
		return datasize < len ? -1 : 1;

	const unsigned char *xoid = oid_data + oid_index[oid];
	for (size_t i = len; i-- > 0;) {
		if (octets[i] != xoid[i])
			return octets[i] < xoid[i] ? -1 : 1;
	}
	return 0;
}

/* The table must really be in search order, or lookups silently miss. */
constexpr bool search_table_sorted()
{
	for (unsigned int i = 1; i < OID__NR; i++) {
		unsigned int oid = oid_search_table[i].oid;
		size_t len = (size_t)(oid_index[oid + 1] - oid_index[oid]);
		const unsigned char *octets = oid_data + oid_index[oid];
		if (oid_compare(oid_hash(octets, len), octets, len, i) != 0)
			return false;
		if (oid_compare(oid_search_table[i].hash, octets, len, i - 1) <= 0)
			return false;
	}
	return true;
}
static_assert(search_table_sorted());
static_assert(oid_index[OID__NR] == sizeof(oid_data));

/* Appends text like a bounded formatter: false when it did not all fit. */
bool put_text(char *&buffer, size_t &bufsize, size_t &total, const char *text, size_t n)
{
	if (bufsize) {
		size_t take = n < bufsize ? n : bufsize - 1;
		for (size_t i = 0; i < take; i++)
			buffer[i] = text[i];
		buffer[take] = '\0';
	}
	if (n >= bufsize)
		return false;
	buffer += n;
	bufsize -= n;
	total += n;
	return true;
}

size_t format_u64(char *out, char sep, u64 v)
{
	char tmp[20];
	size_t k = 0, n = 0;
	do {
		tmp[k++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	if (sep)
		out[n++] = sep;
	while (k)
		out[n++] = tmp[--k];
	return n;
}

} // namespace

extern "C" {

enum OID look_up_OID(const void *data, size_t datasize)
{
	const unsigned char *octets = (const unsigned char *)data;
	unsigned int hash = oid_hash(octets, datasize);
	unsigned int i = 0, j = OID__NR;

	while (i < j) {
		unsigned int k = (i + j) / 2;
		int c = oid_compare(hash, octets, datasize, k);
		if (c == 0)
			return (enum OID)oid_search_table[k].oid;
		if (c < 0)
			j = k;
		else
			i = k + 1;
	}
	return OID__NR;
}

int parse_OID(const void *data, size_t datasize, enum OID *oid)
{
	const unsigned char *v = (const unsigned char *)data;

	/* The tag, the length and at least one byte of value. */
	if (datasize < 1 + 1 + 1 || v[0] != 0x06 || v[1] != datasize - 2)
		return -EBADMSG;

	*oid = look_up_OID(v + 2, datasize - 2);
	return 0;
}

int sprint_oid(const void *data, size_t datasize, char *buffer, size_t bufsize)
{
	const unsigned char *v = (const unsigned char *)data, *end = v + datasize;
	size_t ret = 0;
	char num[24];
	unsigned char n;

	if (v >= end)
		goto bad;

	n = *v++;
	{
		size_t len = format_u64(num, 0, n / 40);
		len += format_u64(num + len, '.', n % 40);
		if (!put_text(buffer, bufsize, ret, num, len))
			return -ENOBUFS;
	}

	while (v < end) {
		u64 value;
		n = *v++;
		if (!(n & 0x80)) {
			value = n;
		} else {
			value = n & 0x7f;
			do {
				if (v >= end)
					goto bad;
				n = *v++;
				value <<= 7;
				value |= n & 0x7f;
			} while (n & 0x80);
		}
		size_t len = format_u64(num, '.', value);
		if (!put_text(buffer, bufsize, ret, num, len))
			return -ENOBUFS;
	}
	return (int)ret;

bad:
	put_text(buffer, bufsize, ret, "(bad)", 5);
	return -EBADMSG;
}

int sprint_OID(enum OID oid, char *buffer, size_t bufsize)
{
	BUG_ON((unsigned int)oid >= OID__NR);

	int ret = sprint_oid(oid_data + oid_index[oid], (size_t)(oid_index[oid + 1] - oid_index[oid]),
			     buffer, bufsize);
	BUG_ON(ret == -EBADMSG);
	return ret;
}

} // extern "C"
