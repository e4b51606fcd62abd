// stand-ins: host_slab host_mutex host_vmalloc
// The PL010 UART driver against a fake register file: probe of a device
// into a port slot (registers, clock, board data), line settings (the
// 12-bit divisor less one over two registers, the line control, the modem
// interrupt rule, the status masks), transmit through the interrupt
// handler until the ring is empty, receive with the errors of the status
// register and its clearing, the board's modem-control hook, and the
// console write.
#include <gtest/gtest.h>
#include <deque>
#include "uart_fake.h"
#include "../../drivers/tty/serial/amba-pl010.cpp"

namespace {

class fake_pl010 : public fake_regs {
public:
	struct rx {
		u8 ch;
		u32 rsr;
	};
	std::deque<rx> rxq;
	std::string tx;
	u32 rsr = 0;
	u32 modem = 0;
	bool modem_pending = false;
	int rsr_clears = 0;

protected:
	u32 on_read(unsigned long off, unsigned int w) override
	{
		switch (off) {
		case UART01x_DR: {
			if (rxq.empty())
				return 0;
			rx r = rxq.front();
			rxq.pop_front();
			rsr = r.rsr;
			return r.ch;
		}
		case UART01x_RSR:
			return rsr;
		case UART01x_FR:
			return (rxq.empty() ? UART01x_FR_RXFE : 0) | modem;
		case UART010_IIR: {
			u32 cr = reg(UART010_CR), iir = 0;
			if (!rxq.empty() && (cr & UART010_CR_RIE))
				iir |= UART010_IIR_RIS;
			if (cr & UART010_CR_TIE)
				iir |= UART010_IIR_TIS;
			if (modem_pending && (cr & UART010_CR_MSIE))
				iir |= UART010_IIR_MIS;
			return iir;
		}
		}
		return fake_regs::on_read(off, w);
	}
	void on_write(unsigned long off, u32 v, unsigned int w) override
	{
		switch (off) {
		case UART01x_DR:
			tx += (char)v;
			return;
		case UART01x_RSR:
			rsr = 0;
			rsr_clears++;
			return;
		case UART010_ICR:
			modem_pending = false;
			return;
		}
		fake_regs::on_write(off, v, w);
	}
};

unsigned int board_mctrl;
void *board_base;
void board_set_mctrl(struct amba_device *, void *base, unsigned int mctrl)
{
	board_mctrl = mctrl;
	board_base = base;
}
const struct amba_pl010_data board = { .set_mctrl = board_set_mctrl };

class Pl010 : public ::testing::Test {
protected:
	fake_pl010 regs;
	port_state ps;
	struct amba_device adev = {};
	struct uart_amba_port *uap = nullptr;
	struct uart_port *port = nullptr;

