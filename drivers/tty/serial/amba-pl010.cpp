/* Arm PL010 UART, the PL011's predecessor: "ttyAM%d" through the serial
 * core with interrupt-driven receive and transmit, and a polled console.
 * The divisor is a 12-bit integer split over two registers, the line
 * control has the PL011's layout, and modem-control outputs are a board's
 * business (its set_mctrl hook). */
#include <vemar/serial_core.h>
#include <vemar/tty.h>
#include <vemar/tty_flip.h>
#include <vemar/console.h>
#include <vemar/amba/bus.h>
#include <vemar/amba/serial.h>
#include <vemar/clk.h>
#include <vemar/device.h>
#include <vemar/interrupt.h>
#include <vemar/ioport.h>
#include <vemar/init.h>
#include <vemar/io.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/panic.h>

namespace {

/* Registers. */
constexpr unsigned UART01x_DR = 0x00;
constexpr unsigned UART01x_RSR = 0x04; /* receive status; a write clears the errors */
constexpr unsigned UART010_LCRH = 0x08;
constexpr unsigned UART010_LCRM = 0x0c; /* divisor bits 11-8 */
constexpr unsigned UART010_LCRL = 0x10; /* divisor bits 7-0 */
constexpr unsigned UART010_CR = 0x14;
constexpr unsigned UART01x_FR = 0x18;
constexpr unsigned UART010_IIR = 0x1c; /* reads: pending interrupts */
constexpr unsigned UART010_ICR = 0x1c; /* writes: clear the modem interrupt */

/* RSR. */
constexpr unsigned int UART01x_RSR_FE = 0x01;
constexpr unsigned int UART01x_RSR_PE = 0x02;
constexpr unsigned int UART01x_RSR_BE = 0x04;
constexpr unsigned int UART01x_RSR_OE = 0x08;
constexpr unsigned int UART01x_RSR_ANY = 0x0f;
/* A status bit no register has: set for every character so that "ignore
 * all input" can live in the ignore mask. */
constexpr unsigned int UART_DUMMY_RSR_RX = 256;

/* FR. */
constexpr unsigned int UART01x_FR_CTS = 0x01;
constexpr unsigned int UART01x_FR_DSR = 0x02;
constexpr unsigned int UART01x_FR_DCD = 0x04;
constexpr unsigned int UART01x_FR_BUSY = 0x08;
constexpr unsigned int UART01x_FR_RXFE = 0x10;
constexpr unsigned int UART01x_FR_TXFF = 0x20;
constexpr unsigned int UART01x_FR_MODEM_ANY = UART01x_FR_DCD | UART01x_FR_DSR | UART01x_FR_CTS;

/* CR. */
constexpr unsigned int UART01x_CR_UARTEN = 0x01;
constexpr unsigned int UART010_CR_MSIE = 0x08;
constexpr unsigned int UART010_CR_RIE = 0x10;
constexpr unsigned int UART010_CR_TIE = 0x20;
constexpr unsigned int UART010_CR_RTIE = 0x40;

/* LCRH (the PL011's layout). */
constexpr unsigned int UART01x_LCRH_BRK = 0x01;
constexpr unsigned int UART01x_LCRH_PEN = 0x02;
constexpr unsigned int UART01x_LCRH_EPS = 0x04;
constexpr unsigned int UART01x_LCRH_STP2 = 0x08;
constexpr unsigned int UART01x_LCRH_FEN = 0x10;
constexpr unsigned int UART01x_LCRH_WLEN_5 = 0x00;
constexpr unsigned int UART01x_LCRH_WLEN_6 = 0x20;
constexpr unsigned int UART01x_LCRH_WLEN_7 = 0x40;
constexpr unsigned int UART01x_LCRH_WLEN_8 = 0x60;

/* IIR. */
constexpr unsigned int UART010_IIR_MIS = 0x01;
constexpr unsigned int UART010_IIR_RIS = 0x02;
constexpr unsigned int UART010_IIR_TIS = 0x04;
constexpr unsigned int UART010_IIR_RTIS = 0x08;

constexpr unsigned int AMBA_ISR_PASS_LIMIT = 256;
constexpr int UART_NR = 8;
constexpr unsigned int PORT_AMBA_PL010 = PORT_AMBA;
constexpr unsigned long UART_PORT_SIZE = 64;

struct uart_amba_port {
	struct uart_port port;
	struct clk *clk;
	struct amba_device *dev;
	const struct amba_pl010_data *data;
	unsigned int old_status;
	struct resource region;
};

struct uart_amba_port *amba_ports[UART_NR];

inline struct uart_amba_port *to_uap(struct uart_port *port)
{
	return container_of(port, struct uart_amba_port, port);
}

inline unsigned int rd(struct uart_port *port, unsigned int reg)
{
	return readb(port->membase + reg);
}

inline void wr(struct uart_port *port, unsigned int reg, unsigned int val)
{
	writel(val, port->membase + reg);
}

/* ---- receive and transmit -------------------------------------------- */

void pl010_rx_chars(struct uart_port *port)
{
	unsigned int status = rd(port, UART01x_FR);
	for (unsigned int max_count = 256; !(status & UART01x_FR_RXFE) && max_count; max_count--) {
		unsigned int ch = rd(port, UART01x_DR);
		unsigned int flag = TTY_NORMAL;
		port->icount.rx++;
		/* The errors of this character, then the dummy bit. */
		unsigned int rsr = rd(port, UART01x_RSR) | UART_DUMMY_RSR_RX;
		if (rsr & UART01x_RSR_ANY) {
			wr(port, UART01x_RSR, 0);
			bool skip = false;
			if (rsr & UART01x_RSR_BE) {
				rsr &= ~(UART01x_RSR_FE | UART01x_RSR_PE);
				port->icount.brk++;
				if (uart_handle_break(port))
					skip = true;
			} else if (rsr & UART01x_RSR_PE) {
				port->icount.parity++;
			} else if (rsr & UART01x_RSR_FE) {
				port->icount.frame++;
			}
			if (rsr & UART01x_RSR_OE)
				port->icount.overrun++;
			rsr &= port->read_status_mask;
			if (rsr & UART01x_RSR_BE)
				flag = TTY_BREAK;
			else if (rsr & UART01x_RSR_PE)
				flag = TTY_PARITY;
			else if (rsr & UART01x_RSR_FE)
				flag = TTY_FRAME;
			if (skip) {
				status = rd(port, UART01x_FR);
				continue;
			}
		}
		if (!uart_handle_sysrq_char(port, ch))
			uart_insert_char(port, rsr, UART01x_RSR_OE, ch, flag);
		status = rd(port, UART01x_FR);
	}
	spin_unlock(&port->lock);
	tty_flip_buffer_push(&port->state->port);
	spin_lock(&port->lock);
}

void pl010_stop_tx(struct uart_port *port)
{
	wr(port, UART010_CR, rd(port, UART010_CR) & ~UART010_CR_TIE);
}

void pl010_tx_chars(struct uart_port *port)
{
	struct circ_buf *xmit = &port->state->xmit;
	if (port->x_char) {
		wr(port, UART01x_DR, port->x_char);
		port->icount.tx++;
		port->x_char = 0;
		return;
	}
	if (uart_circ_empty(xmit) || uart_tx_stopped(port)) {
		pl010_stop_tx(port);
		return;
	}
	/* Half the FIFO: the transmit interrupt comes at half empty. */
	int count = (int)(port->fifosize >> 1);
	do {
		wr(port, UART01x_DR, (unsigned char)xmit->buf[xmit->tail]);
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		port->icount.tx++;
		if (uart_circ_empty(xmit))
			break;
	} while (--count > 0);
	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(port);
	if (uart_circ_empty(xmit))
		pl010_stop_tx(port);
}

void pl010_modem_status(struct uart_amba_port *uap)
{
	struct uart_port *port = &uap->port;
	wr(port, UART010_ICR, 0);
	unsigned int status = rd(port, UART01x_FR) & UART01x_FR_MODEM_ANY;
	unsigned int delta = status ^ uap->old_status;
	uap->old_status = status;
	if (!delta)
		return;
	if (delta & UART01x_FR_DCD)
		uart_handle_dcd_change(port, status & UART01x_FR_DCD);
	if (delta & UART01x_FR_DSR)
		port->icount.dsr++;
	if (delta & UART01x_FR_CTS)
		uart_handle_cts_change(port, status & UART01x_FR_CTS);
	wake_up_interruptible(&port->state->port.delta_msr_wait);
}

irqreturn_t pl010_int(int, void *dev_id)
{
	struct uart_amba_port *uap = (struct uart_amba_port *)dev_id;
	struct uart_port *port = &uap->port;
	unsigned int pass_counter = AMBA_ISR_PASS_LIMIT;
	int handled = 0;

	spin_lock(&port->lock);
	unsigned int status = rd(port, UART010_IIR);
	if (status) {
		do {
			if (status & (UART010_IIR_RTIS | UART010_IIR_RIS))
				pl010_rx_chars(port);
			if (status & UART010_IIR_MIS)
				pl010_modem_status(uap);
			if (status & UART010_IIR_TIS)
				pl010_tx_chars(port);
			if (pass_counter-- == 0)
				break;
			status = rd(port, UART010_IIR);
		} while (status & (UART010_IIR_RTIS | UART010_IIR_RIS | UART010_IIR_TIS));
		handled = 1;
	}
	spin_unlock(&port->lock);
	return handled ? IRQ_HANDLED : IRQ_UNHANDLED;
}

/* ---- hardware operations --------------------------------------------- */

unsigned int pl010_tx_empty(struct uart_port *port)
{
	return rd(port, UART01x_FR) & UART01x_FR_BUSY ? 0 : 1;
}

unsigned int pl010_get_mctrl(struct uart_port *port)
{
	unsigned int result = 0;
	unsigned int status = rd(port, UART01x_FR);
	if (status & UART01x_FR_DCD)
		result |= TIOCM_CAR;
	if (status & UART01x_FR_DSR)
		result |= TIOCM_DSR;
	if (status & UART01x_FR_CTS)
		result |= TIOCM_CTS;
	return result;
}

void pl010_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	struct uart_amba_port *uap = to_uap(port);
	if (uap->data && uap->data->set_mctrl)
		uap->data->set_mctrl(uap->dev, port->membase, mctrl);
}

