/* Terminal settings: the kernel record `ktermios`, the three user layouts
 * (termio, termios, termios2), the window size and the flag and control-
 * character numbers of the published terminal interface.  Used by the tty
 * core, the line disciplines and every terminal driver. */
#pragma once

#include <vemar/types.h>

#define NCC 8
#define NCCS 19

/* Control characters (indices into c_cc). */
#define VINTR 0
#define VQUIT 1
#define VERASE 2
#define VKILL 3
#define VEOF 4
#define VTIME 5
#define VMIN 6
#define VSWTC 7
#define VSTART 8
#define VSTOP 9
#define VSUSP 10
#define VEOL 11
#define VREPRINT 12
#define VDISCARD 13
#define VWERASE 14
#define VLNEXT 15
#define VEOL2 16

/* c_iflag */
#define IGNBRK 0000001U
#define BRKINT 0000002U
#define IGNPAR 0000004U
#define PARMRK 0000010U
#define INPCK 0000020U
#define ISTRIP 0000040U
#define INLCR 0000100U
#define IGNCR 0000200U
#define ICRNL 0000400U
#define IUCLC 0001000U
#define IXON 0002000U
#define IXANY 0004000U
#define IXOFF 0010000U
#define IMAXBEL 0020000U
#define IUTF8 0040000U

/* c_oflag */
#define OPOST 0000001U
#define OLCUC 0000002U
#define ONLCR 0000004U
#define OCRNL 0000010U
#define ONOCR 0000020U
#define ONLRET 0000040U
#define OFILL 0000100U
#define OFDEL 0000200U
#define NLDLY 0000400U
#define CRDLY 0003000U
#define TABDLY 0014000U
#define XTABS 0014000U
#define BSDLY 0020000U
#define VTDLY 0040000U
#define FFDLY 0100000U

/* c_cflag */
#define CBAUD 0010017U
#define B0 0000000U
#define B50 0000001U
#define B75 0000002U
#define B110 0000003U
#define B134 0000004U
#define B150 0000005U
#define B200 0000006U
#define B300 0000007U
#define B600 0000010U
#define B1200 0000011U
#define B1800 0000012U
#define B2400 0000013U
#define B4800 0000014U
#define B9600 0000015U
#define B19200 0000016U
#define B38400 0000017U
#define CSIZE 0000060U
#define CS5 0000000U
#define CS6 0000020U
#define CS7 0000040U
#define CS8 0000060U
#define CSTOPB 0000100U
#define CREAD 0000200U
#define PARENB 0000400U
#define PARODD 0001000U
#define HUPCL 0002000U
#define CLOCAL 0004000U
#define CBAUDEX 0010000U
#define BOTHER 0010000U
#define B57600 0010001U
#define B115200 0010002U
#define B230400 0010003U
#define B460800 0010004U
#define B500000 0010005U
#define B576000 0010006U
#define B921600 0010007U
#define B1000000 0010010U
#define B1152000 0010011U
#define B1500000 0010012U
#define B2000000 0010013U
#define B2500000 0010014U
#define B3000000 0010015U
#define B3500000 0010016U
#define B4000000 0010017U
#define CIBAUD 002003600000U
#define CMSPAR 010000000000U
#define CRTSCTS 020000000000U
#define IBSHIFT 16
static_assert(CBAUD == 0x100f && (CBAUD << IBSHIFT) == CIBAUD);

/* c_lflag */
#define ISIG 0000001U
#define ICANON 0000002U
#define XCASE 0000004U
#define ECHO 0000010U
#define ECHOE 0000020U
#define ECHOK 0000040U
#define ECHONL 0000100U
#define NOFLSH 0000200U
#define TOSTOP 0000400U
#define ECHOCTL 0001000U
#define ECHOPRT 0002000U
#define ECHOKE 0004000U
#define FLUSHO 0010000U
#define PENDIN 0040000U
#define IEXTEN 0100000U
#define EXTPROC 0200000U

/* TCXONC, TCFLSH arguments. */
#define TCOOFF 0
#define TCOON 1
#define TCIOFF 2
#define TCION 3
#define TCIFLUSH 0
#define TCOFLUSH 1
#define TCIOFLUSH 2

/* Modem lines. */
#define TIOCM_LE 0x001
#define TIOCM_DTR 0x002
#define TIOCM_RTS 0x004
#define TIOCM_ST 0x008
#define TIOCM_SR 0x010
#define TIOCM_CTS 0x020
#define TIOCM_CAR 0x040
#define TIOCM_RNG 0x080
#define TIOCM_DSR 0x100
#define TIOCM_CD TIOCM_CAR
#define TIOCM_RI TIOCM_RNG
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000