	void SetUp() override
	{
		fake_current = &regs;
		fake_clocks.clear();
		fake_clocks[""] = 14745600;
		for (auto &p : amba_ports)
			p = nullptr;
		device_initialize(&adev.dev);
		adev.res.start = FAKE_UART_PHYS;
		adev.res.end = FAKE_UART_PHYS + 0xfff;
		adev.res.flags = IORESOURCE_MEM;
		adev.irq[0] = 33;
		adev.dev.platform_data = (void *)&board;
		uap = pl010_setup_port(&adev);
		ASSERT_FALSE(IS_ERR(uap));
		port = &uap->port;
		ps.attach(port);
		port->uartclk = 14745600;
	}
	void TearDown() override
	{
		for (auto &p : amba_ports)
			if (p && p != uap && p->clk)
				clk_put(p->clk), p->clk = nullptr;
		if (uap && !IS_ERR(uap))
			clk_put(uap->clk);
		for (auto &p : amba_ports)
			p = nullptr;
		devres_release_all(&adev.dev);
		fake_current = nullptr;
	}
};

TEST_F(Pl010, ProbeFillsTheFirstFreeSlot)
{
	EXPECT_EQ(amba_ports[0], uap);
	EXPECT_EQ(port->line, 0u);
	EXPECT_EQ(port->membase, regs.membase());
	EXPECT_EQ(port->mapbase, FAKE_UART_PHYS);
	EXPECT_EQ(port->iotype, UPIO_MEM);
	EXPECT_EQ(port->irq, 33u);
	EXPECT_EQ(port->fifosize, 16u);
	EXPECT_EQ(port->ops, &amba_pl010_pops);
	EXPECT_EQ(port->flags, UPF_BOOT_AUTOCONF);
	EXPECT_EQ(clk_get_rate(uap->clk), 14745600u);
	port->type = PORT_AMBA;
	EXPECT_STREQ(port->ops->type(port), "AMBA");

	/* The next device takes slot 1; without a clock a probe fails. */
	struct uart_amba_port *second = pl010_setup_port(&adev);
	ASSERT_FALSE(IS_ERR(second));
	EXPECT_EQ(second->port.line, 1u);
	clk_put(second->clk);
	second->clk = nullptr;
	fake_clocks.clear();
	EXPECT_EQ(PTR_ERR(pl010_setup_port(&adev)), -ENOENT);
	EXPECT_EQ(amba_ports[2], nullptr);
	/* All eight slots taken. */
	for (int i = 2; i < UART_NR; i++)
		amba_ports[i] = second;
	EXPECT_EQ(PTR_ERR(pl010_setup_port(&adev)), -ENODEV);
}

TEST_F(Pl010, LineSettings)
{
	struct row {
		u32 cflag, iflag;
		unsigned int baud;
		u32 lcrm, lcrl, lcrh;
		bool modem_irqs;
	};
	const row rows[] = {
		/* 14745600 / (16 x 115200) = 8, programmed as 7. */
		{ B115200 | CS8 | CREAD | CLOCAL, 0, 115200, 0x0, 0x07, 0x70, false },
		{ B9600 | CS8 | CREAD | CLOCAL, 0, 9600, 0x0, 0x5f, 0x70, false },
		/* 3072 - 1 = 0xbff: the high nibble in LCRM. */
		{ B300 | CS7 | PARENB | PARODD | CSTOPB | CREAD, 0, 300, 0xb, 0xff, 0x5a, true },
		{ B38400 | CS5 | PARENB | CREAD | CLOCAL | CRTSCTS, 0, 38400, 0x0, 0x17, 0x16, true },
		{ B57600 | CS6 | CREAD | CLOCAL, 0, 57600, 0x0, 0x0f, 0x30, false },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.baud);
		struct ktermios t = termios_with(r.cflag, r.iflag);
		regs.writes.clear();
		pl010_set_termios(port, &t, nullptr);
		EXPECT_EQ(regs.reg(UART010_LCRM), r.lcrm);
		EXPECT_EQ(regs.reg(UART010_LCRL), r.lcrl);
		EXPECT_EQ(regs.reg(UART010_LCRH), r.lcrh);
		EXPECT_EQ((regs.reg(UART010_CR) & UART010_CR_MSIE) != 0, r.modem_irqs);
		/* The divisor before the line control that latches it. */
		ASSERT_GE(regs.writes.size(), 3u);
		EXPECT_EQ(regs.writes[0].first, UART010_LCRM);
		EXPECT_EQ(regs.writes[1].first, UART010_LCRL);
		EXPECT_EQ(regs.writes[2].first, UART010_LCRH);
	}

	/* Status masks: errors read only as asked, ignored as asked. */
	struct ktermios t = termios_with(B9600 | CS8 | CREAD, INPCK | BRKINT | IGNPAR);
	pl010_set_termios(port, &t, nullptr);
	EXPECT_EQ(port->read_status_mask,
		  UART01x_RSR_OE | UART01x_RSR_FE | UART01x_RSR_PE | UART01x_RSR_BE | UART_DUMMY_RSR_RX);
	EXPECT_EQ(port->ignore_status_mask, UART01x_RSR_FE | UART01x_RSR_PE);
	t = termios_with(B9600 | CS8, IGNBRK | IGNPAR);
	pl010_set_termios(port, &t, nullptr);
	EXPECT_EQ(port->ignore_status_mask,
		  UART01x_RSR_FE | UART01x_RSR_PE | UART01x_RSR_BE | UART01x_RSR_OE | UART_DUMMY_RSR_RX);
}

TEST_F(Pl010, TransmitThroughTheInterrupt)
{
	struct ktermios t = termios_with(B115200 | CS8 | CREAD | CLOCAL);
	pl010_set_termios(port, &t, nullptr);
	regs.reg(UART010_CR) = UART01x_CR_UARTEN | UART010_CR_RIE | UART010_CR_RTIE;
	std::string text = "the quick brown fox jumps over the lazy dog\n";
	ps.queue(text);
	pl010_start_tx(port);
	EXPECT_TRUE(regs.reg(UART010_CR) & UART010_CR_TIE);
	EXPECT_EQ(pl010_int(33, uap), IRQ_HANDLED);
	EXPECT_EQ(regs.tx, text);
	EXPECT_EQ(port->icount.tx, text.size());
	/* An empty ring turns the transmit interrupt off; receive stays on. */
	EXPECT_FALSE(regs.reg(UART010_CR) & UART010_CR_TIE);
	EXPECT_TRUE(regs.reg(UART010_CR) & UART010_CR_RIE);
	EXPECT_EQ(pl010_int(33, uap), IRQ_UNHANDLED);

	/* A flow-control character goes first, on its own. */
	port->x_char = 0x13;
	ps.queue("ab");
	regs.tx.clear();
	pl010_start_tx(port);
	pl010_int(33, uap);
	EXPECT_EQ(regs.tx, "\x13" "ab");
	/* Idle transmitter. */
	EXPECT_EQ(pl010_tx_empty(port), 1u);
	regs.modem = UART01x_FR_BUSY;
	EXPECT_EQ(pl010_tx_empty(port), 0u);
}