void pl010_start_tx(struct uart_port *port)
{
	wr(port, UART010_CR, rd(port, UART010_CR) | UART010_CR_TIE);
}

void pl010_stop_rx(struct uart_port *port)
{
	wr(port, UART010_CR, rd(port, UART010_CR) & ~(UART010_CR_RIE | UART010_CR_RTIE));
}

void pl010_enable_ms(struct uart_port *port)
{
	wr(port, UART010_CR, rd(port, UART010_CR) | UART010_CR_MSIE);
}

void pl010_break_ctl(struct uart_port *port, int break_state)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	unsigned int lcr_h = rd(port, UART010_LCRH);
	if (break_state == -1)
		lcr_h |= UART01x_LCRH_BRK;
	else
		lcr_h &= ~UART01x_LCRH_BRK;
	wr(port, UART010_LCRH, lcr_h);
	spin_unlock_irqrestore(&port->lock, flags);
}

int pl010_startup(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	int retval = clk_prepare_enable(uap->clk);
	if (retval)
		return retval;
	port->uartclk = (unsigned int)clk_get_rate(uap->clk);
	retval = request_irq(port->irq, pl010_int, 0, "uart-pl010", uap);
	if (retval) {
		clk_disable_unprepare(uap->clk);
		return retval;
	}
	uap->old_status = rd(port, UART01x_FR) & UART01x_FR_MODEM_ANY;
	/* Receive and receive-timeout interrupts; transmit ones come with
	 * data to send. */
	wr(port, UART010_CR, UART01x_CR_UARTEN | UART010_CR_RIE | UART010_CR_RTIE);
	return 0;
}

