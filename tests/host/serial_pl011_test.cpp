// stand-ins: host_slab host_mutex host_vmalloc
// The PL011 driver's receive path against a fake register file: the
// status masks its line settings choose, and the FIFO drain that reports
// errors by flag and drops what the masks say to ignore, the receiver
// switched off included.
#include <gtest/gtest.h>
#include <deque>
#include "uart_fake.h"
#include "../../drivers/tty/serial/amba-pl011.cpp"

/* The console's name matching parses earlycon words; none are given here. */
extern "C" int uart_parse_earlycon(char *, unsigned char *, resource_size_t *, char **)
{
	return -EINVAL;
}

namespace {

/* The data register gives a character with its error bits; the flag
 * register shows an empty receive FIFO once they are read. */
class fake_pl011 : public fake_regs {
public:
	std::deque<u32> rxq;

protected:
	u32 on_read(unsigned long off, unsigned int w) override
	{
		if (off == pl011_std_offsets[REG_DR]) {
			if (rxq.empty())
				return 0;
			u32 v = rxq.front();
			rxq.pop_front();
			return v;
		}
		if (off == pl011_std_offsets[REG_FR])
			return rxq.empty() ? UART01x_FR_RXFE : 0;
		return fake_regs::on_read(off, w);
	}
};

class Pl011 : public ::testing::Test {
protected:
	fake_pl011 regs;
	port_state ps;
	struct uart_amba_port uap = {};

	void SetUp() override
	{
		fake_current = &regs;
		uap.reg_offset = pl011_std_offsets;
		uap.vendor = &vendor_arm;
		uap.port.membase = regs.membase();
		uap.port.iotype = UPIO_MEM;
		ps.attach(&uap.port);
	}
	void TearDown() override { fake_current = nullptr; }

	void receive(u32 cflag, u32 iflag, std::initializer_list<u32> chars)
	{
		struct ktermios t = termios_with(cflag, iflag);
		pl011_setup_status_masks(&uap.port, &t);
		regs.rxq = chars;
		EXPECT_EQ(pl011_fifo_to_tty(&uap), chars.size());
		ps.collect();
	}
};

TEST_F(Pl011, StatusMasks)
{
	struct row {
		u32 cflag, iflag, read, ignore;
	};
	const row rows[] = {
		{ CS8 | CREAD, 0, UART011_DR_OE | 0xff | UART_DUMMY_DR_RX, 0 },
		{ CS8 | CREAD, INPCK | BRKINT, UART011_DR_OE | 0xff | UART_DUMMY_DR_RX | UART011_DR_FE | UART011_DR_PE | UART011_DR_BE, 0 },
		{ CS8 | CREAD, IGNPAR, UART011_DR_OE | 0xff | UART_DUMMY_DR_RX, UART011_DR_FE | UART011_DR_PE },
		{ CS8 | CREAD, IGNBRK | IGNPAR, UART011_DR_OE | 0xff | UART_DUMMY_DR_RX | UART011_DR_BE,
		  UART011_DR_FE | UART011_DR_PE | UART011_DR_BE | UART011_DR_OE },
		{ CS8, 0, UART011_DR_OE | 0xff | UART_DUMMY_DR_RX, UART_DUMMY_DR_RX },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.iflag);
		struct ktermios t = termios_with(r.cflag, r.iflag);
		pl011_setup_status_masks(&uap.port, &t);
		EXPECT_EQ(uap.port.read_status_mask, r.read);
		EXPECT_EQ(uap.port.ignore_status_mask, r.ignore);
	}
}

TEST_F(Pl011, ReceiveFlagsErrors)
{
	receive(CS8 | CREAD, INPCK | BRKINT,
		{ 'o', 'k' | UART011_DR_PE, 'f' | UART011_DR_FE, 0 | UART011_DR_BE | UART011_DR_FE,
		  'x' | UART011_DR_OE });
	/* The overrun adds a character of its own after the one it came with. */
	EXPECT_EQ(ps.received, std::string("okf\0x\0", 6));
	EXPECT_EQ(ps.flags, "npfbno");
	EXPECT_EQ(uap.port.icount.rx, 5u);
	EXPECT_EQ(uap.port.icount.parity, 1u);
	EXPECT_EQ(uap.port.icount.frame, 1u);
	EXPECT_EQ(uap.port.icount.brk, 1u);
	EXPECT_EQ(uap.port.icount.overrun, 1u);
}

TEST_F(Pl011, ReceiverOffDropsEveryCharacter)
{
	/* Plain characters and ones with errors alike: the error path masks
	 * the character with the read mask and must keep the bit the ignore
	 * mask drops everything by. */
	receive(CS8, INPCK, { 'a', 'b' | UART011_DR_FE, 'c' | UART011_DR_PE, 'd' | UART011_DR_OE });
	/* Only the overrun's own marker remains: the loss is still told. */
	EXPECT_EQ(ps.received, std::string("\0", 1));
	EXPECT_EQ(ps.flags, "o");
	EXPECT_EQ(uap.port.icount.rx, 4u);
	EXPECT_EQ(uap.port.icount.overrun, 1u);
}

TEST_F(Pl011, IgnoredErrorsAreDropped)
{
	receive(CS8 | CREAD, INPCK | IGNPAR, { 'a', 'b' | UART011_DR_FE, 'c' | UART011_DR_PE, 'd' });
	EXPECT_EQ(ps.received, "ad");
	EXPECT_EQ(ps.flags, "nn");
}

} // namespace
