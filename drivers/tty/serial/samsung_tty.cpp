/* Samsung UARTs ("ttySAC%d"): the S3C24xx parts (separate receive and
 * transmit interrupts), the S3C64xx, S5PV210 and Exynos parts (one
 * interrupt with pending and mask registers, a fractional divisor slot)
 * and Apple's S5L variant (its own interrupt enables and status bits),
 * with their polled console and early console.  Each family's data gives
 * the FIFO status layout, the selectable baud clocks and the control
 * registers' start values. */
#include <vemar/serial_core.h>
#include <vemar/tty.h>
#include <vemar/tty_flip.h>
#include <vemar/console.h>
#include <vemar/platform_device.h>
#include <vemar/of.h>
#include <vemar/of_device.h>
#include <vemar/clk.h>
#include <vemar/device.h>
#include <vemar/interrupt.h>
#include <vemar/init.h>
#include <vemar/io.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/panic.h>

namespace {

/* Registers. */
constexpr unsigned S3C2410_ULCON = 0x00;
constexpr unsigned S3C2410_UCON = 0x04;
constexpr unsigned S3C2410_UFCON = 0x08;
constexpr unsigned S3C2410_UMCON = 0x0c;
constexpr unsigned S3C2410_UTRSTAT = 0x10;
constexpr unsigned S3C2410_UERSTAT = 0x14;
constexpr unsigned S3C2410_UFSTAT = 0x18;
constexpr unsigned S3C2410_UMSTAT = 0x1c;
constexpr unsigned S3C2410_UTXH = 0x20;
constexpr unsigned S3C2410_URXH = 0x24;
constexpr unsigned S3C2410_UBRDIV = 0x28;
constexpr unsigned S3C2443_DIVSLOT = 0x2c;
constexpr unsigned S3C64XX_UINTP = 0x30;
constexpr unsigned S3C64XX_UINTM = 0x38;

/* ULCON. */
constexpr u32 S3C2410_LCON_CS5 = 0x0, S3C2410_LCON_CS6 = 0x1, S3C2410_LCON_CS7 = 0x2, S3C2410_LCON_CS8 = 0x3;
constexpr u32 S3C2410_LCON_STOPB = 0x04;
constexpr u32 S3C2410_LCON_PODD = 0x20;
constexpr u32 S3C2410_LCON_PEVEN = 0x28;
constexpr u32 S3C2410_LCON_IRM = 0x40;

/* UCON. */
constexpr u32 S3C2410_UCON_RXIRQMODE = 0x01;
constexpr u32 S3C2410_UCON_TXIRQMODE = 0x04;
constexpr u32 S3C2410_UCON_SBREAK = 0x10;
constexpr u32 S3C2410_UCON_RXFIFO_TOI = 0x80;
constexpr u32 S3C2410_UCON_RXILEVEL = 0x100;
constexpr u32 S3C2410_UCON_TXILEVEL = 0x200;
constexpr u32 S3C2410_UCON_DEFAULT = S3C2410_UCON_TXILEVEL | S3C2410_UCON_RXILEVEL | S3C2410_UCON_TXIRQMODE |
				      S3C2410_UCON_RXIRQMODE | S3C2410_UCON_RXFIFO_TOI;
/* Apple's interrupt enables live in UCON. */
constexpr u32 APPLE_S5L_UCON_RXTO_ENA = 1U << 9;
constexpr u32 APPLE_S5L_UCON_RXTHRESH_ENA = 1U << 12;
constexpr u32 APPLE_S5L_UCON_TXTHRESH_ENA = 1U << 13;
constexpr u32 APPLE_S5L_UCON_DEFAULT = S3C2410_UCON_TXIRQMODE | S3C2410_UCON_RXIRQMODE | S3C2410_UCON_RXFIFO_TOI;

/* UFCON. */
constexpr u32 S3C2410_UFCON_FIFOMODE = 0x01;
constexpr u32 S3C2410_UFCON_RESETRX = 0x02;
constexpr u32 S3C2410_UFCON_RESETTX = 0x04;
constexpr u32 S3C2410_UFCON_RESETBOTH = S3C2410_UFCON_RESETRX | S3C2410_UFCON_RESETTX;

/* UMCON. */
constexpr u32 S3C2410_UMCOM_RTS_LOW = 0x01;
constexpr u32 S3C2410_UMCOM_AFC = 0x10;
constexpr u32 S3C2410_UMCOM_RTS_TRIG = 0xe0;

/* UTRSTAT. */
constexpr u32 S3C2410_UTRSTAT_RXDR = 0x01;
constexpr u32 S3C2410_UTRSTAT_TXE = 0x04;
constexpr u32 APPLE_S5L_UTRSTAT_RXTHRESH = 1U << 4;
constexpr u32 APPLE_S5L_UTRSTAT_TXTHRESH = 1U << 5;
constexpr u32 APPLE_S5L_UTRSTAT_RXTO = 1U << 9;
constexpr u32 APPLE_S5L_UTRSTAT_ALL_FLAGS = 0x3f0;

/* UERSTAT. */
constexpr u32 S3C2410_UERSTAT_OVERRUN = 0x01;
constexpr u32 S3C2410_UERSTAT_PARITY = 0x02;
constexpr u32 S3C2410_UERSTAT_FRAME = 0x04;
constexpr u32 S3C2410_UERSTAT_BREAK = 0x08;
constexpr u32 S3C2410_UERSTAT_ANY = 0x0f;
/* A status bit no register has, carried by every character so that
 * "ignore all input" fits the ignore mask. */
constexpr u32 RXSTAT_DUMMY_READ = 0x10000000;

/* UMSTAT. */
constexpr u32 S3C2410_UMSTAT_CTS = 0x01;

/* UINTP / UINTM. */
constexpr u32 S3C64XX_UINTM_RXD = 0x01;
constexpr u32 S3C64XX_UINTM_TXD = 0x04;
constexpr u32 S3C64XX_UINTM_ALL = 0x0f;

constexpr unsigned int PORT_S3C2410 = 66;
constexpr unsigned int PORT_S3C6400 = 84;
constexpr unsigned int PORT_APPLE_S5L = 123;

constexpr int CONFIG_SERIAL_SAMSUNG_UARTS = 4;
constexpr unsigned int S3C24XX_SERIAL_MAX_BAUD = 3000000;

enum class family { s3c24xx, s3c64xx, apple_s5l };

/* What tells the families and parts apart. */
struct s3c24xx_uart_info {
	const char *name;
	family kind;
	unsigned int port_type;
	unsigned int fifosize;
	u32 rx_fifomask, rx_fifoshift, rx_fifofull;
	u32 tx_fifomask, tx_fifoshift, tx_fifofull;
	unsigned int def_clk_sel; /* the clock-source value the part starts with */
	unsigned int num_clks;	  /* selectable baud clocks "clk_uart_baud%d" */
	u32 clksel_mask, clksel_shift;
	u32 ucon_mask;
	bool has_divslot;
	bool has_fracval; /* the slot register takes the remainder itself */
};

struct s3c2410_uartcfg {
	unsigned int ucon, ufcon;
	unsigned int clk_sel; /* allowed clocks, one bit each */
};

struct s3c24xx_serial_drv_data {
	struct s3c24xx_uart_info info;
	struct s3c2410_uartcfg def_cfg;
	unsigned int fifosize[CONFIG_SERIAL_SAMSUNG_UARTS];
};

struct s3c24xx_uart_port {
	unsigned char rx_enabled, tx_enabled;
	unsigned int pm_level;
	unsigned long baudclk_rate;
	unsigned int min_dma_size;
	unsigned int rx_irq, tx_irq;
	const struct s3c24xx_uart_info *info;
	struct clk *clk;
	struct clk *baudclk;
	struct uart_port port;
	const struct s3c24xx_serial_drv_data *drv_data;
	struct s3c2410_uartcfg cfg;
};

struct s3c24xx_uart_port s3c24xx_serial_ports[CONFIG_SERIAL_SAMSUNG_UARTS];

inline struct s3c24xx_uart_port *to_ourport(struct uart_port *port)
{
	return container_of(port, struct s3c24xx_uart_port, port);
}

/* 8- or 32-bit register accesses, as the port was configured. */
inline u32 rd_reg(struct uart_port *port, unsigned int reg)
{
	return port->iotype == UPIO_MEM32 ? readl(port->membase + reg) : readb(port->membase + reg);
}
inline u32 rd_regl(struct uart_port *port, unsigned int reg)
{
	return readl(port->membase + reg);
}
inline void wr_reg(struct uart_port *port, unsigned int reg, u32 val)
{
	if (port->iotype == UPIO_MEM32)
		writel(val, port->membase + reg);
	else
		writeb((u8)val, port->membase + reg);
}
inline void wr_regl(struct uart_port *port, unsigned int reg, u32 val)
{
	writel(val, port->membase + reg);
}

inline family port_family(struct uart_port *port)
{
	return to_ourport(port)->info->kind;
}

/* ---- FIFO state ---------------------------------------------------------- */

bool fifo_enabled(struct uart_port *port)
{
	return rd_regl(port, S3C2410_UFCON) & S3C2410_UFCON_FIFOMODE;
}

unsigned int s3c24xx_serial_rx_fifocnt(struct s3c24xx_uart_port *ourport, u32 ufstat)
{
	const struct s3c24xx_uart_info *info = ourport->info;
	if (ufstat & info->rx_fifofull)
		return ourport->port.fifosize;
	return (ufstat & info->rx_fifomask) >> info->rx_fifoshift;
}

unsigned int s3c24xx_serial_tx_empty(struct uart_port *port)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	u32 ufstat = rd_regl(port, S3C2410_UFSTAT);
	if (fifo_enabled(port)) {
		if ((ufstat & ourport->info->tx_fifomask) != 0 || (ufstat & ourport->info->tx_fifofull))
			return 0;
		return 1;
	}
	return (rd_regl(port, S3C2410_UTRSTAT) & S3C2410_UTRSTAT_TXE) ? 1 : 0;
}