TEST_F(Pl010, ReceiveWithErrors)
{
	struct ktermios t = termios_with(B9600 | CS8 | CREAD | CLOCAL, INPCK | BRKINT);
	pl010_set_termios(port, &t, nullptr);
	regs.reg(UART010_CR) = UART01x_CR_UARTEN | UART010_CR_RIE | UART010_CR_RTIE;
	regs.rxq = { { 'o', 0 }, { 'k', UART01x_RSR_PE }, { 0, UART01x_RSR_BE | UART01x_RSR_FE },
		     { 'f', UART01x_RSR_FE }, { 'x', UART01x_RSR_OE } };
	int pushes = flip_pushes;
	EXPECT_EQ(pl010_int(33, uap), IRQ_HANDLED);
	ps.collect();
	/* The overrun adds a character of its own after the one it came with. */
	EXPECT_EQ(ps.received, std::string("ok\0fx\0", 6));
	EXPECT_EQ(ps.flags, "npbfno");
	EXPECT_EQ(port->icount.rx, 5u);
	EXPECT_EQ(port->icount.parity, 1u);
	EXPECT_EQ(port->icount.brk, 1u);
	EXPECT_EQ(port->icount.frame, 1u);
	EXPECT_EQ(port->icount.overrun, 1u);
	/* Each character with an error cleared the status register. */
	EXPECT_EQ(regs.rsr_clears, 4);
	EXPECT_GT(flip_pushes, pushes);

	/* The receiver off: every character is dropped. */
	t = termios_with(B9600 | CS8 | CLOCAL);
	pl010_set_termios(port, &t, nullptr);
	regs.reg(UART010_CR) = UART01x_CR_UARTEN | UART010_CR_RIE;
	regs.rxq = { { 'z', 0 }, { 'y', UART01x_RSR_FE } };
	pl010_int(33, uap);
	ps.collect();
	EXPECT_EQ(ps.received.size(), 6u);
	EXPECT_EQ(port->icount.rx, 7u);
}

TEST_F(Pl010, ModemLinesAndStatus)
{
	pl010_set_mctrl(port, TIOCM_RTS | TIOCM_DTR);
	EXPECT_EQ(board_mctrl, (unsigned)(TIOCM_RTS | TIOCM_DTR));
	EXPECT_EQ(board_base, regs.membase());
	regs.modem = UART01x_FR_DCD | UART01x_FR_CTS;
	EXPECT_EQ(pl010_get_mctrl(port), (unsigned)(TIOCM_CAR | TIOCM_CTS));
	/* A modem interrupt counts the change and is acknowledged. */
	uap->old_status = 0;
	regs.modem = UART01x_FR_DSR;
	regs.modem_pending = true;
	regs.reg(UART010_CR) = UART01x_CR_UARTEN | UART010_CR_MSIE;
	EXPECT_EQ(pl010_int(33, uap), IRQ_HANDLED);
	EXPECT_FALSE(regs.modem_pending);
	EXPECT_EQ(port->icount.dsr, 1u);
	EXPECT_EQ(uap->old_status, UART01x_FR_DSR);
	/* Break on and off through the line control. */
	pl010_break_ctl(port, -1);
	EXPECT_TRUE(regs.reg(UART010_LCRH) & UART01x_LCRH_BRK);
	pl010_break_ctl(port, 0);
	EXPECT_FALSE(regs.reg(UART010_LCRH) & UART01x_LCRH_BRK);
}

TEST_F(Pl010, ConsoleWrite)
{
	regs.reg(UART010_CR) = UART01x_CR_UARTEN | UART010_CR_RIE | UART010_CR_TIE;
	amba_console.index = 0;
	pl010_console_write(&amba_console, "boot\nok", 7);
	EXPECT_EQ(regs.tx, "boot\r\nok");
	/* Interrupts were off while it wrote, and are back afterwards. */
	bool saw_quiet = false;
	for (auto &w : regs.writes)
		if (w.first == UART010_CR && w.second == UART01x_CR_UARTEN)
			saw_quiet = true;
	EXPECT_TRUE(saw_quiet);
	EXPECT_EQ(regs.reg(UART010_CR), UART01x_CR_UARTEN | UART010_CR_RIE | UART010_CR_TIE);
	/* The console's setup reads the line back from the registers:
	 * 14745600 / (16 x 8) = 115200, 8N1. */
	regs.reg(UART010_LCRM) = 0;
	regs.reg(UART010_LCRL) = 7;
	regs.reg(UART010_LCRH) = UART01x_LCRH_WLEN_8 | UART01x_LCRH_FEN;
	int baud = 0, parity = 0, bits = 0;
	pl010_console_get_options(uap, &baud, &parity, &bits);
	EXPECT_EQ(baud, 115200);
	EXPECT_EQ(parity, 'n');
	EXPECT_EQ(bits, 8);
	amba_console.index = 5;
	EXPECT_EQ(pl010_console_setup(&amba_console, nullptr), -ENODEV);
	amba_console.index = -1;
}

} // namespace