/* Request numbers of the standard terminal interface. */
#define TCGETS 0x5401
#define TCSETS 0x5402
#define TCSETSW 0x5403
#define TCSETSF 0x5404
#define TCGETA 0x5405
#define TCSETA 0x5406
#define TCSETAW 0x5407
#define TCSETAF 0x5408
#define TCSBRK 0x5409
#define TCXONC 0x540A
#define TCFLSH 0x540B
#define TIOCEXCL 0x540C
#define TIOCNXCL 0x540D
#define TIOCSCTTY 0x540E
#define TIOCGPGRP 0x540F
#define TIOCSPGRP 0x5410
#define TIOCOUTQ 0x5411
#define TIOCSTI 0x5412
#define TIOCGWINSZ 0x5413
#define TIOCSWINSZ 0x5414
#define TIOCMGET 0x5415
#define TIOCMBIS 0x5416
#define TIOCMBIC 0x5417
#define TIOCMSET 0x5418
#define TIOCGSOFTCAR 0x5419
#define TIOCSSOFTCAR 0x541A
#define FIONREAD 0x541B
#define TIOCINQ FIONREAD
#define TIOCCONSCTL 0x541C
#define TIOCCONS 0x541D
#define TIOCGSERIAL 0x541E
#define TIOCSSERIAL 0x541F
#define TIOCPKT 0x5420
#define FIONBIO 0x5421
#define TIOCNOTTY 0x5422
#define TIOCSETD 0x5423
#define TIOCGETD 0x5424
#define TCSBRKP 0x5425
#define TIOCSBRK 0x5427
#define TIOCCBRK 0x5428
#define TIOCGSID 0x5429
#define TCGETS2 0x802C542AU
#define TCSETS2 0x402C542BU
#define TCSETSW2 0x402C542CU
#define TCSETSF2 0x402C542DU
#define TIOCGRS485 0x542E
#define TIOCSRS485 0x542F
#define TIOCGPTN 0x80045430U
#define TIOCSPTLCK 0x40045431U
#define TIOCGDEV 0x80045432U
#define TCGETX 0x5432
#define TCSETX 0x5433
#define TCSETXF 0x5434
#define TCSETXW 0x5435
#define TIOCSIG 0x40045436U
#define TIOCVHANGUP 0x5437
#define TIOCGPKT 0x80045438U
#define TIOCGPTLCK 0x80045439U
#define TIOCGEXCL 0x80045440U
#define TIOCGPTPEER 0x5441
#define TIOCSERCONFIG 0x5453
#define TIOCGLCKTRMIOS 0x5456
#define TIOCSLCKTRMIOS 0x5457
#define TIOCSERGETLSR 0x5459
#define TIOCMIWAIT 0x545C
#define TIOCGICOUNT 0x545D
#define PPPIOCGCHAN 0x80047437U
#define PPPIOCGUNIT 0x80047456U

/* The kernel form of the settings. */
struct ktermios {
	u32 c_iflag;
	u32 c_oflag;
	u32 c_cflag;
	u32 c_lflag;
	u8 c_line;
	u8 c_cc[NCCS];
	u32 c_ispeed;
	u32 c_ospeed;
};
static_assert(sizeof(struct ktermios) == 44);

/* User layouts (packed as programs lay them out). */
struct termio {
	u16 c_iflag;
	u16 c_oflag;
	u16 c_cflag;
	u16 c_lflag;
	u8 c_line;
	u8 c_cc[NCC];
};
static_assert(sizeof(struct termio) == 18);

struct termios {
	u32 c_iflag;
	u32 c_oflag;
	u32 c_cflag;
	u32 c_lflag;
	u8 c_line;
	u8 c_cc[NCCS];
};
static_assert(sizeof(struct termios) == 36);

struct termios2 {
	u32 c_iflag;
	u32 c_oflag;
	u32 c_cflag;
	u32 c_lflag;
	u8 c_line;
	u8 c_cc[NCCS];
	u32 c_ispeed;
	u32 c_ospeed;
};
static_assert(sizeof(struct termios2) == 44);

struct winsize {
	u16 ws_row;
	u16 ws_col;
	u16 ws_xpixel;
	u16 ws_ypixel;
};
static_assert(sizeof(struct winsize) == 8);

/* Interrupt counters of TIOCGICOUNT. */
struct serial_icounter_struct {
	int cts, dsr, rng, dcd;
	int rx, tx;
	int frame, overrun, parity, brk;
	int buf_overrun;
	int reserved[9];
};
static_assert(sizeof(struct serial_icounter_struct) == 80);

/* The serial-information record of TIOCGSERIAL and TIOCSSERIAL. */
struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	unsigned short close_delay;
	char io_type;
	char reserved_char[1];
	int hub6;
	unsigned short closing_wait;
	unsigned short closing_wait2;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	unsigned long iomap_base;
};
static_assert(sizeof(struct serial_struct) == 72);

__BEGIN_DECLS
/* Baud-rate encoding (drivers/tty/tty_baudrate.cpp). */
u32 tty_termios_baud_rate(const struct ktermios *termios);
u32 tty_termios_input_baud_rate(const struct ktermios *termios);
void tty_termios_encode_baud_rate(struct ktermios *termios, u32 ibaud, u32 obaud);
/* Small termios utilities (drivers/tty/tty_ioctl.cpp). */
void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old);
bool tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b);
unsigned char tty_get_char_size(unsigned int cflag);
unsigned char tty_get_frame_size(unsigned int cflag);
__END_DECLS