/* ---- interrupt enables ------------------------------------------------- */

void s3c24xx_serial_stop_tx(struct uart_port *port)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	if (!ourport->tx_enabled)
		return;
	switch (port_family(port)) {
	case family::s3c64xx:
		wr_regl(port, S3C64XX_UINTM, rd_regl(port, S3C64XX_UINTM) | S3C64XX_UINTM_TXD);
		break;
	case family::apple_s5l:
		wr_regl(port, S3C2410_UCON, rd_regl(port, S3C2410_UCON) & ~APPLE_S5L_UCON_TXTHRESH_ENA);
		break;
	case family::s3c24xx:
		disable_irq_nosync(ourport->tx_irq);
		break;
	}
	ourport->tx_enabled = 0;
}

void s3c24xx_serial_tx_chars(struct s3c24xx_uart_port *ourport);

void s3c24xx_serial_start_tx(struct uart_port *port)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	if (!ourport->tx_enabled) {
		switch (port_family(port)) {
		case family::s3c64xx:
			wr_regl(port, S3C64XX_UINTP, S3C64XX_UINTM_TXD);
			wr_regl(port, S3C64XX_UINTM, rd_regl(port, S3C64XX_UINTM) & ~S3C64XX_UINTM_TXD);
			break;
		case family::apple_s5l:
			wr_regl(port, S3C2410_UTRSTAT, APPLE_S5L_UTRSTAT_TXTHRESH);
			wr_regl(port, S3C2410_UCON, rd_regl(port, S3C2410_UCON) | APPLE_S5L_UCON_TXTHRESH_ENA);
			break;
		case family::s3c24xx:
			enable_irq(ourport->tx_irq);
			break;
		}
		ourport->tx_enabled = 1;
	}
	/* Fill the FIFO now; the interrupt asks for more. */
	s3c24xx_serial_tx_chars(ourport);
}

void s3c24xx_serial_stop_rx(struct uart_port *port)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	if (!ourport->rx_enabled)
		return;
	switch (port_family(port)) {
	case family::s3c64xx:
		wr_regl(port, S3C64XX_UINTM, rd_regl(port, S3C64XX_UINTM) | S3C64XX_UINTM_RXD);
		break;
	case family::apple_s5l:
		wr_regl(port, S3C2410_UCON,
			rd_regl(port, S3C2410_UCON) & ~(APPLE_S5L_UCON_RXTHRESH_ENA | APPLE_S5L_UCON_RXTO_ENA));
		break;
	case family::s3c24xx:
		disable_irq_nosync(ourport->rx_irq);
		break;
	}
	ourport->rx_enabled = 0;
}

/* ---- receive and transmit ---------------------------------------------- */

void s3c24xx_serial_rx_drain_fifo(struct s3c24xx_uart_port *ourport)
{
	struct uart_port *port = &ourport->port;
	for (unsigned int max_count = port->fifosize; max_count-- > 0;) {
		u32 ufstat = rd_regl(port, S3C2410_UFSTAT);
		if (fifo_enabled(port)) {
			if (s3c24xx_serial_rx_fifocnt(ourport, ufstat) == 0)
				break;
		} else if (!(rd_regl(port, S3C2410_UTRSTAT) & S3C2410_UTRSTAT_RXDR)) {
			break;
		}
		/* The character's errors are read before the character. */
		u32 uerstat = rd_regl(port, S3C2410_UERSTAT);
		unsigned int ch = rd_reg(port, S3C2410_URXH) & 0xff;
		unsigned int flag = TTY_NORMAL;
		port->icount.rx++;
		if (uerstat & S3C2410_UERSTAT_ANY) {
			if (uerstat & S3C2410_UERSTAT_BREAK) {
				port->icount.brk++;
				if (uart_handle_break(port))
					continue;
			}
			if (uerstat & S3C2410_UERSTAT_FRAME)
				port->icount.frame++;
			if (uerstat & S3C2410_UERSTAT_OVERRUN)
				port->icount.overrun++;
			uerstat &= port->read_status_mask;
			if (uerstat & S3C2410_UERSTAT_BREAK)
				flag = TTY_BREAK;
			else if (uerstat & S3C2410_UERSTAT_PARITY)
				flag = TTY_PARITY;
			else if (uerstat & S3C2410_UERSTAT_FRAME)
				flag = TTY_FRAME;
		}
		if (uart_handle_sysrq_char(port, ch))
			continue;
		uart_insert_char(port, uerstat | RXSTAT_DUMMY_READ, S3C2410_UERSTAT_OVERRUN, ch, flag);
	}
	spin_unlock(&port->lock);
	tty_flip_buffer_push(&port->state->port);
	spin_lock(&port->lock);
}

