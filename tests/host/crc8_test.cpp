// CRC8 table construction in both bit orders and CRC-T10DIF: catalogue
// check values over "123456789" and a bit-at-a-time model for every
// polynomial.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <vemar/crc8.h>
#include <vemar/crc-t10dif.h>

namespace {

const u8 kCheck[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };

u8 model_msb(u8 crc, const u8 *p, size_t n, u8 poly)
{
	while (n--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (u8)((crc << 1) ^ ((crc & 0x80) ? poly : 0));
	}
	return crc;
}

u8 model_lsb(u8 crc, const u8 *p, size_t n, u8 poly)
{
	while (n--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (u8)((crc >> 1) ^ ((crc & 1) ? poly : 0));
	}
	return crc;
}

u16 model_t10dif(u16 crc, const u8 *p, size_t n)
{
	while (n--) {
		crc ^= (u16)(*p++ << 8);
		for (int i = 0; i < 8; i++)
			crc = (u16)((crc << 1) ^ ((crc & 0x8000) ? 0x8bb7 : 0));
	}
	return crc;
}

TEST(Crc8, PopulateMsbEntries)
{
	u8 table[CRC8_TABLE_SIZE];
	crc8_populate_msb(table, 0x07);
	EXPECT_EQ(table[0], 0x00);
	EXPECT_EQ(table[1], 0x07);
	EXPECT_EQ(table[0x80], 0x89);
}

TEST(Crc8, CatalogueCheckValues)
{
	struct {
		const char *name;
		bool lsb;
		u8 poly; /* as the table wants it: reflected for lsb */
		u8 init;
		u8 check;
	} cases[] = {
		{ "CRC-8/SMBUS", false, 0x07, 0x00, 0xf4 },
		{ "CRC-8/CDMA2000", false, 0x9b, 0xff, 0xda },
		{ "CRC-8/MAXIM-DOW", true, 0x8c, 0x00, 0xa1 },
		{ "CRC-8/ROHC", true, 0xe0, 0xff, 0xd0 },
	};
	for (auto &c : cases) {
		u8 table[CRC8_TABLE_SIZE];
		if (c.lsb)
			crc8_populate_lsb(table, c.poly);
		else
			crc8_populate_msb(table, c.poly);
		EXPECT_EQ(crc8(table, kCheck, sizeof(kCheck), c.init), c.check) << c.name;
	}
}

TEST(Crc8, EmptyBufferReturnsInitialValue)
{
	u8 table[CRC8_TABLE_SIZE];
	crc8_populate_lsb(table, 0x8c);
	for (int init : { 0x00, 0x5a, 0xff })
		EXPECT_EQ(crc8(table, kCheck, 0, (u8)init), init);
}

// Every polynomial, both orders: the table walk equals the bitwise CRC.
TEST(Crc8, AllPolynomialsMatchModel)
{
	std::mt19937 rng(8);
	std::vector<u8> buf(97);
	for (auto &b : buf)
		b = (u8)rng();
	for (int poly = 0; poly < 256; poly++) {
		u8 msb[CRC8_TABLE_SIZE], lsb[CRC8_TABLE_SIZE];
		crc8_populate_msb(msb, (u8)poly);
		crc8_populate_lsb(lsb, (u8)poly);
		u8 init = (u8)rng();
		ASSERT_EQ(crc8(msb, buf.data(), buf.size(), init),
			  model_msb(init, buf.data(), buf.size(), (u8)poly))
			<< "msb poly " << poly;
		ASSERT_EQ(crc8(lsb, buf.data(), buf.size(), init),
			  model_lsb(init, buf.data(), buf.size(), (u8)poly))
			<< "lsb poly " << poly;
	}
}

TEST(CrcT10dif, CheckValueAndModel)
{
	EXPECT_EQ(crc_t10dif(kCheck, sizeof(kCheck)), 0xd0db);
	EXPECT_EQ(crc_t10dif(kCheck, 0), 0);

	std::mt19937 rng(10);
	std::vector<u8> buf(1000);
	for (auto &b : buf)
		b = (u8)rng();
	for (size_t len : { 1ul, 2ul, 7ul, 512ul, 1000ul }) {
		u16 seed = (u16)rng();
		EXPECT_EQ(crc_t10dif_update(seed, buf.data(), len), model_t10dif(seed, buf.data(), len));
	}
	// Updates chain: two halves equal the whole.
	u16 a = crc_t10dif_update(0, buf.data(), 333);
	EXPECT_EQ(crc_t10dif_update(a, buf.data() + 333, 667), crc_t10dif(buf.data(), 1000));
}

} // namespace
