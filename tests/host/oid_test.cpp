#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <vemar/oid_registry.h>
#include <vemar/errno.h>

namespace {

/* Dotted form of every registry entry, in entry order. */
const char *const dotted[] = {
	"1.2.840.10030.4.3", "1.2.840.10040.4.1", "1.2.840.10045.2.1", "1.2.840.10045.3.1.1",
	"1.2.840.10045.3.1.7", "1.2.840.10045.4.1", "1.2.840.10045.4.3.1", "1.2.840.10045.4.3.2",
	"1.2.840.10045.4.3.3", "1.2.840.10045.4.3.4", "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.2",
	"1.2.840.113549.1.1.3", "1.2.840.113549.1.1.4", "1.2.840.113549.1.1.5",
	"1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13",
	"1.2.840.113549.1.1.14", "1.2.840.113549.1.7.1", "1.2.840.113549.1.7.2",
	"1.2.840.113549.1.9.1", "1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4",
	"1.2.840.113549.1.9.5", "1.2.840.113549.1.9.15", "1.2.840.113549.1.9.16.2.11",
	"1.2.840.113549.2.2", "1.2.840.113549.2.4", "1.2.840.113549.2.5", "1.2.840.48018.1.2.2",
	"1.2.840.113554.1.2.2", "1.2.840.113554.1.2.2.3", "1.3.6.1.4.1.311.2.1.4",
	"1.3.6.1.4.1.311.2.1.11", "1.3.6.1.4.1.311.2.1.12", "1.3.6.1.4.1.311.2.1.15",
	"1.3.6.1.4.1.311.2.1.21", "1.3.6.1.4.1.311.16.4", "1.3.6.1.4.1.311.2.2.10",
	"1.3.6.1.5.5.2", "1.3.6.1.5.2.5", "1.3.5.1.5.2.7", "1.3.6.1.5.5.14", "1.3.6.1.5.5.7.1.1",
	"1.3.14.3.2.26", "1.3.132.0.34", "2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
	"2.16.840.1.101.3.4.2.3", "2.16.840.1.101.3.4.2.4", "2.5.4.3", "2.5.4.4", "2.5.4.6",
	"2.5.4.7", "2.5.4.8", "2.5.4.10", "2.5.4.11", "2.5.4.12", "2.5.4.13", "2.5.4.41",
	"2.5.4.42", "2.5.4.43", "2.5.4.44", "2.5.29.14", "2.5.29.15", "2.5.29.17", "2.5.29.18",
	"2.5.29.19", "2.5.29.31", "2.5.29.32", "2.5.29.35", "2.5.29.37", "1.2.752.43.14.2",
	"1.2.752.43.14.3", "1.2.643.2.2.35.1", "1.2.643.2.2.35.2", "1.2.643.2.2.35.3",
	"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3",
	"1.2.643.7.1.1.3.2", "1.2.643.7.1.1.3.3", "1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.1.2",
	"1.2.643.7.1.2.1.1.3", "1.2.643.7.1.2.1.1.4", "1.2.643.7.1.2.1.2.1", "1.2.643.7.1.2.1.2.2",
	"1.2.643.7.1.2.1.2.3", "1.2.156.10197.1.301", "1.2.156.10197.1.401",
	"1.2.156.10197.1.501", "1.2.156.10197.1.504", "2.23.133.10.1.3", "2.23.133.10.1.4",
	"2.23.133.10.1.5",
};
static_assert(sizeof(dotted) / sizeof(dotted[0]) == OID__NR);

/* The encoder the model uses: first two arcs in one byte, then base 128. */
std::vector<unsigned char> encode(const std::string &d)
{
	std::vector<unsigned long long> arcs;
	size_t pos = 0;
	while (pos <= d.size()) {
		size_t dot = d.find('.', pos);
		if (dot == std::string::npos)
			dot = d.size();
		arcs.push_back(std::stoull(d.substr(pos, dot - pos)));
		pos = dot + 1;
	}
	std::vector<unsigned char> out = { (unsigned char)(arcs[0] * 40 + arcs[1]) };
	for (size_t i = 2; i < arcs.size(); i++) {
		std::vector<unsigned char> b = { (unsigned char)(arcs[i] & 0x7f) };
		for (unsigned long long v = arcs[i] >> 7; v; v >>= 7)
			b.insert(b.begin(), (unsigned char)(0x80 | (v & 0x7f)));
		out.insert(out.end(), b.begin(), b.end());
	}
	return out;
}

TEST(oid_registry, every_entry_round_trips)
{
	for (int n = 0; n < OID__NR; n++) {
		std::vector<unsigned char> e = encode(dotted[n]);
		EXPECT_EQ(look_up_OID(e.data(), e.size()), (enum OID)n) << dotted[n];
		char buf[64];
		EXPECT_EQ(sprint_OID((enum OID)n, buf, sizeof(buf)), (int)strlen(dotted[n]));
		EXPECT_STREQ(buf, dotted[n]);
	}
}

TEST(oid_registry, unknown_identifiers)
{
	for (const char *d : { "1.2.3", "2.5.4.99", "1.2.840.113549.1.1.99", "1.3.6.1.4.1.311" }) {
		std::vector<unsigned char> e = encode(d);
		EXPECT_EQ(look_up_OID(e.data(), e.size()), OID__NR) << d;
	}
	/* One byte changed anywhere in a known identifier is unknown or another entry. */
	std::vector<unsigned char> e = encode("1.2.840.113549.1.1.11");
	for (size_t i = 0; i < e.size(); i++) {
		auto f = e;
		f[i] ^= 0x01;
		enum OID r = look_up_OID(f.data(), f.size());
		if (r != OID__NR)
			EXPECT_EQ(encode(dotted[r]), f);
	}
}

TEST(parse_OID, tag_and_length)
{
	enum OID oid = OID__NR;
	const unsigned char cn[] = { 0x06, 0x03, 0x55, 0x04, 0x03 };
	EXPECT_EQ(parse_OID(cn, sizeof(cn), &oid), 0);
	EXPECT_EQ(oid, OID_commonName);
	EXPECT_EQ((int)OID_commonName, 51);
	const unsigned char bad_tag[] = { 0x05, 0x03, 0x55, 0x04, 0x03 };
	EXPECT_EQ(parse_OID(bad_tag, sizeof(bad_tag), &oid), -EBADMSG);
	EXPECT_EQ(parse_OID(cn, 4, &oid), -EBADMSG);
	EXPECT_EQ(parse_OID(cn, 2, &oid), -EBADMSG);
	const unsigned char unknown[] = { 0x06, 0x02, 0x2a, 0x03 };
	EXPECT_EQ(parse_OID(unknown, sizeof(unknown), &oid), 0);
	EXPECT_EQ(oid, OID__NR);
}

TEST(sprint_oid, text_errors_and_buffer)
{
	const unsigned char rsa[] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01 };
	char buf[64];
	EXPECT_EQ(sprint_oid(rsa, sizeof(rsa), buf, sizeof(buf)), 20);
	EXPECT_STREQ(buf, "1.2.840.113549.1.1.1");
	const unsigned char cut[] = { 0x2a, 0x86 };
	EXPECT_EQ(sprint_oid(cut, sizeof(cut), buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "1.2(bad)");
	EXPECT_EQ(sprint_oid(cut, 0, buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "(bad)");
	/* Every size that cannot hold the text reports no room, never more. */
	for (size_t size = 0; size <= 20; size++) {
		char small[24];
		memset(small, '#', sizeof(small));
		EXPECT_EQ(sprint_oid(rsa, sizeof(rsa), small, size), -ENOBUFS) << size;
		for (size_t i = size; i < sizeof(small); i++)
			ASSERT_EQ(small[i], '#') << size;
	}
	const unsigned char big[] = { 0x2a, 0x81, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f };
	EXPECT_EQ(sprint_oid(big, sizeof(big), buf, sizeof(buf)), 24);
	EXPECT_STREQ(buf, "1.2.18446744073709551615");
}

TEST(sprint_OID, bad_entry_is_fatal)
{
	char buf[8];
	EXPECT_DEATH(sprint_OID(OID__NR, buf, sizeof(buf)), "");
}

} // namespace
