/* Terminal requests of the test programs: the termios record of TCGETS and
 * TCSETS, the flags and control-character slots they use, the job-control
 * requests and the device numbers of the nodes they make. */
#pragma once
#include "sys.h"

struct termios_rec {
	unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
	unsigned char c_line;
	unsigned char c_cc[19];
};
static_assert(sizeof(termios_rec) == 36);

constexpr unsigned int ISIG = 01, ICANON = 02, ECHO = 010, TOSTOP = 0400;
constexpr unsigned int CBAUD = 010017, BOTHER = 010000, CSIZE = 060;
constexpr int VINTR = 0, VQUIT = 1, VSUSP = 10;
constexpr unsigned long TCGETS = 0x5401, TCSETS = 0x5402, TIOCSCTTY = 0x540E, TIOCGPGRP = 0x540F,
			TIOCSPGRP = 0x5410, TIOCSTI = 0x5412, TIOCNOTTY = 0x5422, TIOCVHANGUP = 0x5437;

constexpr unsigned int S_IFCHR = 0020000;
/* The 32-bit device number of user space for small numbers. */
constexpr unsigned long dev_number(unsigned major, unsigned minor) { return (major << 8) | minor; }

inline long ioctl(int fd, unsigned long req, long arg) { return sys::call(sys::ioctl, fd, (long)req, arg); }
inline long mknod(const char *path, unsigned int mode, unsigned long dev)
{
	return sys::call(sys::mknodat, AT_FDCWD, (long)path, mode, (long)dev);
}
inline long setsid() { return sys::call(sys::setsid); }
inline long setpgid(long pid, long pgid) { return sys::call(sys::setpgid, pid, pgid); }

/* TCGETS2 and TCSETS2: the record with the two speeds in baud. */
struct termios2_rec {
	termios_rec t;
	unsigned int c_ispeed, c_ospeed;
};
static_assert(sizeof(termios2_rec) == 44);
constexpr unsigned long TCGETS2 = 0x802C542A, TCSETS2 = 0x402C542B;
constexpr unsigned int NOFLSH = 0200;
