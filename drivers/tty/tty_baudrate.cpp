/* Line speeds: the classic codes in c_cflag and the exact numbers in
 * c_ispeed/c_ospeed, translated both ways so that drivers read what was
 * asked and report what they set. */
#include <vemar/termios.h>
#include <vemar/tty.h>

namespace {

constexpr u32 baud_table[] = {
	0,       50,      75,      110,     134,     150,     200,     300,     600,     1200,    1800,
	2400,    4800,    9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,  576000,
	921600,  1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};
constexpr unsigned int n_baud_table = sizeof(baud_table) / sizeof(baud_table[0]);
static_assert(n_baud_table == 31);

constexpr u32 baud_code(unsigned int i)
{
	return i <= 15 ? i : CBAUDEX + (i - 15);
}
static_assert(baud_code(17) == B115200 && baud_code(30) == B4000000);

/* The table entry of a code other than BOTHER. */
constexpr u32 code_speed(u32 code)
{
	unsigned int i = code;
	if (code & CBAUDEX) {
		i = (code & 0xf) + 15;
		if (i >= n_baud_table)
			return 0;
	}
	return baud_table[i];
}

} // namespace

extern "C" u32 tty_termios_baud_rate(const struct ktermios *termios)
{
	u32 cbaud = termios->c_cflag & CBAUD;
	if (cbaud == BOTHER)
		return termios->c_ospeed;
	return code_speed(cbaud);
}

extern "C" u32 tty_termios_input_baud_rate(const struct ktermios *termios)
{
	u32 cbaud = (termios->c_cflag >> IBSHIFT) & CBAUD;
	if (cbaud == B0)
		return tty_termios_baud_rate(termios);
	if (cbaud == BOTHER)
		return termios->c_ispeed;
	return code_speed(cbaud);
}

extern "C" void tty_termios_encode_baud_rate(struct ktermios *termios, u32 ibaud, u32 obaud)
{
	int ifound = -1, ofound = -1;
	if (obaud == 0)
		ibaud = 0;
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;

	bool ibinput = ((termios->c_cflag >> IBSHIFT) & CBAUD) != B0;
	u32 iclose = ibaud / 50, oclose = obaud / 50;
	/* An exact request gets an exact answer; a code request the nearest code. */
	if ((termios->c_cflag & CBAUD) == BOTHER) {
		oclose = 0;
		if (!ibinput)
			iclose = 0;
	}
	if (((termios->c_cflag >> IBSHIFT) & CBAUD) == BOTHER)
		iclose = 0;

	termios->c_cflag &= ~CBAUD;
	termios->c_cflag &= ~(CBAUD << IBSHIFT);

	for (unsigned int i = 0; i < n_baud_table; i++) {
		u32 s = baud_table[i];
		if (obaud - oclose <= s && obaud + oclose >= s) {
			termios->c_cflag |= baud_code(i);
			ofound = (int)i;
		}
		if (ibaud - iclose <= s && ibaud + iclose >= s) {
			/* The same code for both needs no separate input code. */
			if (ofound == (int)i && !ibinput) {
				ifound = (int)i;
			} else {
				ifound = (int)i;
				termios->c_cflag |= baud_code(i) << IBSHIFT;
			}
		}
	}
	if (ofound == -1)
		termios->c_cflag |= BOTHER;
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= BOTHER << IBSHIFT;
}

extern "C" void tty_encode_baud_rate(struct tty_struct *tty, u32 ibaud, u32 obaud)
{
	tty_termios_encode_baud_rate(&tty->termios, ibaud, obaud);
}