void pl010_shutdown(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	free_irq(port->irq, uap);
	wr(port, UART010_CR, 0);
	wr(port, UART010_LCRH, rd(port, UART010_LCRH) & ~(UART01x_LCRH_BRK | UART01x_LCRH_FEN));
	clk_disable_unprepare(uap->clk);
}

void pl010_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	unsigned int lcr_h, old_cr;
	unsigned long flags;

	unsigned int baud = uart_get_baud_rate(port, termios, old, 0, port->uartclk / 16);
	unsigned int quot = uart_get_divisor(port, baud);

	switch (termios->c_cflag & CSIZE) {
	case CS5:
		lcr_h = UART01x_LCRH_WLEN_5;
		break;
	case CS6:
		lcr_h = UART01x_LCRH_WLEN_6;
		break;
	case CS7:
		lcr_h = UART01x_LCRH_WLEN_7;
		break;
	default:
		lcr_h = UART01x_LCRH_WLEN_8;
		break;
	}
	if (termios->c_cflag & CSTOPB)
		lcr_h |= UART01x_LCRH_STP2;
	if (termios->c_cflag & PARENB) {
		lcr_h |= UART01x_LCRH_PEN;
		if (!(termios->c_cflag & PARODD))
			lcr_h |= UART01x_LCRH_EPS;
	}
	if (port->fifosize > 1)
		lcr_h |= UART01x_LCRH_FEN;

	spin_lock_irqsave(&port->lock, flags);
	uart_update_timeout(port, termios->c_cflag, baud);

	/* The dummy bit survives the masking, so the ignore mask can drop
	 * every character when the receiver is off. */
	port->read_status_mask = UART01x_RSR_OE | UART_DUMMY_RSR_RX;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART01x_RSR_FE | UART01x_RSR_PE;
	if (termios->c_iflag & (IGNBRK | BRKINT | PARMRK))
		port->read_status_mask |= UART01x_RSR_BE;
	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART01x_RSR_FE | UART01x_RSR_PE;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART01x_RSR_BE;
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART01x_RSR_OE;
	}
	if ((termios->c_cflag & CREAD) == 0)
		port->ignore_status_mask |= UART_DUMMY_RSR_RX;

	old_cr = rd(port, UART010_CR) & ~UART010_CR_MSIE;
	if ((port->flags & UPF_HARDPPS_CD) || (termios->c_cflag & CRTSCTS) || !(termios->c_cflag & CLOCAL))
		old_cr |= UART010_CR_MSIE;

	/* The register holds the divisor less one, in 12 bits. */
	quot -= 1;
	wr(port, UART010_LCRM, (quot >> 8) & 0x0f);
	wr(port, UART010_LCRL, quot & 0xff);
	/* The line control last: it latches the divisor. */
	wr(port, UART010_LCRH, lcr_h);
	wr(port, UART010_CR, old_cr);
	spin_unlock_irqrestore(&port->lock, flags);
}