void s3c24xx_serial_tx_chars(struct s3c24xx_uart_port *ourport)
{
	struct uart_port *port = &ourport->port;
	struct circ_buf *xmit = &port->state->xmit;
	bool fifo = fifo_enabled(port);
	auto room = [&]() {
		if (fifo)
			return !(rd_regl(port, S3C2410_UFSTAT) & ourport->info->tx_fifofull);
		return (rd_regl(port, S3C2410_UTRSTAT) & S3C2410_UTRSTAT_TXE) != 0;
	};

	if (port->x_char) {
		wr_reg(port, S3C2410_UTXH, port->x_char);
		port->icount.tx++;
		port->x_char = 0;
		return;
	}
	if (uart_circ_empty(xmit) || uart_tx_stopped(port)) {
		s3c24xx_serial_stop_tx(port);
		return;
	}
	for (unsigned int count = port->fifosize; count-- > 0 && !uart_circ_empty(xmit);) {
		if (!room())
			break;
		wr_reg(port, S3C2410_UTXH, (unsigned char)xmit->buf[xmit->tail]);
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		port->icount.tx++;
	}
	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(port);
	if (uart_circ_empty(xmit))
		s3c24xx_serial_stop_tx(port);
}

irqreturn_t s3c24xx_serial_rx_irq(int, void *id)
{
	struct s3c24xx_uart_port *ourport = (struct s3c24xx_uart_port *)id;
	unsigned long flags;
	spin_lock_irqsave(&ourport->port.lock, flags);
	s3c24xx_serial_rx_drain_fifo(ourport);
	spin_unlock_irqrestore(&ourport->port.lock, flags);
	return IRQ_HANDLED;
}

irqreturn_t s3c24xx_serial_tx_irq(int, void *id)
{
	struct s3c24xx_uart_port *ourport = (struct s3c24xx_uart_port *)id;
	unsigned long flags;
	spin_lock_irqsave(&ourport->port.lock, flags);
	s3c24xx_serial_tx_chars(ourport);
	spin_unlock_irqrestore(&ourport->port.lock, flags);
	return IRQ_HANDLED;
}

/* One interrupt for both directions: the pending register says which. */
irqreturn_t s3c64xx_serial_handle_irq(int irq, void *id)
{
	struct s3c24xx_uart_port *ourport = (struct s3c24xx_uart_port *)id;
	struct uart_port *port = &ourport->port;
	u32 pend = rd_regl(port, S3C64XX_UINTP);
	irqreturn_t ret = IRQ_UNHANDLED;
	if (pend & S3C64XX_UINTM_RXD) {
		ret = s3c24xx_serial_rx_irq(irq, id);
		wr_regl(port, S3C64XX_UINTP, S3C64XX_UINTM_RXD);
	}
	if (pend & S3C64XX_UINTM_TXD) {
		ret = s3c24xx_serial_tx_irq(irq, id);
		wr_regl(port, S3C64XX_UINTP, S3C64XX_UINTM_TXD);
	}
	return ret;
}

/* Apple's part: the status register's threshold and timeout bits, written
 * back to clear them. */
irqreturn_t apple_serial_handle_irq(int irq, void *id)
{
	struct s3c24xx_uart_port *ourport = (struct s3c24xx_uart_port *)id;
	struct uart_port *port = &ourport->port;
	u32 pend = rd_regl(port, S3C2410_UTRSTAT);
	irqreturn_t ret = IRQ_UNHANDLED;
	if (pend & (APPLE_S5L_UTRSTAT_RXTHRESH | APPLE_S5L_UTRSTAT_RXTO)) {
		wr_regl(port, S3C2410_UTRSTAT, APPLE_S5L_UTRSTAT_RXTHRESH | APPLE_S5L_UTRSTAT_RXTO);
		ret = s3c24xx_serial_rx_irq(irq, id);
	}
	if (pend & APPLE_S5L_UTRSTAT_TXTHRESH) {
		wr_regl(port, S3C2410_UTRSTAT, APPLE_S5L_UTRSTAT_TXTHRESH);
		ret = s3c24xx_serial_tx_irq(irq, id);
	}
	return ret;
}

/* ---- modem lines, break ------------------------------------------------- */

unsigned int s3c24xx_serial_get_mctrl(struct uart_port *port)
{
	unsigned int umstat = rd_reg(port, S3C2410_UMSTAT);
	/* Only clear-to-send is wired; the others read as set. */
	if (umstat & S3C2410_UMSTAT_CTS)
		return TIOCM_CAR | TIOCM_DSR | TIOCM_CTS;
	return TIOCM_CAR | TIOCM_DSR;
}

void s3c24xx_serial_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	u32 umcon = rd_regl(port, S3C2410_UMCON);
	if (mctrl & TIOCM_RTS)
		umcon |= S3C2410_UMCOM_RTS_LOW;
	else
		umcon &= ~S3C2410_UMCOM_RTS_LOW;
	wr_regl(port, S3C2410_UMCON, umcon);
}

void s3c24xx_serial_break_ctl(struct uart_port *port, int break_state)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	u32 ucon = rd_regl(port, S3C2410_UCON);
	if (break_state)
		ucon |= S3C2410_UCON_SBREAK;
	else
		ucon &= ~S3C2410_UCON_SBREAK;
	wr_regl(port, S3C2410_UCON, ucon);
	spin_unlock_irqrestore(&port->lock, flags);
}

/* ---- start-up and shut-down -------------------------------------------- */

void s3c24xx_serial_shutdown(struct uart_port *port)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	switch (port_family(port)) {
	case family::s3c24xx:
		free_irq(ourport->rx_irq, ourport);
		free_irq(ourport->tx_irq, ourport);
		break;
	case family::s3c64xx:
		free_irq(port->irq, ourport);
		wr_regl(port, S3C64XX_UINTP, S3C64XX_UINTM_ALL);
		wr_regl(port, S3C64XX_UINTM, S3C64XX_UINTM_ALL);
		break;
	case family::apple_s5l:
		free_irq(port->irq, ourport);
		wr_regl(port, S3C2410_UCON,
			rd_regl(port, S3C2410_UCON) &
				~(APPLE_S5L_UCON_TXTHRESH_ENA | APPLE_S5L_UCON_RXTHRESH_ENA | APPLE_S5L_UCON_RXTO_ENA));
		wr_regl(port, S3C2410_UTRSTAT, APPLE_S5L_UTRSTAT_ALL_FLAGS);
		break;
	}
	ourport->tx_enabled = 0;
	ourport->rx_enabled = 0;
}

