// stand-ins: host_slab host_mutex host_vmalloc
// The Samsung UART driver against a fake register file: probe (part data,
// per-port FIFO sizes, the controller clock it needs, register widths),
// line settings (the allowed baud clock closest to the request, the
// divisor less one, the fractional slot from the table or the remainder,
// the clock-source field, the line and flow-control registers, the flags
// forced and the status masks, the custom divisor), transmit and receive
// through the single interrupt of the S3C64xx family and through Apple's
// status bits, the console write before and after a port is attached,
// and the early-console table entries with their polled write.
#include <gtest/gtest.h>
#include <deque>
#include <memory>
#include "uart_fake.h"
#include <vemar/platform_device.h>
#include "../../drivers/tty/serial/samsung_tty.cpp"

namespace {

class fake_samsung : public fake_regs {
public:
	const s3c24xx_uart_info *info = nullptr;
	struct rx {
		u8 ch;
		u32 errors;
	};
	std::deque<rx> rxq;
	std::string tx;
	u32 apple_pending = 0;

protected:
	u32 on_read(unsigned long off, unsigned int w) override
	{
		switch (off) {
		case S3C2410_URXH: {
			if (rxq.empty())
				return 0;
			rx r = rxq.front();
			rxq.pop_front();
			return r.ch;
		}
		case S3C2410_UERSTAT:
			return rxq.empty() ? 0 : rxq.front().errors;
		case S3C2410_UFSTAT:
			return info ? (((u32)rxq.size() << info->rx_fifoshift) & info->rx_fifomask) : 0;
		case S3C2410_UTRSTAT:
			return (rxq.empty() ? 0 : S3C2410_UTRSTAT_RXDR) | S3C2410_UTRSTAT_TXE | 0x2 | apple_pending;
		case S3C64XX_UINTP: {
			u32 mask = reg(S3C64XX_UINTM), p = 0;
			if (!rxq.empty() && !(mask & S3C64XX_UINTM_RXD))
				p |= S3C64XX_UINTM_RXD;
			if (!(mask & S3C64XX_UINTM_TXD))
				p |= S3C64XX_UINTM_TXD;
			return p;
		}
		}
		return fake_regs::on_read(off, w);
	}
	void on_write(unsigned long off, u32 v, unsigned int w) override
	{
		switch (off) {
		case S3C2410_UTXH:
			tx += (char)v;
			return;
		case S3C64XX_UINTP:
			return;
		case S3C2410_UTRSTAT:
			apple_pending &= ~v;
			return;
		}
		fake_regs::on_write(off, v, w);
	}
};

struct platform_dev {
	struct platform_device pdev = {};
	struct resource res[2] = {};
	struct platform_device_id id = {};

	platform_dev(int id_no, const s3c24xx_serial_drv_data *data)
	{
		device_initialize(&pdev.dev);
		pdev.id = id_no;
		res[0] = { .start = FAKE_UART_PHYS, .end = FAKE_UART_PHYS + 0xff, .flags = IORESOURCE_MEM };
		res[1] = { .start = 52, .end = 52, .flags = IORESOURCE_IRQ };
		pdev.resource = res;
		pdev.num_resources = 2;
		id.driver_data = (unsigned long)data;
		pdev.id_entry = &id;
	}
	platform_dev(const platform_dev &) = delete;
	platform_dev &operator=(const platform_dev &) = delete;
	/* Its ports go with it, then what it holds. */
	~platform_dev()
	{
		for (auto &p : s3c24xx_serial_ports)
			if (p.info && p.port.dev == &pdev.dev)
				s3c24xx_serial_release_setup(&p);
		devres_release_all(&pdev.dev);
	}
};

class Samsung : public ::testing::Test {
protected:
	fake_samsung regs;
	port_state ps;
	struct s3c24xx_uart_port *ourport = nullptr;
	struct uart_port *port = nullptr;
	std::unique_ptr<platform_dev> dev;