/* The pulse-per-second discipline times the carrier line: it needs the
 * modem interrupts whatever the line settings say. */
constexpr int N_PPS = 18;

void pl010_set_ldisc(struct uart_port *port, struct ktermios *termios)
{
	spin_lock_irq(&port->lock);
	if (termios->c_line == N_PPS) {
		port->flags |= UPF_HARDPPS_CD;
		pl010_enable_ms(port);
	} else {
		port->flags &= ~UPF_HARDPPS_CD;
		if (!(termios->c_cflag & CRTSCTS) && (termios->c_cflag & CLOCAL))
			wr(port, UART010_CR, rd(port, UART010_CR) & ~UART010_CR_MSIE);
	}
	spin_unlock_irq(&port->lock);
}

const char *pl010_type(struct uart_port *port)
{
	return port->type == PORT_AMBA_PL010 ? "AMBA" : nullptr;
}

/* The register window claimed in the physical address space. */
void pl010_release_port(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	if (uap->region.parent)
		release_resource(&uap->region);
}

int pl010_request_port(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	if (uap->region.parent)
		return 0;
	uap->region.name = "uart-pl010";
	uap->region.start = port->mapbase;
	uap->region.end = port->mapbase + UART_PORT_SIZE - 1;
	uap->region.flags = IORESOURCE_MEM | IORESOURCE_BUSY;
	return request_resource(&iomem_resource, &uap->region) ? -EBUSY : 0;
}