int s3c24xx_serial_startup(struct uart_port *port)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	ourport->rx_enabled = 1;
	int ret = request_irq(ourport->rx_irq, s3c24xx_serial_rx_irq, 0, "s3c24xx_serial", ourport);
	if (ret) {
		dev_err(port->dev, "cannot get irq %d\n", ourport->rx_irq);
		return ret;
	}
	ourport->tx_enabled = 1;
	ret = request_irq(ourport->tx_irq, s3c24xx_serial_tx_irq, 0, "s3c24xx_serial", ourport);
	if (ret) {
		dev_err(port->dev, "cannot get irq %d\n", ourport->tx_irq);
		free_irq(ourport->rx_irq, ourport);
		return ret;
	}
	return 0;
}

int s3c64xx_serial_startup(struct uart_port *port)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	/* Everything masked and clear before the handler is in place. */
	wr_regl(port, S3C64XX_UINTM, S3C64XX_UINTM_ALL);
	wr_regl(port, S3C64XX_UINTP, S3C64XX_UINTM_ALL);
	int ret = request_irq(port->irq, s3c64xx_serial_handle_irq, REQ_SHARED, "s3c64xx_serial", ourport);
	if (ret) {
		dev_err(port->dev, "cannot get irq %d\n", port->irq);
		return ret;
	}
	ourport->rx_enabled = 1;
	ourport->tx_enabled = 0;
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	wr_regl(port, S3C2410_UFCON, rd_regl(port, S3C2410_UFCON) | S3C2410_UFCON_RESETBOTH);
	wr_regl(port, S3C64XX_UINTM, rd_regl(port, S3C64XX_UINTM) & ~S3C64XX_UINTM_RXD);
	spin_unlock_irqrestore(&port->lock, flags);
	return 0;
}

int apple_s5l_serial_startup(struct uart_port *port)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	wr_regl(port, S3C2410_UTRSTAT, APPLE_S5L_UTRSTAT_ALL_FLAGS);
	int ret = request_irq(port->irq, apple_serial_handle_irq, 0, "apple_serial", ourport);
	if (ret) {
		dev_err(port->dev, "cannot get irq %d\n", port->irq);
		return ret;
	}
	ourport->rx_enabled = 1;
	ourport->tx_enabled = 0;
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	wr_regl(port, S3C2410_UCON,
		rd_regl(port, S3C2410_UCON) | APPLE_S5L_UCON_RXTHRESH_ENA | APPLE_S5L_UCON_RXTO_ENA);
	spin_unlock_irqrestore(&port->lock, flags);
	return 0;
}

/* Clock gating: the controller and baud clocks run only while the port
 * is powered. */
void s3c24xx_serial_pm(struct uart_port *port, unsigned int level, unsigned int)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	ourport->pm_level = level;
	switch (level) {
	case UART_PM_STATE_ON:
		clk_prepare_enable(ourport->clk);
		if (!IS_ERR_OR_NULL(ourport->baudclk))
			clk_prepare_enable(ourport->baudclk);
		break;
	case UART_PM_STATE_OFF:
		if (!IS_ERR_OR_NULL(ourport->baudclk))
			clk_disable_unprepare(ourport->baudclk);
		clk_disable_unprepare(ourport->clk);
		break;
	}
}

/* ---- line settings ------------------------------------------------------- */

/* UDIVSLOT patterns: a sixteenth of extra divisor for each set bit. */
constexpr u16 udivslot_table[16] = {
	0x0000, 0x0080, 0x0808, 0x0888, 0x2222, 0x4924, 0x4a52, 0x54aa,
	0x5555, 0xd555, 0xd5d5, 0xddd5, 0xdddd, 0xdfdd, 0xdfdf, 0xffdf,
};

/* The allowed baud clock whose achievable rate is closest to the
 * request: its index, the clock (taken) and the divisor less one. */
unsigned int s3c24xx_serial_getclk(struct s3c24xx_uart_port *ourport, unsigned int req_baud,
				   struct clk **best_clk, unsigned int *clk_num)
{
	const struct s3c24xx_uart_info *info = ourport->info;
	unsigned int best_quot = 0, deviation = ~0U;
	char clkname[16];

	unsigned int clk_sel = ourport->cfg.clk_sel;
	if (!(clk_sel & ((1U << info->num_clks) - 1)))
		clk_sel = 1U << info->def_clk_sel;
	*best_clk = nullptr;
	for (unsigned int cnt = 0; cnt < info->num_clks; cnt++) {
		if (!(clk_sel & (1U << cnt)))
			continue;
		snprintf(clkname, sizeof(clkname), "clk_uart_baud%u", cnt);
		struct clk *clk = clk_get(ourport->port.dev, clkname);
		if (IS_ERR_OR_NULL(clk))
			continue;
		unsigned long rate = clk_get_rate(clk);
		if (!rate) {
			clk_put(clk);
			continue;
		}
		unsigned int quot, baud;
		if (info->has_divslot) {
			unsigned long div = rate / req_baud;
			quot = (unsigned int)(div / 16);
			baud = div ? (unsigned int)(rate / div) : 0;
		} else {
			quot = (unsigned int)((rate + 8 * req_baud) / (16 * req_baud));
			baud = quot ? (unsigned int)(rate / (quot * 16)) : 0;
		}
		unsigned int calc_deviation = req_baud > baud ? req_baud - baud : baud - req_baud;
		if (quot && calc_deviation < deviation) {
			if (*best_clk)
				clk_put(*best_clk);
			*best_clk = clk;
			*clk_num = cnt;
			best_quot = quot;
			deviation = calc_deviation;
		} else {
			clk_put(clk);
		}
	}
	return best_quot ? best_quot - 1 : 0;
}