	void SetUp() override
	{
		fake_current = &regs;
		fake_clocks.clear();
		fake_clocks["uart"] = 66000000;
	}
	void TearDown() override
	{
		dev.reset();
		fake_current = nullptr;
	}
	void probe(const s3c24xx_serial_drv_data *data, int id_no = 0)
	{
		dev.reset();
		dev = std::make_unique<platform_dev>(id_no, data);
		ourport = s3c24xx_serial_setup_port(&dev->pdev);
		ASSERT_FALSE(IS_ERR(ourport));
		port = &ourport->port;
		regs.info = ourport->info;
		ps.attach(port);
	}
};

TEST_F(Samsung, Probe)
{
	probe(&s5pv210_serial_drv_data);
	EXPECT_EQ(ourport, &s3c24xx_serial_ports[0]);
	EXPECT_EQ(port->membase, regs.membase());
	EXPECT_EQ(port->iotype, UPIO_MEM);
	/* Port 0 of the S5PV210 has the 256-byte FIFO. */
	EXPECT_EQ(port->fifosize, 256u);
	EXPECT_EQ(port->irq, 52u);
	EXPECT_EQ(port->ops, &s3c64xx_serial_ops);
	EXPECT_EQ(ourport->clk->enabled, 1);
	/* The part's control values, FIFOs on, interrupts masked. */
	EXPECT_EQ(regs.reg(S3C2410_UCON), S3C2410_UCON_DEFAULT);
	EXPECT_EQ(regs.reg(S3C2410_UFCON), s5pv210_serial_drv_data.def_cfg.ufcon);
	EXPECT_EQ(regs.reg(S3C64XX_UINTM), S3C64XX_UINTM_ALL);
	port->type = PORT_S3C6400;
	EXPECT_STREQ(s3c24xx_serial_type(port), "S3C6400/10");

	platform_dev second(2, &s5pv210_serial_drv_data);
	struct s3c24xx_uart_port *p2 = s3c24xx_serial_setup_port(&second.pdev);
	ASSERT_FALSE(IS_ERR(p2));
	EXPECT_EQ(p2->port.fifosize, 16u);
	EXPECT_EQ(p2->port.line, 2u);
	platform_dev again(2, &s3c2410_serial_drv_data);
	EXPECT_EQ(PTR_ERR(s3c24xx_serial_setup_port(&again.pdev)), -EBUSY);
	platform_dev fifth(4, &s3c2410_serial_drv_data);
	EXPECT_EQ(PTR_ERR(s3c24xx_serial_setup_port(&fifth.pdev)), -ENODEV);
	/* Without the controller clock there is no port. */
	fake_clocks.erase("uart");
	platform_dev noclk(3, &s3c2410_serial_drv_data);
	EXPECT_EQ(PTR_ERR(s3c24xx_serial_setup_port(&noclk.pdev)), -ENOENT);
	EXPECT_EQ(s3c24xx_serial_ports[3].info, nullptr);
}

TEST_F(Samsung, BaudClockAndDivisor)
{
	struct row {
		const s3c24xx_serial_drv_data *data;
		unsigned int baud_flag, baud;
		long clk0, clk1;
		u32 ubrdiv, slot, clksel;
	};
	const row rows[] = {
		/* 100 MHz / 115200: 868 sixteenths-of-a-bit, 54 whole; the slot
		 * pattern with 868 mod 16 = 4 bits.  The 24 MHz clock is further
		 * off (208 -> 115384). */
		{ &s5pv210_serial_drv_data, B115200, 115200, 100000000, 24000000, 53, 0x2222, 0 },
		/* At 921600 the 24 MHz clock comes closer (26 -> 923076). */
		{ &s5pv210_serial_drv_data, B921600, 921600, 100000000, 24000000, 0, 0xd5d5, 1U << 10 },
		/* Exynos: one clock, the remainder itself in the slot. */
		{ &exynos4210_serial_drv_data, B115200, 115200, 100000000, 0, 53, 4, 0 },
		/* No slot register: round(rate / (16 x baud)) - 1. */
		{ &s3c2410_serial_drv_data, B115200, 115200, 50000000, 0, 26, 0, 0 },
		/* 50 MHz gives 326 (9585); 12.288 MHz gives 80 exactly. */
		{ &s3c2410_serial_drv_data, B9600, 9600, 50000000, 12288000, 79, 0, 1U << 10 },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.data->info.name + std::string(" ") + std::to_string(r.baud));
		fake_clocks.clear();
		fake_clocks["uart"] = 66000000;
		fake_clocks["clk_uart_baud0"] = r.clk0;
		if (r.clk1)
			fake_clocks["clk_uart_baud1"] = r.clk1;
		regs.reg(S3C2443_DIVSLOT) = 0;
		probe(r.data);
		struct ktermios t = termios_with(r.baud_flag | CS8 | CREAD | HUPCL);
		s3c24xx_serial_set_termios(port, &t, nullptr);
		EXPECT_EQ(regs.reg(S3C2410_UBRDIV), r.ubrdiv);
		EXPECT_EQ(regs.reg(S3C2443_DIVSLOT), r.slot);
		if (r.data->info.num_clks > 1)
			EXPECT_EQ(regs.reg(S3C2410_UCON) & r.data->info.clksel_mask, r.clksel);
		/* No hang-up on close, and always local. */
		EXPECT_FALSE(t.c_cflag & HUPCL);
		EXPECT_TRUE(t.c_cflag & CLOCAL);
	}
	/* Every table entry has as many slots set as sixteenths it adds. */
	for (unsigned int i = 0; i < 16; i++)
		EXPECT_EQ((unsigned)__builtin_popcount(udivslot_table[i]), i);
}