void pl010_config_port(struct uart_port *port, int flags)
{
	if (flags & UART_CONFIG_TYPE) {
		port->type = PORT_AMBA_PL010;
		pl010_request_port(port);
	}
}

int pl010_verify_port(struct uart_port *port, struct serial_struct *ser)
{
	int ret = 0;
	if (ser->type != PORT_UNKNOWN && ser->type != (int)PORT_AMBA_PL010)
		ret = -EINVAL;
	if (ser->irq < 0 || ser->irq >= 1020)
		ret = -EINVAL;
	if (ser->baud_base < 9600)
		ret = -EINVAL;
	(void)port;
	return ret;
}

const struct uart_hw_ops amba_pl010_pops = {
	.xmit_done = pl010_tx_empty,
	.set_mctrl = pl010_set_mctrl,
	.get_mctrl = pl010_get_mctrl,
	.stop_tx = pl010_stop_tx,
	.start_tx = pl010_start_tx,
	.halt_receive = pl010_stop_rx,
	.enable_ms = pl010_enable_ms,
	.set_break = pl010_break_ctl,
	.startup = pl010_startup,
	.shutdown = pl010_shutdown,
	.set_termios = pl010_set_termios,
	.set_ldisc = pl010_set_ldisc,
	.type = pl010_type,
	.free_resources = pl010_release_port,
	.claim_resources = pl010_request_port,
	.autoconfig_port = pl010_config_port,
	.check_serial_info = pl010_verify_port,
};

/* ---- the console ------------------------------------------------------ */

void pl010_console_putchar(struct uart_port *port, unsigned char ch)
{
	while (rd(port, UART01x_FR) & UART01x_FR_TXFF)
		cpu_relax();
	wr(port, UART01x_DR, ch);
}

void pl010_console_write(struct console *co, const char *s, unsigned int count)
{
	struct uart_amba_port *uap = amba_ports[co->index];
	struct uart_port *port = &uap->port;
	clk_enable(uap->clk);
	/* The transmitter on, its interrupts off, while the text goes out. */
	unsigned int old_cr = rd(port, UART010_CR);
	wr(port, UART010_CR, UART01x_CR_UARTEN);
	uart_console_write(port, s, count, pl010_console_putchar);
	while (rd(port, UART01x_FR) & UART01x_FR_BUSY)
		cpu_relax();
	wr(port, UART010_CR, old_cr);
	clk_disable(uap->clk);
}

void pl010_console_get_options(struct uart_amba_port *uap, int *baud, int *parity, int *bits)
{
	struct uart_port *port = &uap->port;
	if (!(rd(port, UART010_CR) & UART01x_CR_UARTEN))
		return;
	unsigned int lcr_h = rd(port, UART010_LCRH);
	*parity = 'n';
	if (lcr_h & UART01x_LCRH_PEN)
		*parity = (lcr_h & UART01x_LCRH_EPS) ? 'e' : 'o';
	*bits = (lcr_h & 0x60) == UART01x_LCRH_WLEN_7 ? 7 : 8;
	unsigned int quot = rd(port, UART010_LCRL) | (rd(port, UART010_LCRM) & 0x0f) << 8;
	*baud = (int)(port->uartclk / (16 * (quot + 1)));
}