void s3c24xx_serial_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	struct clk *clk = (struct clk *)ERR_PTR(-EINVAL);
	unsigned long flags;
	unsigned int baud, quot, clk_sel = 0;
	u32 ulcon, umcon, udivslot = 0;

	/* No modem-control hang-up, no stick parity, and no carrier line. */
	termios->c_cflag &= ~(HUPCL | CMSPAR);
	termios->c_cflag |= CLOCAL;

	baud = uart_get_baud_rate(port, termios, old, 0, S3C24XX_SERIAL_MAX_BAUD);
	if (baud == 38400 && (port->flags & UPF_SPD_MASK) == UPF_SPD_CUST) {
		quot = port->custom_divisor;
	} else {
		quot = s3c24xx_serial_getclk(ourport, baud, &clk, &clk_sel);
		if (!clk)
			return;
	}

	/* A new baud clock: the old one goes. */
	if (!IS_ERR_OR_NULL(clk) && ourport->baudclk != clk) {
		clk_prepare_enable(clk);
		if (!IS_ERR_OR_NULL(ourport->baudclk)) {
			clk_disable_unprepare(ourport->baudclk);
			clk_put(ourport->baudclk);
		}
		ourport->baudclk = clk;
		ourport->baudclk_rate = clk_get_rate(clk);
	}

	if (ourport->info->has_divslot) {
		unsigned int div = baud ? (unsigned int)(ourport->baudclk_rate / baud) : 0;
		udivslot = ourport->info->has_fracval ? (div & 15) : udivslot_table[div & 15];
	}

	switch (termios->c_cflag & CSIZE) {
	case CS5:
		ulcon = S3C2410_LCON_CS5;
		break;
	case CS6:
		ulcon = S3C2410_LCON_CS6;
		break;
	case CS7:
		ulcon = S3C2410_LCON_CS7;
		break;
	default:
		ulcon = S3C2410_LCON_CS8;
		break;
	}
	/* The infrared mode is the board's. */
	ulcon |= rd_regl(port, S3C2410_ULCON) & S3C2410_LCON_IRM;
	if (termios->c_cflag & CSTOPB)
		ulcon |= S3C2410_LCON_STOPB;
	if (termios->c_cflag & PARENB)
		ulcon |= (termios->c_cflag & PARODD) ? S3C2410_LCON_PODD : S3C2410_LCON_PEVEN;

	spin_lock_irqsave(&port->lock, flags);
	wr_regl(port, S3C2410_ULCON, ulcon);
	wr_regl(port, S3C2410_UBRDIV, quot);

	umcon = rd_regl(port, S3C2410_UMCON);
	if (termios->c_cflag & CRTSCTS) {
		umcon |= S3C2410_UMCOM_AFC;
		umcon &= ~S3C2410_UMCOM_RTS_TRIG;
	} else {
		umcon &= ~S3C2410_UMCOM_AFC;
	}
	wr_regl(port, S3C2410_UMCON, umcon);

	if (ourport->info->has_divslot)
		wr_regl(port, S3C2443_DIVSLOT, udivslot);

	/* The clock source, where the part has a choice. */
	if (ourport->info->num_clks > 1 && !IS_ERR_OR_NULL(clk)) {
		u32 ucon = rd_regl(port, S3C2410_UCON);
		u32 field = (clk_sel << ourport->info->clksel_shift) & ourport->info->clksel_mask;
		if ((ucon & ourport->info->clksel_mask) != field)
			wr_regl(port, S3C2410_UCON, (ucon & ~ourport->info->clksel_mask) | field);
	}

	uart_update_timeout(port, termios->c_cflag, baud);

	port->read_status_mask = S3C2410_UERSTAT_OVERRUN;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= S3C2410_UERSTAT_FRAME | S3C2410_UERSTAT_PARITY;
	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= S3C2410_UERSTAT_OVERRUN;
	if ((termios->c_iflag & IGNBRK) && (termios->c_iflag & IGNPAR))
		port->ignore_status_mask |= S3C2410_UERSTAT_FRAME;
	if ((termios->c_cflag & CREAD) == 0)
		port->ignore_status_mask |= RXSTAT_DUMMY_READ;

	/* A running transmitter keeps going at the new rate. */
	if (ourport->tx_enabled)
		s3c24xx_serial_tx_chars(ourport);
	spin_unlock_irqrestore(&port->lock, flags);
}

const char *s3c24xx_serial_type(struct uart_port *port)
{
	switch (port->type) {
	case PORT_S3C2410:
		return "S3C2410";
	case PORT_S3C6400:
		return "S3C6400/10";
	case PORT_APPLE_S5L:
		return "APPLE S5L";
	default:
		return nullptr;
	}
}

void s3c24xx_serial_config_port(struct uart_port *port, int flags)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	if (flags & UART_CONFIG_TYPE)
		port->type = ourport->info->port_type;
}

int s3c24xx_serial_verify_port(struct uart_port *port, struct serial_struct *ser)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	if (ser->type != PORT_UNKNOWN && ser->type != (int)ourport->info->port_type)
		return -EINVAL;
	return 0;
}

void s3c24xx_serial_release_port(struct uart_port *)
{
}

int s3c24xx_serial_request_port(struct uart_port *)
{
	return 0;
}

#define SAMSUNG_OPS(startup_fn)                                  \
	{                                                        \
		.xmit_done = s3c24xx_serial_tx_empty,            \
		.set_mctrl = s3c24xx_serial_set_mctrl,           \
		.get_mctrl = s3c24xx_serial_get_mctrl,           \
		.stop_tx = s3c24xx_serial_stop_tx,               \
		.start_tx = s3c24xx_serial_start_tx,             \
		.halt_receive = s3c24xx_serial_stop_rx,          \
		.set_break = s3c24xx_serial_break_ctl,           \
		.startup = startup_fn,                           \
		.shutdown = s3c24xx_serial_shutdown,             \
		.set_termios = s3c24xx_serial_set_termios,       \
		.pm = s3c24xx_serial_pm,                         \
		.type = s3c24xx_serial_type,                     \
		.free_resources = s3c24xx_serial_release_port,   \
		.claim_resources = s3c24xx_serial_request_port,  \
		.autoconfig_port = s3c24xx_serial_config_port,   \
		.check_serial_info = s3c24xx_serial_verify_port, \
	}

const struct uart_hw_ops s3c24xx_serial_ops = SAMSUNG_OPS(s3c24xx_serial_startup);
const struct uart_hw_ops s3c64xx_serial_ops = SAMSUNG_OPS(s3c64xx_serial_startup);
const struct uart_hw_ops apple_s5l_serial_ops = SAMSUNG_OPS(apple_s5l_serial_startup);

/* ---- the parts ------------------------------------------------------------ */

const struct s3c24xx_serial_drv_data s3c2410_serial_drv_data = {
	.info = { .name = "Samsung S3C2410 UART", .kind = family::s3c24xx, .port_type = PORT_S3C2410,
		  .fifosize = 16, .rx_fifomask = 0x0f, .rx_fifoshift = 0, .rx_fifofull = 1U << 8,
		  .tx_fifomask = 0xf0, .tx_fifoshift = 4, .tx_fifofull = 1U << 9, .def_clk_sel = 0,
		  .num_clks = 2, .clksel_mask = 1U << 10, .clksel_shift = 10 },
	.def_cfg = { .ucon = S3C2410_UCON_DEFAULT, .ufcon = S3C2410_UFCON_FIFOMODE | 0x50, .clk_sel = 0x3 },
	.fifosize = { 16, 16, 16, 16 },
};

