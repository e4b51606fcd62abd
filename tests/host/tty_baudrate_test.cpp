#include <gtest/gtest.h>
#include <vemar/termios.h>

namespace {

struct ktermios with_cflag(u32 cflag, u32 ispeed = 0, u32 ospeed = 0)
{
	struct ktermios t = {};
	t.c_cflag = cflag;
	t.c_ispeed = ispeed;
	t.c_ospeed = ospeed;
	return t;
}

TEST(tty_baudrate, decoding)
{
	struct {
		u32 cflag, ospeed_field, ispeed_field;
		u32 out, in;
	} cases[] = {
		{ B0, 0, 0, 0, 0 },
		{ B38400 | CS8, 0, 0, 38400, 38400 },	/* input code 0: as output */
		{ B9600, 0, 0, 9600, 9600 },
		{ B115200, 0, 0, 115200, 115200 },
		{ B4000000, 0, 0, 4000000, 4000000 },
		{ BOTHER, 250000, 0, 250000, 250000 },
		{ B9600 | (B1200 << IBSHIFT), 0, 0, 9600, 1200 },
		{ B9600 | (BOTHER << IBSHIFT), 0, 777, 9600, 777 },
		{ B50, 0, 0, 50, 50 },
	};
	for (auto &c : cases) {
		struct ktermios t = with_cflag(c.cflag, c.ispeed_field, c.ospeed_field);
		EXPECT_EQ(tty_termios_baud_rate(&t), c.out) << std::hex << c.cflag;
		EXPECT_EQ(tty_termios_input_baud_rate(&t), c.in) << std::hex << c.cflag;
	}
}

TEST(tty_baudrate, encoding)
{
	struct {
		u32 cflag_in;
		u32 ibaud, obaud;
		u32 cflag_out, ispeed, ospeed;
	} cases[] = {
		/* Codes in the request: the nearest code, no input code. */
		{ B38400 | CS8, 115200, 115200, B115200 | CS8, 115200, 115200 },
		{ B38400, 9700, 9700, B9600, 9700, 9700 },
		/* An exact request keeps the exact speed. */
		{ BOTHER, 250000, 250000, BOTHER, 250000, 250000 },
		{ BOTHER, 9700, 9700, BOTHER, 9700, 9700 },
		/* Output speed 0 drops the input speed too. */
		{ B9600, 9600, 0, B0, 0, 0 },
		/* A separate input speed gets its own code. */
		{ B9600 | (B9600 << IBSHIFT), 1200, 9600, B9600 | (B1200 << IBSHIFT), 1200, 9600 },
		/* No code near the input speed: BOTHER in the input field. */
		{ B9600, 777, 9600, B9600 | (BOTHER << IBSHIFT), 777, 9600 },
	};
	for (auto &c : cases) {
		struct ktermios t = with_cflag(c.cflag_in);
		tty_termios_encode_baud_rate(&t, c.ibaud, c.obaud);
		EXPECT_EQ(t.c_cflag, c.cflag_out) << c.obaud;
		EXPECT_EQ(t.c_ispeed, c.ispeed) << c.obaud;
		EXPECT_EQ(t.c_ospeed, c.ospeed) << c.obaud;
		EXPECT_EQ(tty_termios_baud_rate(&t), c.ospeed == 9700 ? (c.cflag_in == BOTHER ? 9700u : 9600u) : c.ospeed);
	}
}

TEST(tty_termios, frame_and_char_sizes)
{
	EXPECT_EQ(tty_get_char_size(CS5), 5);
	EXPECT_EQ(tty_get_char_size(CS7), 7);
	EXPECT_EQ(tty_get_frame_size(CS8), 10);
	EXPECT_EQ(tty_get_frame_size(CS7 | PARENB | CSTOPB), 11);
	struct ktermios a = with_cflag(B9600 | CS8 | HUPCL, 9600, 9600);
	struct ktermios b = with_cflag(B9600 | CS8 | CLOCAL | CREAD, 9600, 9600);
	EXPECT_FALSE(tty_termios_hw_change(&a, &b));
	b.c_cflag |= PARENB;
	EXPECT_TRUE(tty_termios_hw_change(&a, &b));
	tty_termios_copy_hw(&b, &a);
	EXPECT_EQ(b.c_cflag, B9600 | CS8 | CLOCAL | CREAD);
}

} // namespace