int pl010_console_setup(struct console *co, char *options)
{
	int baud = 38400, bits = 8, parity = 'n', flow = 'n';
	if (co->index >= UART_NR)
		co->index = 0;
	struct uart_amba_port *uap = amba_ports[co->index];
	if (!uap)
		return -ENODEV;
	int ret = clk_prepare(uap->clk);
	if (ret)
		return ret;
	uap->port.uartclk = (unsigned int)clk_get_rate(uap->clk);
	if (options)
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	else
		pl010_console_get_options(uap, &baud, &parity, &bits);
	return uart_set_options(&uap->port, co, baud, parity, bits, flow);
}

extern struct uart_driver amba_reg;

struct console amba_console = {
	.name = "ttyAM",
	.write = pl010_console_write,
	.device = uart_console_device,
	.setup = pl010_console_setup,
	.flags = CONSOLE_FLAG_REPLAY,
	.index = -1,
	.data = &amba_reg,
};

struct uart_driver amba_reg = {
	.driver_name = "ttyAM",
	.dev_name = "ttyAM",
	.major = 204,
	.minor = 16,
	.nr = UART_NR,
	.cons = &amba_console,
};

/* ---- probing ----------------------------------------------------------- */

/* The port of a device: its slot, registers, clock and board data.  The
 * port is not yet known to the serial core. */
struct uart_amba_port *pl010_setup_port(struct amba_device *dev)
{
	int i;
	for (i = 0; i < UART_NR; i++)
		if (!amba_ports[i])
			break;
	if (i == UART_NR)
		return (struct uart_amba_port *)ERR_PTR(-ENODEV);
	auto *uap = (struct uart_amba_port *)devm_kzalloc(&dev->dev, sizeof(struct uart_amba_port), GFP_KERNEL);
	if (!uap)
		return (struct uart_amba_port *)ERR_PTR(-ENOMEM);
	void *base = devm_ioremap(&dev->dev, dev->res.start, resource_size(&dev->res));
	if (!base)
		return (struct uart_amba_port *)ERR_PTR(-ENOMEM);
	uap->clk = clk_get(&dev->dev, nullptr);
	if (IS_ERR(uap->clk))
		return (struct uart_amba_port *)uap->clk;
	uap->port.dev = &dev->dev;
	uap->port.mapbase = dev->res.start;
	uap->port.membase = (unsigned char *)base;
	uap->port.iotype = UPIO_MEM;
	uap->port.irq = dev->irq[0];
	uap->port.fifosize = 16;
	uap->port.ops = &amba_pl010_pops;
	uap->port.flags = UPF_BOOT_AUTOCONF;
	uap->port.line = (unsigned int)i;
	uap->dev = dev;
	uap->data = (const struct amba_pl010_data *)dev->dev.platform_data;
	amba_ports[i] = uap;
	return uap;
}

int pl010_probe(struct amba_device *dev, const struct amba_id *)
{
	struct uart_amba_port *uap = pl010_setup_port(dev);
	if (IS_ERR(uap))
		return (int)PTR_ERR(uap);
	dev_set_drvdata(&dev->dev, uap);
	int ret = uart_add_one_port(&amba_reg, &uap->port);
	if (ret) {
		amba_ports[uap->port.line] = nullptr;
		clk_put(uap->clk);
	}
	return ret;
}

void pl010_remove(struct amba_device *dev)
{
	struct uart_amba_port *uap = (struct uart_amba_port *)dev_get_drvdata(&dev->dev);
	uart_remove_one_port(&amba_reg, &uap->port);
	amba_ports[uap->port.line] = nullptr;
	clk_put(uap->clk);
}

const struct amba_id pl010_ids[] = {
	{ 0x00041010, 0x000fffff, nullptr },
	{ 0, 0, nullptr },
};

struct amba_driver pl010_driver = {
	.drv = { .name = "uart-pl010" },
	.probe = pl010_probe,
	.remove = pl010_remove,
	.id_table = pl010_ids,
};

} // namespace

extern "C" int __init pl010_init(void)
{
	int ret = uart_register_driver(&amba_reg);
	if (ret == 0) {
		ret = amba_driver_register(&pl010_driver);
		if (ret)
			uart_unregister_driver(&amba_reg);
	}
	return ret;
}
device_initcall(pl010_init);