const struct s3c24xx_serial_drv_data s3c2412_serial_drv_data = {
	.info = { .name = "Samsung S3C2412 UART", .kind = family::s3c24xx, .port_type = PORT_S3C2410,
		  .fifosize = 64, .rx_fifomask = 0x3f, .rx_fifoshift = 0, .rx_fifofull = 1U << 6,
		  .tx_fifomask = 0x3f00, .tx_fifoshift = 8, .tx_fifofull = 1U << 14, .def_clk_sel = 2,
		  .num_clks = 4, .clksel_mask = 3U << 10, .clksel_shift = 10 },
	.def_cfg = { .ucon = S3C2410_UCON_DEFAULT, .ufcon = S3C2410_UFCON_FIFOMODE | 0x50, .clk_sel = 0x4 },
	.fifosize = { 64, 64, 64, 64 },
};

const struct s3c24xx_serial_drv_data s3c2440_serial_drv_data = {
	.info = { .name = "Samsung S3C2440 UART", .kind = family::s3c24xx, .port_type = PORT_S3C2410,
		  .fifosize = 64, .rx_fifomask = 0x3f, .rx_fifoshift = 0, .rx_fifofull = 1U << 6,
		  .tx_fifomask = 0x3f00, .tx_fifoshift = 8, .tx_fifofull = 1U << 14, .def_clk_sel = 2,
		  .num_clks = 4, .clksel_mask = 3U << 10, .clksel_shift = 10 },
	.def_cfg = { .ucon = S3C2410_UCON_DEFAULT, .ufcon = S3C2410_UFCON_FIFOMODE | 0x50, .clk_sel = 0x4 },
	.fifosize = { 64, 64, 64, 64 },
};

const struct s3c24xx_serial_drv_data s3c6400_serial_drv_data = {
	.info = { .name = "Samsung S3C6400 UART", .kind = family::s3c64xx, .port_type = PORT_S3C6400,
		  .fifosize = 64, .rx_fifomask = 0x3f, .rx_fifoshift = 0, .rx_fifofull = 1U << 6,
		  .tx_fifomask = 0x3f00, .tx_fifoshift = 8, .tx_fifofull = 1U << 14, .def_clk_sel = 2,
		  .num_clks = 4, .clksel_mask = 3U << 10, .clksel_shift = 10, .has_divslot = true },
	.def_cfg = { .ucon = S3C2410_UCON_DEFAULT, .ufcon = S3C2410_UFCON_FIFOMODE | 0x50, .clk_sel = 0x6 },
	.fifosize = { 64, 64, 64, 64 },
};

const struct s3c24xx_serial_drv_data s5pv210_serial_drv_data = {
	.info = { .name = "Samsung S5PV210 UART", .kind = family::s3c64xx, .port_type = PORT_S3C6400,
		  .fifosize = 0, .rx_fifomask = 0xff, .rx_fifoshift = 0, .rx_fifofull = 1U << 8,
		  .tx_fifomask = 0xff0000, .tx_fifoshift = 16, .tx_fifofull = 1U << 24, .def_clk_sel = 0,
		  .num_clks = 2, .clksel_mask = 1U << 10, .clksel_shift = 10, .has_divslot = true },
	.def_cfg = { .ucon = S3C2410_UCON_DEFAULT, .ufcon = S3C2410_UFCON_FIFOMODE | 0x110, .clk_sel = 0x3 },
	.fifosize = { 256, 64, 16, 16 },
};

const struct s3c24xx_serial_drv_data exynos4210_serial_drv_data = {
	.info = { .name = "Samsung Exynos UART", .kind = family::s3c64xx, .port_type = PORT_S3C6400,
		  .fifosize = 0, .rx_fifomask = 0xff, .rx_fifoshift = 0, .rx_fifofull = 1U << 8,
		  .tx_fifomask = 0xff0000, .tx_fifoshift = 16, .tx_fifofull = 1U << 24, .def_clk_sel = 0,
		  .num_clks = 1, .clksel_mask = 0, .clksel_shift = 0, .has_divslot = true, .has_fracval = true },
	.def_cfg = { .ucon = S3C2410_UCON_DEFAULT, .ufcon = S3C2410_UFCON_FIFOMODE | 0x110, .clk_sel = 0x1 },
	.fifosize = { 256, 64, 16, 16 },
};

const struct s3c24xx_serial_drv_data s5l_serial_drv_data = {
	.info = { .name = "Apple S5L UART", .kind = family::apple_s5l, .port_type = PORT_APPLE_S5L,
		  .fifosize = 16, .rx_fifomask = 0x0f, .rx_fifoshift = 0, .rx_fifofull = 1U << 8,
		  .tx_fifomask = 0xf0, .tx_fifoshift = 4, .tx_fifofull = 1U << 9, .def_clk_sel = 0,
		  .num_clks = 1, .clksel_mask = 0, .clksel_shift = 0 },
	.def_cfg = { .ucon = APPLE_S5L_UCON_DEFAULT, .ufcon = S3C2410_UFCON_FIFOMODE | 0x50, .clk_sel = 0x1 },
	.fifosize = { 16, 16, 16, 16 },
};

const struct of_device_id s3c24xx_uart_dt_match[] = {
	{ .compatible = "samsung,s3c2410-uart", .data = &s3c2410_serial_drv_data },
	{ .compatible = "samsung,s3c2412-uart", .data = &s3c2412_serial_drv_data },
	{ .compatible = "samsung,s3c2440-uart", .data = &s3c2440_serial_drv_data },
	{ .compatible = "samsung,s3c6400-uart", .data = &s3c6400_serial_drv_data },
	{ .compatible = "samsung,s5pv210-uart", .data = &s5pv210_serial_drv_data },
	{ .compatible = "samsung,exynos4210-uart", .data = &exynos4210_serial_drv_data },
	{ .compatible = "apple,s5l-uart", .data = &s5l_serial_drv_data },
	{},
};

/* ---- the console ---------------------------------------------------------- */

extern struct uart_driver s3c24xx_uart_drv;

void s3c24xx_serial_console_putchar(struct uart_port *port, unsigned char ch)
{
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	/* Room in the FIFO, or the holding register empty without one. */
	if (fifo_enabled(port)) {
		while (rd_regl(port, S3C2410_UFSTAT) & ourport->info->tx_fifofull)
			cpu_relax();
	} else {
		while (!(rd_regl(port, S3C2410_UTRSTAT) & S3C2410_UTRSTAT_TXE))
			cpu_relax();
	}
	wr_reg(port, S3C2410_UTXH, ch);
}

void s3c24xx_serial_console_write(struct console *co, const char *s, unsigned int count)
{
	struct uart_port *cons_uart = &s3c24xx_serial_ports[co->index].port;
	/* Nothing to write to before a port is attached. */
	if (!cons_uart->membase || !to_ourport(cons_uart)->info)
		return;
	unsigned long flags;
	int locked = 1;
	if (oops_in_progress) {
		flags = local_irq_save();
		locked = spin_trylock(&cons_uart->lock);
	} else {
		spin_lock_irqsave(&cons_uart->lock, flags);
	}
	uart_console_write(cons_uart, s, count, s3c24xx_serial_console_putchar);
	if (locked)
		spin_unlock_irqrestore(&cons_uart->lock, flags);
	else
		local_irq_restore(flags);
}

