// stand-ins: host_slab host_mutex host_vmalloc
// The Marvell Armada 3700 UART driver against a fake register file, with
// the standard and the extended register sets: probe (the two-port limit,
// the clock a standard port may go without and an extended one may not,
// a provider not there yet, one or two interrupts), line settings (the
// 10-bit divisor of the 16-times clock, the oversampling stack reset, the
// 230400 ceiling, the flags a later setting may change and the forced
// 8 data bits, a port without a clock keeping its rate), transmit and
// receive through the interrupt handler, the console write, and the two
// early-console table entries with their polled write.
#include <gtest/gtest.h>
#include <deque>
#include <memory>
#include "uart_fake.h"
#include <vemar/platform_device.h>
#include "../../drivers/tty/serial/mvebu-uart.cpp"

namespace {

class fake_mvebu : public fake_regs {
public:
	explicit fake_mvebu(const mvebu_uart_driver_data *d) : data(d) {}
	const mvebu_uart_driver_data *data;
	struct rx {
		u8 ch;
		u32 errors;
	};
	std::deque<rx> rxq;
	std::string tx;

protected:
	u32 on_read(unsigned long off, unsigned int w) override
	{
		if (off == data->regs.rbr && data->regs.rbr != data->regs.ctrl) {
			if (rxq.empty())
				return 0;
			rx r = rxq.front();
			rxq.pop_front();
			return r.ch;
		}
		if (off == UART_STAT) {
			u32 st = STAT_TX_FIFO_EMP | STAT_TX_EMP | data->flags.stat_tx_rdy;
			if (!rxq.empty())
				st |= data->flags.stat_rx_rdy | rxq.front().errors;
			return st;
		}
		return fake_regs::on_read(off, w);
	}
	void on_write(unsigned long off, u32 v, unsigned int w) override
	{
		if (off == data->regs.tsh) {
			tx += (char)v;
			return;
		}
		if (off == UART_STAT)
			return;
		fake_regs::on_write(off, v, w);
	}
};

struct platform_dev {
	struct platform_device pdev = {};
	struct resource res[3] = {};
	struct platform_device_id id = {};

	platform_dev(int id_no, const mvebu_uart_driver_data *data, int irqs)
	{
		device_initialize(&pdev.dev);
		pdev.id = id_no;
		res[0] = { .start = FAKE_UART_PHYS, .end = FAKE_UART_PHYS + 0xff, .flags = IORESOURCE_MEM };
		for (int i = 0; i < irqs; i++)
			res[1 + i] = { .start = (resource_size_t)(40 + i), .end = (resource_size_t)(40 + i), .flags = IORESOURCE_IRQ };
		pdev.resource = res;
		pdev.num_resources = 1 + irqs;
		id.driver_data = (unsigned long)data;
		pdev.id_entry = &id;
	}
	platform_dev(const platform_dev &) = delete;
	platform_dev &operator=(const platform_dev &) = delete;
	/* Its ports go with it, then what it holds. */
	~platform_dev()
	{
		for (auto &p : mvebu_uart_ports) {
			if (p.dev != &pdev.dev)
				continue;
			if (p.private_data)
				mvebu_uart_release_setup(&p);
			p = {};
		}
		devres_release_all(&pdev.dev);
	}
};

class Mvebu : public ::testing::Test {
protected:
	fake_mvebu regs{ &uart_std_driver_data };
	port_state ps;
	struct uart_port *port = nullptr;

	std::unique_ptr<platform_dev> dev;