TEST_F(Samsung, LineControlAndMasks)
{
	fake_clocks["clk_uart_baud0"] = 100000000;
	probe(&s5pv210_serial_drv_data);
	regs.reg(S3C2410_ULCON) = S3C2410_LCON_IRM;
	regs.reg(S3C2410_UMCON) = S3C2410_UMCOM_RTS_TRIG | S3C2410_UMCOM_RTS_LOW;
	struct ktermios t = termios_with(B115200 | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | CREAD, INPCK);
	s3c24xx_serial_set_termios(port, &t, nullptr);
	/* The infrared bit stays; 7 bits, two stops, odd parity. */
	EXPECT_EQ(regs.reg(S3C2410_ULCON), S3C2410_LCON_IRM | S3C2410_LCON_CS7 | S3C2410_LCON_STOPB | S3C2410_LCON_PODD);
	/* Automatic flow control, the trigger bits cleared. */
	EXPECT_EQ(regs.reg(S3C2410_UMCON), S3C2410_UMCOM_AFC | S3C2410_UMCOM_RTS_LOW);
	EXPECT_EQ(port->read_status_mask, S3C2410_UERSTAT_OVERRUN | S3C2410_UERSTAT_FRAME | S3C2410_UERSTAT_PARITY);
	EXPECT_EQ(port->ignore_status_mask, 0u);

	t = termios_with(B115200 | CS8 | PARENB, IGNPAR | IGNBRK);
	s3c24xx_serial_set_termios(port, &t, nullptr);
	EXPECT_EQ(regs.reg(S3C2410_ULCON), S3C2410_LCON_IRM | S3C2410_LCON_CS8 | S3C2410_LCON_PEVEN);
	EXPECT_FALSE(regs.reg(S3C2410_UMCON) & S3C2410_UMCOM_AFC);
	EXPECT_EQ(port->ignore_status_mask, S3C2410_UERSTAT_OVERRUN | S3C2410_UERSTAT_FRAME | RXSTAT_DUMMY_READ);

	/* 38400 with the custom-speed flag takes the custom divisor. */
	port->flags |= UPF_SPD_CUST;
	port->custom_divisor = 99;
	t = termios_with(B38400 | CS8 | CREAD);
	s3c24xx_serial_set_termios(port, &t, nullptr);
	EXPECT_EQ(regs.reg(S3C2410_UBRDIV), 99u);
}

TEST_F(Samsung, TransmitAndReceiveOnTheS3c64xxInterrupt)
{
	fake_clocks["clk_uart_baud0"] = 100000000;
	/* Port 2: a 16-byte FIFO. */
	probe(&s5pv210_serial_drv_data, 2);
	struct ktermios t = termios_with(B115200 | CS8 | CREAD, INPCK);
	s3c24xx_serial_set_termios(port, &t, nullptr);
	ourport->rx_enabled = 1;
	wr_regl(port, S3C64XX_UINTM, S3C64XX_UINTM_ALL & ~S3C64XX_UINTM_RXD);

	/* The FIFO's worth at once, the rest when the interrupt asks. */
	std::string text = "exynos: hello, world\n";
	ps.queue(text);
	s3c24xx_serial_start_tx(port);
	EXPECT_EQ(regs.tx, text.substr(0, 16));
	EXPECT_FALSE(regs.reg(S3C64XX_UINTM) & S3C64XX_UINTM_TXD);
	s3c64xx_serial_handle_irq(52, ourport);
	EXPECT_EQ(regs.tx, text);
	EXPECT_EQ(port->icount.tx, text.size());
	/* Nothing left: the transmit interrupt is masked again. */
	EXPECT_TRUE(regs.reg(S3C64XX_UINTM) & S3C64XX_UINTM_TXD);
	EXPECT_EQ(s3c24xx_serial_tx_empty(port), 1u);

	regs.rxq = { { 'h', 0 }, { 'i', S3C2410_UERSTAT_PARITY }, { '!', S3C2410_UERSTAT_OVERRUN },
		     { 0, S3C2410_UERSTAT_BREAK } };
	EXPECT_EQ(s3c64xx_serial_handle_irq(52, ourport), IRQ_HANDLED);
	ps.collect();
	/* The overrun's own marker follows its character; a break is not in
	 * the read mask and arrives as a plain NUL. */
	EXPECT_EQ(ps.received, std::string("hi!\0\0", 5));
	EXPECT_EQ(ps.flags, "npnon");
	EXPECT_EQ(port->icount.rx, 4u);
	EXPECT_EQ(port->icount.overrun, 1u);
	EXPECT_EQ(port->icount.brk, 1u);

	/* The receiver off: characters are counted and dropped. */
	t = termios_with(B115200 | CS8);
	s3c24xx_serial_set_termios(port, &t, nullptr);
	regs.rxq = { { 'x', 0 } };
	s3c64xx_serial_handle_irq(52, ourport);
	ps.collect();
	EXPECT_EQ(ps.received.size(), 5u);
	EXPECT_EQ(port->icount.rx, 5u);
}