/* What the boot loader left the line at. */
void s3c24xx_serial_get_options(struct uart_port *port, int *baud, int *parity, int *bits)
{
	u32 ulcon = rd_regl(port, S3C2410_ULCON);
	u32 ucon = rd_regl(port, S3C2410_UCON);
	u32 ubrdiv = rd_regl(port, S3C2410_UBRDIV);
	if (!(ucon & 0xf))
		return; /* neither receiver nor transmitter set up */
	switch (ulcon & 0x3) {
	case S3C2410_LCON_CS5:
		*bits = 5;
		break;
	case S3C2410_LCON_CS6:
		*bits = 6;
		break;
	case S3C2410_LCON_CS7:
		*bits = 7;
		break;
	default:
		*bits = 8;
		break;
	}
	switch (ulcon & 0x38) {
	case S3C2410_LCON_PEVEN:
		*parity = 'e';
		break;
	case S3C2410_LCON_PODD:
		*parity = 'o';
		break;
	default:
		*parity = 'n';
		break;
	}
	struct s3c24xx_uart_port *ourport = to_ourport(port);
	unsigned long rate = ourport->baudclk_rate;
	if (!rate && !IS_ERR_OR_NULL(ourport->baudclk))
		rate = clk_get_rate(ourport->baudclk);
	if (rate)
		*baud = (int)(rate / (16 * (ubrdiv + 1)));
}

int s3c24xx_serial_console_setup(struct console *co, char *options)
{
	int baud = 9600, bits = 8, parity = 'n', flow = 'n';
	if (co->index < 0 || co->index >= CONFIG_SERIAL_SAMSUNG_UARTS)
		co->index = 0;
	struct uart_port *port = &s3c24xx_serial_ports[co->index].port;
	/* A port must be attached. */
	if (!port->mapbase || !port->membase)
		return -ENODEV;
	if (options)
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	else
		s3c24xx_serial_get_options(port, &baud, &parity, &bits);
	return uart_set_options(port, co, baud, parity, bits, flow);
}

struct console s3c24xx_serial_console = {
	.name = "ttySAC",
	.write = s3c24xx_serial_console_write,
	.device = uart_console_device,
	.setup = s3c24xx_serial_console_setup,
	.flags = CONSOLE_FLAG_REPLAY,
	.index = -1,
	.data = &s3c24xx_uart_drv,
};

struct uart_driver s3c24xx_uart_drv = {
	.driver_name = "s3c2410_serial",
	.dev_name = "ttySAC",
	.major = 204,
	.minor = 64,
	.nr = CONFIG_SERIAL_SAMSUNG_UARTS,
	.cons = &s3c24xx_serial_console,
};

/* ---- probing ---------------------------------------------------------------- */

/* The port of a device: its slot, part data, register access, FIFO size,
 * interrupts and controller clock.  The port is not yet known to the
 * serial core. */
struct s3c24xx_uart_port *s3c24xx_serial_setup_port(struct platform_device *pdev)
{
	struct device_node *np = pdev->dev.of_node;
	int index = np ? of_alias_get_id(np, "serial") : -1;
	if (index < 0)
		index = pdev->id < 0 ? 0 : pdev->id;
	if (index >= CONFIG_SERIAL_SAMSUNG_UARTS)
		return (struct s3c24xx_uart_port *)ERR_PTR(-ENODEV);
	struct s3c24xx_uart_port *ourport = &s3c24xx_serial_ports[index];
	if (ourport->info)
		return (struct s3c24xx_uart_port *)ERR_PTR(-EBUSY);

	const struct s3c24xx_serial_drv_data *drv_data =
		(const struct s3c24xx_serial_drv_data *)of_device_get_match_data(&pdev->dev);
	if (!drv_data)
		drv_data = (const struct s3c24xx_serial_drv_data *)(pdev->id_entry ? (void *)pdev->id_entry->driver_data
										   : nullptr);
	if (!drv_data) {
		dev_err(&pdev->dev, "could not find driver data\n");
		return (struct s3c24xx_uart_port *)ERR_PTR(-ENODEV);
	}
	struct uart_port *port = &ourport->port;

	u32 prop = 0;
	unsigned int fifosize = drv_data->info.fifosize ? drv_data->info.fifosize : drv_data->fifosize[index];
	if (np && !of_property_read_u32_index(np, "samsung,uart-fifosize", 0, &prop))
		fifosize = prop;
	unsigned char iotype = UPIO_MEM;
	if (np && !of_property_read_u32_index(np, "reg-io-width", 0, &prop)) {
		if (prop == 1) {
			iotype = UPIO_MEM;
		} else if (prop == 4) {
			iotype = UPIO_MEM32;
		} else {
			dev_warn(&pdev->dev, "unsupported reg-io-width (%d)\n", (int)prop);
			return (struct s3c24xx_uart_port *)ERR_PTR(-EINVAL);
		}
	}

	struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!res) {
		dev_err(&pdev->dev, "failed to find memory resource for uart\n");
		return (struct s3c24xx_uart_port *)ERR_PTR(-EINVAL);
	}
	void *base = devm_ioremap(&pdev->dev, res->start, resource_size(res));
	if (!base) {
		dev_err(&pdev->dev, "failed to remap controller address\n");
		return (struct s3c24xx_uart_port *)ERR_PTR(-EBUSY);
	}

	int irq = platform_get_irq(pdev, 0);
	if (irq < 0)
		return (struct s3c24xx_uart_port *)ERR_PTR(irq);

	struct clk *clk = clk_get(&pdev->dev, "uart");
	if (IS_ERR(clk)) {
		pr_err("%s: Controller clock not found\n", dev_name(&pdev->dev));
		return (struct s3c24xx_uart_port *)clk;
	}
	int ret = clk_prepare_enable(clk);
	if (ret) {
		pr_err("uart: clock failed to prepare+enable: %d\n", ret);
		clk_put(clk);
		return (struct s3c24xx_uart_port *)ERR_PTR(ret);
	}

	ourport->drv_data = drv_data;
	ourport->info = &drv_data->info;
	ourport->cfg = drv_data->def_cfg;
	ourport->clk = clk;
	ourport->baudclk = (struct clk *)ERR_PTR(-EINVAL);
	port->dev = &pdev->dev;
	port->mapbase = res->start;
	port->membase = (unsigned char *)base;
	port->iotype = iotype;
	port->fifosize = fifosize;
	port->line = (unsigned int)index;
	port->type = PORT_UNKNOWN;
	port->flags = UPF_BOOT_AUTOCONF;
	port->uartclk = 1;
	port->irq = (unsigned int)irq;
	spin_lock_init(&port->lock);
	switch (ourport->info->kind) {
	case family::s3c24xx:
		port->ops = &s3c24xx_serial_ops;
		ourport->rx_irq = (unsigned int)irq;
		/* The transmit interrupt follows the receive one. */
		irq = platform_get_irq(pdev, 1);
		ourport->tx_irq = irq > 0 ? (unsigned int)irq : ourport->rx_irq + 1;
		break;
	case family::s3c64xx:
		port->ops = &s3c64xx_serial_ops;
		break;
	case family::apple_s5l:
		port->ops = &apple_s5l_serial_ops;
		break;
	}

	/* The part's control values; FIFOs reset, then enabled. */
	wr_regl(port, S3C2410_UCON, ourport->cfg.ucon);
	wr_regl(port, S3C2410_UFCON, ourport->cfg.ufcon | S3C2410_UFCON_RESETBOTH);
	wr_regl(port, S3C2410_UFCON, ourport->cfg.ufcon);
	if (ourport->info->kind == family::s3c64xx) {
		wr_regl(port, S3C64XX_UINTM, S3C64XX_UINTM_ALL);
		wr_regl(port, S3C64XX_UINTP, S3C64XX_UINTM_ALL);
	}
	if (ourport->info->kind == family::apple_s5l)
		wr_regl(port, S3C2410_UTRSTAT, APPLE_S5L_UTRSTAT_ALL_FLAGS);
	platform_set_drvdata(pdev, ourport);
	return ourport;
}