	void SetUp() override
	{
		fake_current = &regs;
		fake_clocks.clear();
	}
	void TearDown() override
	{
		dev.reset();
		fake_current = nullptr;
	}
	void probe(const mvebu_uart_driver_data *data, long clock_rate, int irqs = 1)
	{
		dev.reset();
		regs.data = data;
		if (clock_rate)
			fake_clocks[""] = clock_rate;
		dev = std::make_unique<platform_dev>(0, data, irqs);
		port = mvebu_uart_setup_port(&dev->pdev);
		ASSERT_FALSE(IS_ERR(port));
		ps.attach(port);
	}
};

TEST_F(Mvebu, Probe)
{
	/* A standard port without a clock: it keeps the boot loader's rate. */
	platform_dev std_dev(0, &uart_std_driver_data, 1);
	port = mvebu_uart_setup_port(&std_dev.pdev);
	ASSERT_FALSE(IS_ERR(port));
	EXPECT_EQ(port, &mvebu_uart_ports[0]);
	EXPECT_EQ(port->uartclk, 0u);
	EXPECT_EQ(port->membase, regs.membase());
	EXPECT_EQ(port->iotype, UPIO_MEM32);
	EXPECT_EQ(port->fifosize, 32u);
	EXPECT_EQ(port->ops, &mvebu_uart_ops);
	EXPECT_EQ(to_mvuart(port)->irq[UART_IRQ_SUM], 40);
	EXPECT_EQ(to_mvuart(port)->irq[UART_TX_IRQ], 0);
	/* The same slot again is taken. */
	EXPECT_EQ(PTR_ERR(mvebu_uart_setup_port(&std_dev.pdev)), -EBUSY);

	/* Only two ports. */
	platform_dev third(2, &uart_std_driver_data, 1);
	EXPECT_EQ(PTR_ERR(mvebu_uart_setup_port(&third.pdev)), -EINVAL);

	/* An extended port needs its clock; a provider not yet there defers. */
	platform_dev ext_dev(1, &uart_ext_driver_data, 2);
	EXPECT_EQ(PTR_ERR(mvebu_uart_setup_port(&ext_dev.pdev)), -ENOENT);
	fake_clocks[""] = -EPROBE_DEFER;
	EXPECT_EQ(PTR_ERR(mvebu_uart_setup_port(&ext_dev.pdev)), -EPROBE_DEFER);
	fake_clocks[""] = 25804800;
	struct uart_port *ext = mvebu_uart_setup_port(&ext_dev.pdev);
	ASSERT_FALSE(IS_ERR(ext));
	EXPECT_EQ(ext->line, 1u);
	EXPECT_EQ(ext->uartclk, 25804800u);
	/* Separate receive and transmit interrupts. */
	EXPECT_EQ(to_mvuart(ext)->irq[UART_RX_IRQ], 40);
	EXPECT_EQ(to_mvuart(ext)->irq[UART_TX_IRQ], 41);
	EXPECT_TRUE(to_mvuart(ext)->data->is_ext);
	ext->type = MVEBU_UART_TYPE;
	EXPECT_STREQ(mvebu_uart_type(ext), "Marvell Armada 3700 UART");
	EXPECT_EQ(mvebu_uart_get_mctrl(ext), (unsigned)(TIOCM_CTS | TIOCM_DSR | TIOCM_CAR));
}

TEST_F(Mvebu, LineSettings)
{
	probe(&uart_std_driver_data, 25804800);
	port->uartclk = 25804800;
	regs.reg(UART_BRDV) = 0xabc00000 | 0x3ff;
	regs.reg(UART_OSAMP) = 0xffffffff;

	/* 25804800 / (16 x 115200) = 14. */
	struct ktermios t = termios_with(B115200 | CS8 | CREAD | CLOCAL);
	mvebu_uart_set_termios(port, &t, nullptr);
	EXPECT_EQ(regs.reg(UART_BRDV), 0xabc00000u | 14);
	EXPECT_EQ(regs.reg(UART_OSAMP), 0xc0c0c0c0u);
	EXPECT_EQ(tty_termios_baud_rate(&t), 115200u);

	/* A first setting above the ceiling ends at 230400. */
	t = termios_with(B460800 | CS8 | CREAD | CLOCAL);
	mvebu_uart_set_termios(port, &t, nullptr);
	EXPECT_EQ(regs.reg(UART_BRDV) & BRDV_BAUD_MASK, 7u);
	EXPECT_EQ(tty_termios_baud_rate(&t), 230400u);

	/* Later: 7 data bits are refused, the other control flags stay as
	 * they were, and only parity checking and the receiver may change. */
	struct ktermios old = termios_with(B115200 | CS8 | CSTOPB | CREAD | CLOCAL, IXON);
	mvebu_uart_set_termios(port, &old, nullptr);
	t = termios_with(B57600 | CS7 | PARENB | CLOCAL, INPCK | IXOFF);
	mvebu_uart_set_termios(port, &t, &old);
	EXPECT_EQ(t.c_cflag & CSIZE, (u32)CS8);
	EXPECT_TRUE(t.c_cflag & CSTOPB);
	EXPECT_FALSE(t.c_cflag & PARENB);
	EXPECT_FALSE(t.c_cflag & CREAD);
	EXPECT_EQ(t.c_iflag, (u32)(INPCK | IXON));
	EXPECT_EQ(tty_termios_baud_rate(&t), 57600u);
	EXPECT_EQ(regs.reg(UART_BRDV) & BRDV_BAUD_MASK, 28u);
	/* The masks follow: parity checked, everything ignored with the
	 * receiver off. */
	EXPECT_EQ(port->read_status_mask, uart_std_driver_data.flags.stat_rx_rdy | STAT_OVR_ERR | STAT_BRK_DET |
						   STAT_FRM_ERR | STAT_PAR_ERR);
	EXPECT_TRUE(port->ignore_status_mask & uart_std_driver_data.flags.stat_rx_rdy);

	/* No clock: the divisor is left alone and the old rate kept. */
	port->uartclk = 0;
	u32 brdv = regs.reg(UART_BRDV);
	t = termios_with(B9600 | CS8 | CREAD | CLOCAL);
	old = termios_with(B38400 | CS8 | CREAD | CLOCAL);
	mvebu_uart_set_termios(port, &t, &old);
	EXPECT_EQ(regs.reg(UART_BRDV), brdv);
	EXPECT_EQ(tty_termios_baud_rate(&t), 38400u);
}

TEST_F(Mvebu, TransmitAndReceive)
{
	for (const auto *data : { &uart_std_driver_data, &uart_ext_driver_data }) {
		SCOPED_TRACE(data->is_ext ? "extended" : "standard");
		regs.tx.clear();
		probe(data, 25804800);
		struct ktermios t = termios_with(B115200 | CS8 | CREAD | CLOCAL, INPCK);
		mvebu_uart_set_termios(port, &t, nullptr);

		std::string text = "armada 3700 says hello\n";
		ps.queue(text);
		mvebu_uart_start_tx(port);
		EXPECT_TRUE(regs.reg(data->regs.intr) & data->flags.ctrl_tx_rdy_int);
		while (!uart_circ_empty(&ps.state.xmit))
			mvebu_uart_isr(40, port);
		mvebu_uart_isr(40, port);
		EXPECT_EQ(regs.tx, text);
		EXPECT_EQ(port->icount.tx, text.size());
		EXPECT_FALSE(regs.reg(data->regs.intr) & data->flags.ctrl_tx_rdy_int);

		regs.rxq = { { 'o', 0 }, { 'k', STAT_PAR_ERR }, { '!', STAT_OVR_ERR } };
		mvebu_uart_isr(40, port);
		ps.collect();
		EXPECT_EQ(ps.received, std::string("ok!\0", 4));
		EXPECT_EQ(ps.flags, "npno");
		EXPECT_EQ(port->icount.rx, 3u);
		EXPECT_EQ(port->icount.parity, 1u);
		EXPECT_EQ(port->icount.overrun, 1u);
		EXPECT_EQ(mvebu_uart_tx_empty(port), 1u);
	}
}

TEST_F(Mvebu, ConsoleAndEarlyConsole)
{
	/* No port attached yet: nothing is written. */
	mvebu_uart_console.index = 0;
	mvebu_uart_console_write(&mvebu_uart_console, "lost", 4);
	EXPECT_EQ(regs.tx, "");
	EXPECT_EQ(mvebu_uart_console_setup(&mvebu_uart_console, nullptr), -ENODEV);

	probe(&uart_std_driver_data, 25804800);
	regs.reg(uart_std_driver_data.regs.intr) = uart_std_driver_data.flags.ctrl_rx_rdy_int;
	mvebu_uart_console_write(&mvebu_uart_console, "up\nok", 5);
	EXPECT_EQ(regs.tx, "up\r\nok");
	EXPECT_EQ(regs.reg(uart_std_driver_data.regs.intr), uart_std_driver_data.flags.ctrl_rx_rdy_int);

	/* The table entries: with the compatible string and without. */
	EXPECT_STREQ(__earlycon_ar3700_uart.name, "ar3700_uart");
	EXPECT_STREQ(__earlycon_ar3700_uart.compatible, "marvell,armada-3700-uart");
	EXPECT_STREQ(__earlycon_ar3700_uart_plain.name, "ar3700_uart");
	EXPECT_STREQ(__earlycon_ar3700_uart_plain.compatible, "");
	struct console con = {};
	struct earlycon_device dev = {};
	dev.con = &con;
	con.data = &dev;
	EXPECT_EQ(__earlycon_ar3700_uart.setup(&dev, ""), -ENODEV);
	dev.port.membase = regs.membase();
	ASSERT_EQ(__earlycon_ar3700_uart_plain.setup(&dev, ""), 0);
	regs.tx.clear();
	con.write(&con, "early\n", 6);
	EXPECT_EQ(regs.tx, "early\r\n");
	mvebu_uart_console.index = -1;
}

} // namespace