TEST_F(Samsung, AppleInterruptBits)
{
	fake_clocks["clk_uart_baud0"] = 24000000;
	probe(&s5l_serial_drv_data);
	EXPECT_EQ(port->ops, &apple_s5l_serial_ops);
	struct ktermios t = termios_with(B115200 | CS8 | CREAD);
	s3c24xx_serial_set_termios(port, &t, nullptr);
	ourport->rx_enabled = 1;
	/* More than the 16-byte FIFO takes at once. */
	std::string text = "apple s5l uart, twenty-six";
	ps.queue(text);
	s3c24xx_serial_start_tx(port);
	EXPECT_TRUE(regs.reg(S3C2410_UCON) & APPLE_S5L_UCON_TXTHRESH_ENA);
	EXPECT_EQ(regs.tx, text.substr(0, 16));
	/* With the ring empty, the transmit threshold enable goes. */
	regs.apple_pending = APPLE_S5L_UTRSTAT_TXTHRESH;
	apple_serial_handle_irq(52, ourport);
	EXPECT_EQ(regs.tx, text);
	EXPECT_FALSE(regs.reg(S3C2410_UCON) & APPLE_S5L_UCON_TXTHRESH_ENA);
	EXPECT_EQ(regs.apple_pending, 0u);

	regs.rxq = { { 'o', 0 }, { 'k', 0 } };
	regs.apple_pending = APPLE_S5L_UTRSTAT_RXTO;
	EXPECT_EQ(apple_serial_handle_irq(52, ourport), IRQ_HANDLED);
	ps.collect();
	EXPECT_EQ(ps.received, "ok");
	EXPECT_EQ(regs.apple_pending, 0u);
	EXPECT_EQ(apple_serial_handle_irq(52, ourport), IRQ_UNHANDLED);
}

TEST_F(Samsung, ConsoleAndEarlyConsole)
{
	s3c24xx_serial_console.index = 1;
	s3c24xx_serial_console_write(&s3c24xx_serial_console, "lost", 4);
	EXPECT_EQ(regs.tx, "");
	EXPECT_EQ(s3c24xx_serial_console_setup(&s3c24xx_serial_console, nullptr), -ENODEV);

	probe(&s3c2440_serial_drv_data, 1);
	s3c24xx_serial_console_write(&s3c24xx_serial_console, "sac\n1", 5);
	EXPECT_EQ(regs.tx, "sac\r\n1");
	s3c24xx_serial_console.index = -1;

	/* The table's Samsung entries, each with its compatible string. */
	const struct earlycon_id *entries[] = { &__earlycon_s5l,     &__earlycon_exynos4210, &__earlycon_s5pv210,
						&__earlycon_s3c6400, &__earlycon_s3c2440,    &__earlycon_s3c2412,
						&__earlycon_s3c2410 };
	const char *names[][2] = { { "s5l", "apple,s5l-uart" },
				   { "exynos4210", "samsung,exynos4210-uart" },
				   { "s5pv210", "samsung,s5pv210-uart" },
				   { "s3c6400", "samsung,s3c6400-uart" },
				   { "s3c2440", "samsung,s3c2440-uart" },
				   { "s3c2412", "samsung,s3c2412-uart" },
				   { "s3c2410", "samsung,s3c2410-uart" } };
	for (size_t i = 0; i < 7; i++) {
		EXPECT_STREQ(entries[i]->name, names[i][0]);
		EXPECT_STREQ(entries[i]->compatible, names[i][1]);
	}

	/* The early write waits on its part's FIFO-full bit. */
	struct console con = {};
	struct earlycon_device edev = {};
	edev.con = &con;
	con.data = &edev;
	EXPECT_EQ(__earlycon_s3c2410.setup(&edev, ""), -ENODEV);
	edev.port.membase = regs.membase();
	ASSERT_EQ(__earlycon_s5pv210.setup(&edev, ""), 0);
	EXPECT_EQ(((const samsung_early_console_data *)edev.port.private_data)->txfull_mask, 1U << 24);
	regs.tx.clear();
	regs.reg(S3C2410_UFCON) = S3C2410_UFCON_FIFOMODE;
	con.write(&con, "early\n", 6);
	EXPECT_EQ(regs.tx, "early\r\n");
	ASSERT_EQ(__earlycon_s5l.setup(&edev, ""), 0);
	EXPECT_EQ(edev.port.iotype, UPIO_MEM32);
}

} // namespace