void s3c24xx_serial_release_setup(struct s3c24xx_uart_port *ourport)
{
	if (!IS_ERR_OR_NULL(ourport->baudclk)) {
		clk_disable_unprepare(ourport->baudclk);
		clk_put(ourport->baudclk);
	}
	if (ourport->clk) {
		clk_disable_unprepare(ourport->clk);
		clk_put(ourport->clk);
	}
	*ourport = {};
}

int s3c24xx_serial_probe(struct platform_device *pdev)
{
	struct s3c24xx_uart_port *ourport = s3c24xx_serial_setup_port(pdev);
	if (IS_ERR(ourport))
		return (int)PTR_ERR(ourport);
	/* The first port registers the driver. */
	if (!s3c24xx_uart_drv.state) {
		int ret = uart_register_driver(&s3c24xx_uart_drv);
		if (ret < 0) {
			pr_err("Failed to register Samsung UART driver\n");
			s3c24xx_serial_release_setup(ourport);
			return ret;
		}
	}
	int ret = uart_add_one_port(&s3c24xx_uart_drv, &ourport->port);
	if (ret) {
		s3c24xx_serial_release_setup(ourport);
		return ret;
	}
	return 0;
}

int s3c24xx_serial_remove(struct platform_device *pdev)
{
	struct s3c24xx_uart_port *ourport = (struct s3c24xx_uart_port *)platform_get_drvdata(pdev);
	if (ourport) {
		uart_remove_one_port(&s3c24xx_uart_drv, &ourport->port);
		s3c24xx_serial_release_setup(ourport);
	}
	return 0;
}

struct platform_driver samsung_serial_driver = {
	.probe = s3c24xx_serial_probe,
	.remove = s3c24xx_serial_remove,
	.driver = {
		.name = "samsung-uart",
		.of_match_table = s3c24xx_uart_dt_match,
	},
};

/* ---- early console ------------------------------------------------------- */

struct samsung_early_console_data {
	u32 txfull_mask;
};

void samsung_early_putc(struct uart_port *port, unsigned char c)
{
	const struct samsung_early_console_data *data = (const struct samsung_early_console_data *)port->private_data;
	if (readl(port->membase + S3C2410_UFCON) & S3C2410_UFCON_FIFOMODE) {
		while (readl(port->membase + S3C2410_UFSTAT) & data->txfull_mask)
			cpu_relax();
	} else {
		while (!(readl(port->membase + S3C2410_UTRSTAT) & S3C2410_UTRSTAT_TXE))
			cpu_relax();
	}
	if (port->iotype == UPIO_MEM32)
		writel(c, port->membase + S3C2410_UTXH);
	else
		writeb(c, port->membase + S3C2410_UTXH);
}

void samsung_early_write(struct console *con, const char *s, unsigned int n)
{
	struct earlycon_device *dev = (struct earlycon_device *)con->data;
	uart_console_write(&dev->port, s, n, samsung_early_putc);
}

int samsung_early_console_setup(struct earlycon_device *device, const struct samsung_early_console_data *data)
{
	if (!device->port.membase)
		return -ENODEV;
	device->port.private_data = (void *)data;
	device->con->write = samsung_early_write;
	return 0;
}

const struct samsung_early_console_data s3c2410_early_console_data = { .txfull_mask = 1U << 9 };
const struct samsung_early_console_data s3c2440_early_console_data = { .txfull_mask = 1U << 14 };
const struct samsung_early_console_data s5pv210_early_console_data = { .txfull_mask = 1U << 24 };

int s3c2410_early_console_setup(struct earlycon_device *device, const char *)
{
	return samsung_early_console_setup(device, &s3c2410_early_console_data);
}
int s3c2440_early_console_setup(struct earlycon_device *device, const char *)
{
	return samsung_early_console_setup(device, &s3c2440_early_console_data);
}
int s5pv210_early_console_setup(struct earlycon_device *device, const char *)
{
	return samsung_early_console_setup(device, &s5pv210_early_console_data);
}
/* Apple's part has the S3C2410's FIFO status and 32-bit registers only. */
int apple_s5l_early_console_setup(struct earlycon_device *device, const char *)
{
	device->port.iotype = UPIO_MEM32;
	return samsung_early_console_setup(device, &s3c2410_early_console_data);
}

} // namespace

extern "C" int __init s3c24xx_serial_console_init(void)
{
	register_console(&s3c24xx_serial_console);
	return 0;
}
console_initcall(s3c24xx_serial_console_init);

extern "C" int __init samsung_serial_init(void)
{
	return platform_driver_register(&samsung_serial_driver);
}
device_initcall(samsung_serial_init);

EARLYCON_DECLARE("s5l", "apple,s5l-uart", apple_s5l_early_console_setup, s5l);
EARLYCON_DECLARE("exynos4210", "samsung,exynos4210-uart", s5pv210_early_console_setup, exynos4210);
EARLYCON_DECLARE("s5pv210", "samsung,s5pv210-uart", s5pv210_early_console_setup, s5pv210);
EARLYCON_DECLARE("s3c6400", "samsung,s3c6400-uart", s3c2440_early_console_setup, s3c6400);
EARLYCON_DECLARE("s3c2440", "samsung,s3c2440-uart", s3c2440_early_console_setup, s3c2440);
EARLYCON_DECLARE("s3c2412", "samsung,s3c2412-uart", s3c2440_early_console_setup, s3c2412);
EARLYCON_DECLARE("s3c2410", "samsung,s3c2410-uart", s3c2410_early_console_setup, s3c2410);
