/* Arm PL011 UART: the AMBA driver with interrupt-driven receive and
 * transmit through the serial core ("ttyAMA%d"), its console, and the
 * polled early-console write paths (plain, and the QDF2400 erratum 44
 * part).  Until the driver binds, console_init starts the early write path
 * on the device tree's stdout-path UART. */
#include <vemar/serial_core.h>
#include <vemar/tty.h>
#include <vemar/tty_flip.h>
#include <vemar/console.h>
#include <vemar/amba/bus.h>
#include <vemar/clk.h>
#include <vemar/device.h>
#include <vemar/interrupt.h>
#include <vemar/of.h>
#include <vemar/of_fdt.h>
#include <vemar/init.h>
#include <vemar/io.h>
#include <vemar/delay.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/panic.h>

namespace {

constexpr unsigned UART01x_DR = 0x00;
constexpr unsigned UART01x_FR = 0x18;
constexpr u32 UART01x_FR_BUSY = 0x008;
constexpr u32 UART01x_FR_TXFF = 0x020;
constexpr u32 UART011_FR_TXFE = 0x080;

/* ---- early console ---------------------------------------------------- */

void pl011_putc(struct uart_port *port, unsigned char c)
{
	while (readl(port->membase + UART01x_FR) & UART01x_FR_TXFF)
		cpu_relax();
	if (port->iotype == UPIO_MEM32)
		writel(c, port->membase + UART01x_DR);
	else
		writeb(c, port->membase + UART01x_DR);
}

void pl011_early_write(struct console *con, const char *s, unsigned n)
{
	struct earlycon_device *dev = (struct earlycon_device *)con->data;
	uart_console_write(&dev->port, s, n, pl011_putc);
	while (readl(dev->port.membase + UART01x_FR) & UART01x_FR_BUSY)
		cpu_relax();
}

/* The QDF2400 erratum 44 part: 32-bit accesses only, and its busy flag is
 * unreliable, so wait for the transmit FIFO to drain instead. */
void qdf2400_e44_putc(struct uart_port *port, unsigned char c)
{
	while (readl(port->membase + UART01x_FR) & UART01x_FR_TXFF)
		cpu_relax();
	writel(c, port->membase + UART01x_DR);
	while (!(readl(port->membase + UART01x_FR) & UART011_FR_TXFE))
		cpu_relax();
}

void qdf2400_e44_early_write(struct console *con, const char *s, unsigned n)
{
	struct earlycon_device *dev = (struct earlycon_device *)con->data;
	uart_console_write(&dev->port, s, n, qdf2400_e44_putc);
}

int qdf2400_e44_early_console_setup(struct earlycon_device *device, const char *)
{
	if (!device->port.membase)
		return -ENODEV;
	device->con->write = qdf2400_e44_early_write;
	return 0;
}

int pl011_early_console_setup(struct earlycon_device *device, const char *)
{
	if (!device->port.membase)
		return -ENODEV;
	device->con->write = pl011_early_write;
	return 0;
}

/* ---- registers ---------------------------------------------------------- */

enum pl011_reg : unsigned {
	REG_DR,
	REG_FR,
	REG_LCRH_RX,
	REG_LCRH_TX,
	REG_IBRD,
	REG_FBRD,
	REG_CR,
	REG_IFLS,
	REG_IMSC,
	REG_RIS,
	REG_MIS,
	REG_ICR,
	REG_DMACR,
	REG_ARRAY_SIZE,
};

const u16 pl011_std_offsets[REG_ARRAY_SIZE] = {
	0x00, 0x18, 0x2c, 0x2c, 0x24, 0x28, 0x30, 0x34, 0x38, 0x3c, 0x40, 0x44, 0x48,
};

/* DR error bits. */
constexpr u32 UART011_DR_OE = 0x800;
constexpr u32 UART011_DR_BE = 0x400;
constexpr u32 UART011_DR_PE = 0x200;
constexpr u32 UART011_DR_FE = 0x100;
constexpr u32 UART_DR_ERROR = UART011_DR_OE | UART011_DR_BE | UART011_DR_PE | UART011_DR_FE;
constexpr u32 UART_DUMMY_DR_RX = 1U << 16;

/* FR. */
constexpr u32 UART01x_FR_CTS = 0x001;
constexpr u32 UART01x_FR_DSR = 0x002;
constexpr u32 UART01x_FR_DCD = 0x004;
constexpr u32 UART01x_FR_RXFE = 0x010;
constexpr u32 UART011_FR_RI = 0x100;
constexpr u32 UART01x_FR_MODEM_ANY = UART01x_FR_DCD | UART01x_FR_DSR | UART01x_FR_CTS;

/* CR. */
constexpr u32 UART01x_CR_UARTEN = 0x0001;
constexpr u32 UART011_CR_LBE = 0x0080;
constexpr u32 UART011_CR_TXE = 0x0100;
constexpr u32 UART011_CR_RXE = 0x0200;
constexpr u32 UART011_CR_DTR = 0x0400;
constexpr u32 UART011_CR_RTS = 0x0800;
constexpr u32 UART011_CR_OUT1 = 0x1000;
constexpr u32 UART011_CR_OUT2 = 0x2000;
constexpr u32 UART011_CR_RTSEN = 0x4000;
constexpr u32 UART011_CR_CTSEN = 0x8000;

/* LCRH. */
constexpr u32 UART01x_LCRH_BRK = 0x01;
constexpr u32 UART01x_LCRH_PEN = 0x02;
constexpr u32 UART01x_LCRH_EPS = 0x04;
constexpr u32 UART01x_LCRH_STP2 = 0x08;
constexpr u32 UART01x_LCRH_FEN = 0x10;
constexpr u32 UART01x_LCRH_WLEN_5 = 0x00;
constexpr u32 UART01x_LCRH_WLEN_6 = 0x20;
constexpr u32 UART01x_LCRH_WLEN_7 = 0x40;
constexpr u32 UART01x_LCRH_WLEN_8 = 0x60;
constexpr u32 UART011_LCRH_SPS = 0x80;

/* Interrupt bits. */
constexpr u32 UART011_RIMIS = 0x001;
constexpr u32 UART011_CTSMIS = 0x002;
constexpr u32 UART011_DCDMIS = 0x004;
constexpr u32 UART011_DSRMIS = 0x008;
constexpr u32 UART011_RXIS = 0x010;
constexpr u32 UART011_TXIS = 0x020;
constexpr u32 UART011_RTIS = 0x040;
constexpr u32 UART011_FEIS = 0x080;
constexpr u32 UART011_PEIS = 0x100;
constexpr u32 UART011_BEIS = 0x200;
constexpr u32 UART011_OEIS = 0x400;

constexpr unsigned AMBA_ISR_PASS_LIMIT = 256;

struct vendor_data {
	const u16 *reg_offset;
	unsigned int ifls;
	unsigned int fr_busy;
	unsigned int fr_dsr;
	unsigned int fr_cts;
	unsigned int fr_ri;
	unsigned int inv_fr;
	bool access_32b;
	bool oversampling;
	bool dma_threshold;
	bool cts_event_workaround;
	bool always_enabled;
	bool fixed_options;
	unsigned int (*get_fifosize)(struct amba_device *dev);
};

unsigned int get_fifosize_arm(struct amba_device *dev)
{
	/* Revisions from 3 on have 32-byte FIFOs. */
	return ((dev->periphid >> 20) & 0xf) < 3 ? 16 : 32;
}

const struct vendor_data vendor_arm = {
	.reg_offset = pl011_std_offsets,
	.ifls = 0x12,
	.fr_busy = UART01x_FR_BUSY,
	.fr_dsr = UART01x_FR_DSR,
	.fr_cts = UART01x_FR_CTS,
	.fr_ri = UART011_FR_RI,
	.get_fifosize = get_fifosize_arm,
};

struct uart_amba_port {
	struct uart_port port;
	const u16 *reg_offset;
	struct clk *clk;
	const struct vendor_data *vendor;
	unsigned int im;
	unsigned int old_status;
	unsigned int fifosize;
	unsigned int old_cr;
	bool rs485_tx_started;
	unsigned int rs485_tx_drain_interval;
	char type[12];
};

inline struct uart_amba_port *to_uap(struct uart_port *port)
{
	return container_of(port, struct uart_amba_port, port);
}

inline unsigned int pl011_reg_to_offset(const struct uart_amba_port *uap, enum pl011_reg reg)
{
	return uap->reg_offset[reg];
}

unsigned int pl011_read(const struct uart_amba_port *uap, enum pl011_reg reg)
{
	void *addr = uap->port.membase + pl011_reg_to_offset(uap, reg);
	return uap->port.iotype == UPIO_MEM32 ? readl(addr) : readw(addr);
}

void pl011_write(unsigned int val, const struct uart_amba_port *uap, enum pl011_reg reg)
{
	void *addr = uap->port.membase + pl011_reg_to_offset(uap, reg);
	if (uap->port.iotype == UPIO_MEM32)
		writel(val, addr);
	else
		writew((u16)val, addr);
}

constexpr int UART_NR = 14;
struct uart_amba_port *amba_ports[UART_NR];

/* ---- receive and transmit ------------------------------------------- */

unsigned int pl011_fifo_to_tty(struct uart_amba_port *uap)
{
	unsigned int ch, fifotaken;
	for (fifotaken = 0; fifotaken != 256; fifotaken++) {
		unsigned int status = pl011_read(uap, REG_FR);
		if (status & UART01x_FR_RXFE)
			break;
		ch = pl011_read(uap, REG_DR) | UART_DUMMY_DR_RX;
		unsigned int flag = TTY_NORMAL;
		uap->port.icount.rx++;
		if (ch & UART_DR_ERROR) {
			if (ch & UART011_DR_BE) {
				ch &= ~(UART011_DR_FE | UART011_DR_PE);
				uap->port.icount.brk++;
				if (uart_handle_break(&uap->port))
					continue;
			} else if (ch & UART011_DR_PE) {
				uap->port.icount.parity++;
			} else if (ch & UART011_DR_FE) {
				uap->port.icount.frame++;
			}
			if (ch & UART011_DR_OE)
				uap->port.icount.overrun++;
			ch &= uap->port.read_status_mask;
			if (ch & UART011_DR_BE)
				flag = TTY_BREAK;
			else if (ch & UART011_DR_PE)
				flag = TTY_PARITY;
			else if (ch & UART011_DR_FE)
				flag = TTY_FRAME;
		}
		if (uart_handle_sysrq_char(&uap->port, ch & 255))
			continue;
		uart_insert_char(&uap->port, ch, UART011_DR_OE, ch, flag);
	}
	return fifotaken;
}

void pl011_rx_chars(struct uart_amba_port *uap)
{
	pl011_fifo_to_tty(uap);
	spin_unlock(&uap->port.lock);
	tty_flip_buffer_push(&uap->port.state->port);
	spin_lock(&uap->port.lock);
}

bool pl011_tx_char(struct uart_amba_port *uap, unsigned char c, bool from_irq)
{
	if (!from_irq && (pl011_read(uap, REG_FR) & UART01x_FR_TXFF))
		return false;
	pl011_write(c, uap, REG_DR);
	uap->port.icount.tx++;
	return true;
}

void pl011_rs485_tx_start(struct uart_amba_port *uap)
{
	struct uart_port *port = &uap->port;
	u32 cr = pl011_read(uap, REG_CR);
	if (!(port->rs485.flags & SER_RS485_RX_DURING_TX))
		cr &= ~UART011_CR_RXE;
	cr |= UART011_CR_TXE;
	/* The RTS bit drives the line inverted. */
	if (port->rs485.flags & SER_RS485_RTS_ON_SEND)
		cr &= ~UART011_CR_RTS;
	else
		cr |= UART011_CR_RTS;
	pl011_write(cr, uap, REG_CR);
	if (port->rs485.delay_rts_before_send)
		for (u32 ms_ = port->rs485.delay_rts_before_send; ms_; ms_--) udelay(1000);
	uap->rs485_tx_started = true;
}

void pl011_rs485_tx_stop(struct uart_amba_port *uap)
{
	struct uart_port *port = &uap->port;
	unsigned int i = 0;
	while (!port->ops->xmit_done(port)) {
		udelay(uap->rs485_tx_drain_interval);
		if (++i > uap->fifosize)
			break;
	}
	if (port->rs485.delay_rts_after_send)
		for (u32 ms_ = port->rs485.delay_rts_after_send; ms_; ms_--) udelay(1000);
	u32 cr = pl011_read(uap, REG_CR);
	if (port->rs485.flags & SER_RS485_RTS_AFTER_SEND)
		cr &= ~UART011_CR_RTS;
	else
		cr |= UART011_CR_RTS;
	cr &= ~UART011_CR_TXE;
	cr |= UART011_CR_RXE;
	pl011_write(cr, uap, REG_CR);
	uap->rs485_tx_started = false;
}

void pl011_stop_tx(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	uap->im &= ~UART011_TXIS;
	pl011_write(uap->im, uap, REG_IMSC);
	if ((port->rs485.flags & SER_RS485_ENABLED) && uap->rs485_tx_started)
		pl011_rs485_tx_stop(uap);
}

/* Returns true while more characters remain to be sent. */
bool pl011_tx_chars(struct uart_amba_port *uap, bool from_irq)
{
	struct circ_buf *xmit = &uap->port.state->xmit;
	int count = (int)(uap->fifosize >> 1);

	if (uap->port.x_char) {
		if (!pl011_tx_char(uap, uap->port.x_char, from_irq))
			return true;
		uap->port.x_char = 0;
		--count;
	}
	if (uart_circ_empty(xmit) || uart_tx_stopped(&uap->port)) {
		pl011_stop_tx(&uap->port);
		return false;
	}
	if ((uap->port.rs485.flags & SER_RS485_ENABLED) && !uap->rs485_tx_started)
		pl011_rs485_tx_start(uap);

	do {
		if (from_irq && count-- == 0)
			break;
		if (!pl011_tx_char(uap, (unsigned char)xmit->buf[xmit->tail], from_irq))
			break;
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
	} while (!uart_circ_empty(xmit));

	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(&uap->port);
	if (uart_circ_empty(xmit)) {
		pl011_stop_tx(&uap->port);
		return false;
	}
	return true;
}

void pl011_modem_status(struct uart_amba_port *uap)
{
	unsigned int status = pl011_read(uap, REG_FR) & UART01x_FR_MODEM_ANY;
	unsigned int delta = status ^ uap->old_status;
	uap->old_status = status;
	if (!delta)
		return;
	if (delta & UART01x_FR_DCD)
		uart_handle_dcd_change(&uap->port, status & UART01x_FR_DCD);
	if (delta & uap->vendor->fr_dsr)
		uap->port.icount.dsr++;
	if (delta & uap->vendor->fr_cts)
		uart_handle_cts_change(&uap->port, status & uap->vendor->fr_cts);
	wake_up_interruptible(&uap->port.state->port.delta_msr_wait);
}

irqreturn_t pl011_int(int, void *dev_id)
{
	struct uart_amba_port *uap = (struct uart_amba_port *)dev_id;
	unsigned long flags;
	unsigned int status, pass_counter = AMBA_ISR_PASS_LIMIT;
	int handled = 0;

	spin_lock_irqsave(&uap->port.lock, flags);
	status = pl011_read(uap, REG_RIS) & uap->im;
	if (status) {
		do {
			pl011_write(status & ~(UART011_TXIS | UART011_RTIS | UART011_RXIS), uap, REG_ICR);
			if (status & (UART011_RTIS | UART011_RXIS))
				pl011_rx_chars(uap);
			if (status & (UART011_DSRMIS | UART011_DCDMIS | UART011_CTSMIS | UART011_RIMIS))
				pl011_modem_status(uap);
			if (status & UART011_TXIS)
				pl011_tx_chars(uap, true);
			if (pass_counter-- == 0)
				break;
			status = pl011_read(uap, REG_RIS) & uap->im;
		} while (status != 0);
		handled = 1;
	}
	spin_unlock_irqrestore(&uap->port.lock, flags);
	return handled ? IRQ_HANDLED : IRQ_UNHANDLED;
}

/* ---- hardware operations -------------------------------------------- */

unsigned int pl011_tx_empty(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned int status = pl011_read(uap, REG_FR) ^ uap->vendor->inv_fr;
	return status & (uap->vendor->fr_busy | UART01x_FR_TXFF) ? 0 : 1;
}

unsigned int pl011_get_mctrl(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned int result = 0;
	unsigned int status = pl011_read(uap, REG_FR);
	if (status & UART01x_FR_DCD)
		result |= TIOCM_CAR;
	if (status & uap->vendor->fr_dsr)
		result |= TIOCM_DSR;
	if (status & uap->vendor->fr_cts)
		result |= TIOCM_CTS;
	if (status & uap->vendor->fr_ri)
		result |= TIOCM_RNG;
	return result;
}

void pl011_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned int cr = pl011_read(uap, REG_CR);
	auto assign = [&](unsigned int tiocm, unsigned int bit) {
		if (mctrl & tiocm)
			cr |= bit;
		else
			cr &= ~bit;
	};
	assign(TIOCM_RTS, UART011_CR_RTS);
	assign(TIOCM_DTR, UART011_CR_DTR);
	assign(TIOCM_OUT1, UART011_CR_OUT1);
	assign(TIOCM_OUT2, UART011_CR_OUT2);
	assign(TIOCM_LOOP, UART011_CR_LBE);
	if (port->status & UPSTAT_AUTORTS) {
		/* We need to disable auto-RTS if we want to turn RTS off. */
		assign(TIOCM_RTS, UART011_CR_RTSEN);
	}
	pl011_write(cr, uap, REG_CR);
}

void pl011_start_tx(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	if (pl011_tx_chars(uap, false)) {
		uap->im |= UART011_TXIS;
		pl011_write(uap->im, uap, REG_IMSC);
	}
}

void pl011_throttle_rx(struct uart_port *port)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	struct uart_amba_port *uap = to_uap(port);
	uap->im &= ~(UART011_RXIS | UART011_RTIS);
	pl011_write(uap->im, uap, REG_IMSC);
	spin_unlock_irqrestore(&port->lock, flags);
}

void pl011_unthrottle_rx(struct uart_port *port)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	struct uart_amba_port *uap = to_uap(port);
	uap->im |= UART011_RXIS | UART011_RTIS;
	pl011_write(uap->im, uap, REG_IMSC);
	spin_unlock_irqrestore(&port->lock, flags);
}

void pl011_stop_rx(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	uap->im &= ~(UART011_RXIS | UART011_RTIS | UART011_FEIS | UART011_PEIS | UART011_BEIS | UART011_OEIS);
	pl011_write(uap->im, uap, REG_IMSC);
}

void pl011_enable_ms(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	uap->im |= UART011_RIMIS | UART011_CTSMIS | UART011_DCDMIS | UART011_DSRMIS;
	pl011_write(uap->im, uap, REG_IMSC);
}

void pl011_break_ctl(struct uart_port *port, int break_state)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned long flags;
	spin_lock_irqsave(&uap->port.lock, flags);
	unsigned int lcr_h = pl011_read(uap, REG_LCRH_TX);
	if (break_state == -1)
		lcr_h |= UART01x_LCRH_BRK;
	else
		lcr_h &= ~UART01x_LCRH_BRK;
	pl011_write(lcr_h, uap, REG_LCRH_TX);
	spin_unlock_irqrestore(&uap->port.lock, flags);
}

int pl011_hwinit(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	int retval = clk_prepare_enable(uap->clk);
	if (retval)
		return retval;
	uap->port.uartclk = (unsigned int)clk_get_rate(uap->clk);
	/* Clear pending error and receive interrupts. */
	pl011_write(UART011_OEIS | UART011_BEIS | UART011_PEIS | UART011_FEIS | UART011_RTIS | UART011_RXIS, uap,
		    REG_ICR);
	/* Keep the interrupt mask, but only receive for now: a console
	 * may be polled. */
	uap->im = pl011_read(uap, REG_IMSC);
	pl011_write(UART011_RTIS | UART011_RXIS, uap, REG_IMSC);
	return 0;
}

void pl011_enable_interrupts(struct uart_amba_port *uap)
{
	spin_lock_irq(&uap->port.lock);
	pl011_write(UART011_RTIS | UART011_RXIS, uap, REG_ICR);
	/* Drain whatever arrived before the interrupt was wanted. */
	for (unsigned int i = 0; i < uap->fifosize * 2; ++i) {
		if (pl011_read(uap, REG_FR) & UART01x_FR_RXFE)
			break;
		pl011_read(uap, REG_DR);
	}
	uap->im = UART011_RTIS | UART011_RXIS;
	pl011_write(uap->im, uap, REG_IMSC);
	spin_unlock_irq(&uap->port.lock);
}

int pl011_startup(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	int retval = pl011_hwinit(port);
	if (retval)
		return retval;
	pl011_write(uap->im, uap, REG_IMSC);
	retval = request_irq(uap->port.irq, pl011_int, REQ_SHARED, "uart-pl011", uap);
	if (retval) {
		clk_disable_unprepare(uap->clk);
		return retval;
	}
	pl011_write(uap->vendor->ifls, uap, REG_IFLS);

	spin_lock_irq(&uap->port.lock);
	unsigned int cr = pl011_read(uap, REG_CR);
	cr &= UART011_CR_RTS | UART011_CR_DTR;
	cr |= UART01x_CR_UARTEN | UART011_CR_RXE;
	if (!(port->rs485.flags & SER_RS485_ENABLED))
		cr |= UART011_CR_TXE;
	pl011_write(cr, uap, REG_CR);
	spin_unlock_irq(&uap->port.lock);

	uap->old_status = pl011_read(uap, REG_FR) & UART01x_FR_MODEM_ANY;
	pl011_enable_interrupts(uap);
	return 0;
}

void pl011_shutdown_channel(struct uart_amba_port *uap, enum pl011_reg lcrh)
{
	unsigned long val = pl011_read(uap, lcrh);
	val &= ~(UART01x_LCRH_BRK | UART01x_LCRH_FEN);
	pl011_write((unsigned)val, uap, lcrh);
}

void pl011_disable_interrupts(struct uart_amba_port *uap)
{
	spin_lock_irq(&uap->port.lock);
	uap->im = 0;
	pl011_write(uap->im, uap, REG_IMSC);
	pl011_write(0xffff, uap, REG_ICR);
	spin_unlock_irq(&uap->port.lock);
}

void pl011_shutdown(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	pl011_disable_interrupts(uap);
	if ((port->rs485.flags & SER_RS485_ENABLED) && uap->rs485_tx_started)
		pl011_rs485_tx_stop(uap);
	free_irq(uap->port.irq, uap);

	/* Disable the UART, keeping RTS and DTR as they are. */
	spin_lock_irq(&uap->port.lock);
	unsigned int cr = pl011_read(uap, REG_CR);
	cr &= UART011_CR_RTS | UART011_CR_DTR;
	cr |= UART01x_CR_UARTEN | UART011_CR_TXE;
	pl011_write(cr, uap, REG_CR);
	spin_unlock_irq(&uap->port.lock);

	pl011_shutdown_channel(uap, REG_LCRH_RX);
	if (pl011_reg_to_offset(uap, REG_LCRH_RX) != pl011_reg_to_offset(uap, REG_LCRH_TX))
		pl011_shutdown_channel(uap, REG_LCRH_TX);
	clk_disable_unprepare(uap->clk);
}

void pl011_setup_status_masks(struct uart_port *port, struct ktermios *termios)
{
	port->read_status_mask = UART011_DR_OE | 255 | UART_DUMMY_DR_RX;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART011_DR_FE | UART011_DR_PE;
	if (termios->c_iflag & (IGNBRK | BRKINT | PARMRK))
		port->read_status_mask |= UART011_DR_BE;
	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART011_DR_FE | UART011_DR_PE;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART011_DR_BE;
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART011_DR_OE;
	}
	/* With the receiver off, every character is ignored. */
	if ((termios->c_cflag & CREAD) == 0)
		port->ignore_status_mask |= UART_DUMMY_DR_RX;
}

void pl011_write_lcr_h(struct uart_amba_port *uap, unsigned int lcr_h)
{
	pl011_write(lcr_h, uap, REG_LCRH_RX);
	if (pl011_reg_to_offset(uap, REG_LCRH_RX) != pl011_reg_to_offset(uap, REG_LCRH_TX)) {
		/* Wait 10 PCLKs before writing the transmit half. */
		for (int i = 0; i < 10; ++i)
			pl011_write(0xff, uap, REG_MIS);
		pl011_write(lcr_h, uap, REG_LCRH_TX);
	}
}

void pl011_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	struct uart_amba_port *uap = to_uap(port);
	unsigned int lcr_h, old_cr;
	unsigned long flags;
	unsigned int baud, quot, clkdiv;

	clkdiv = uap->vendor->oversampling ? 8 : 16;
	baud = uart_get_baud_rate(port, termios, old, 0, port->uartclk / clkdiv);
	if (baud > port->uartclk / 16)
		quot = (port->uartclk * 8 + baud / 2) / baud;
	else
		quot = (port->uartclk * 4 + baud / 2) / baud;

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
		if (termios->c_cflag & CMSPAR)
			lcr_h |= UART011_LCRH_SPS;
	}
	if (uap->fifosize > 1)
		lcr_h |= UART01x_LCRH_FEN;

	unsigned int bits = tty_get_frame_size(termios->c_cflag);
	spin_lock_irqsave(&port->lock, flags);
	uart_update_timeout(port, termios->c_cflag, baud);
	uap->rs485_tx_drain_interval = baud ? (bits * 1000000 + baud - 1) / baud : 0;
	pl011_setup_status_masks(port, termios);
	if ((termios->c_cflag & CRTSCTS) || !(termios->c_cflag & CLOCAL))
		pl011_enable_ms(port);
	if (port->rs485.flags & SER_RS485_ENABLED)
		termios->c_cflag &= ~CRTSCTS;

	old_cr = pl011_read(uap, REG_CR);
	if (termios->c_cflag & CRTSCTS) {
		if (old_cr & UART011_CR_RTS)
			old_cr |= UART011_CR_RTSEN;
		old_cr |= UART011_CR_CTSEN;
		port->status |= UPSTAT_AUTOCTS | UPSTAT_AUTORTS;
	} else {
		old_cr &= ~(UART011_CR_CTSEN | UART011_CR_RTSEN);
		port->status &= ~(UPSTAT_AUTOCTS | UPSTAT_AUTORTS);
	}
	/* The divisor must be written before the line control. */
	pl011_write(quot & 0x3f, uap, REG_FBRD);
	pl011_write(quot >> 6, uap, REG_IBRD);
	pl011_write_lcr_h(uap, lcr_h);
	pl011_write(old_cr, uap, REG_CR);
	spin_unlock_irqrestore(&port->lock, flags);
}

const char *pl011_type(struct uart_port *port)
{
	struct uart_amba_port *uap = to_uap(port);
	return uap->port.type == PORT_AMBA ? uap->type : nullptr;
}

void pl011_config_port(struct uart_port *port, int flags)
{
	if (flags & UART_CONFIG_TYPE)
		port->type = PORT_AMBA;
}

int pl011_verify_port(struct uart_port *port, struct serial_struct *ser)
{
	int ret = 0;
	if (ser->type != PORT_UNKNOWN && ser->type != PORT_AMBA)
		ret = -EINVAL;
	if (ser->irq < 0 || ser->irq >= 1020)
		ret = -EINVAL;
	if (ser->baud_base < 9600)
		ret = -EINVAL;
	if (port->mapbase != (unsigned long)ser->iomem_base)
		ret = -EINVAL;
	return ret;
}

int pl011_rs485_config(struct uart_port *port, struct serial_rs485 *rs485)
{
	struct uart_amba_port *uap = to_uap(port);
	if (port->rs485.flags & SER_RS485_ENABLED)
		pl011_rs485_tx_stop(uap);
	/* Make sure low-level RTS is not in use while RS-485 runs. */
	if (rs485->flags & SER_RS485_ENABLED) {
		u32 cr = pl011_read(uap, REG_CR);
		cr &= ~UART011_CR_RTSEN;
		pl011_write(cr, uap, REG_CR);
		port->status &= ~UPSTAT_AUTORTS;
	}
	return 0;
}

const struct uart_hw_ops amba_pl011_pops = {
	.xmit_done = pl011_tx_empty,
	.set_mctrl = pl011_set_mctrl,
	.get_mctrl = pl011_get_mctrl,
	.stop_tx = pl011_stop_tx,
	.start_tx = pl011_start_tx,
	.throttle = pl011_throttle_rx,
	.unthrottle = pl011_unthrottle_rx,
	.halt_receive = pl011_stop_rx,
	.enable_ms = pl011_enable_ms,
	.set_break = pl011_break_ctl,
	.startup = pl011_startup,
	.shutdown = pl011_shutdown,
	.set_termios = pl011_set_termios,
	.type = pl011_type,
	.autoconfig_port = pl011_config_port,
	.check_serial_info = pl011_verify_port,
};

/* ---- the console ----------------------------------------------------- */

void pl011_console_putchar(struct uart_port *port, unsigned char ch)
{
	struct uart_amba_port *uap = to_uap(port);
	while (pl011_read(uap, REG_FR) & UART01x_FR_TXFF)
		cpu_relax();
	pl011_write(ch, uap, REG_DR);
}

void pl011_console_write(struct console *co, const char *s, unsigned int count)
{
	struct uart_amba_port *uap = amba_ports[co->index];
	unsigned int old_cr = 0, new_cr;
	unsigned long flags;
	int locked = 1;

	clk_enable(uap->clk);
	flags = local_irq_save();
	if (oops_in_progress)
		locked = spin_trylock(&uap->port.lock);
	else
		spin_lock(&uap->port.lock);

	if (!uap->vendor->always_enabled) {
		old_cr = pl011_read(uap, REG_CR);
		new_cr = old_cr & ~UART011_CR_CTSEN;
		new_cr |= UART01x_CR_UARTEN | UART011_CR_TXE;
		pl011_write(new_cr, uap, REG_CR);
	}
	uart_console_write(&uap->port, s, count, pl011_console_putchar);
	/* Wait for the transmitter to go idle before the control register
	 * goes back. */
	while ((pl011_read(uap, REG_FR) ^ uap->vendor->inv_fr) & uap->vendor->fr_busy)
		cpu_relax();
	if (!uap->vendor->always_enabled)
		pl011_write(old_cr, uap, REG_CR);
	if (locked)
		spin_unlock(&uap->port.lock);
	local_irq_restore(flags);
	clk_disable(uap->clk);
}

void pl011_console_get_options(struct uart_amba_port *uap, int *baud, int *parity, int *bits)
{
	if (!(pl011_read(uap, REG_CR) & UART01x_CR_UARTEN))
		return;
	unsigned int lcr_h = pl011_read(uap, REG_LCRH_TX);
	*parity = 'n';
	if (lcr_h & UART01x_LCRH_PEN)
		*parity = (lcr_h & UART01x_LCRH_EPS) ? 'e' : 'o';
	*bits = (lcr_h & 0x60) == UART01x_LCRH_WLEN_7 ? 7 : 8;
	unsigned int ibrd = pl011_read(uap, REG_IBRD);
	unsigned int fbrd = pl011_read(uap, REG_FBRD);
	if (ibrd * 64 + fbrd)
		*baud = (int)(uap->port.uartclk * 4 / (64 * ibrd + fbrd));
}

int pl011_console_setup(struct console *co, char *options)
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
	if (options) {
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	} else {
		pl011_console_get_options(uap, &baud, &parity, &bits);
	}
	return uart_set_options(&uap->port, co, baud, parity, bits, flow);
}

/* "console=pl011,<address>" and the early-console names pick the port at
 * that address. */
int pl011_console_match(struct console *co, char *name, int idx, char *options)
{
	unsigned char iotype;
	resource_size_t addr;
	if (strcmp(name, "qdf2400_e44") != 0 && strcmp(name, "pl011") != 0)
		return -ENODEV;
	if (uart_parse_earlycon(options, &iotype, &addr, &options))
		return -ENODEV;
	if (iotype != UPIO_MEM && iotype != UPIO_MEM32)
		return -ENODEV;
	for (int i = 0; i < UART_NR; i++) {
		if (!amba_ports[i])
			continue;
		struct uart_port *port = &amba_ports[i]->port;
		if (port->mapbase != addr)
			continue;
		co->index = (s16)i;
		port->cons = co;
		return pl011_console_setup(co, options);
	}
	(void)idx;
	return -ENODEV;
}

extern struct uart_driver amba_reg;

struct console amba_console = {
	.name = "ttyAMA",
	.write = pl011_console_write,
	.device = uart_console_device,
	.setup = pl011_console_setup,
	.match = pl011_console_match,
	.flags = CONSOLE_FLAG_REPLAY | CONSOLE_FLAG_ANYTIME,
	.index = -1,
	.data = &amba_reg,
};

struct uart_driver amba_reg = {
	.driver_name = "ttyAMA",
	.dev_name = "ttyAMA",
	.major = 204,
	.minor = 64,
	.nr = UART_NR,
	.cons = &amba_console,
};

/* ---- probing -------------------------------------------------------- */

int pl011_find_free_port(void)
{
	for (int i = 0; i < UART_NR; i++)
		if (!amba_ports[i])
			return i;
	return -EBUSY;
}

int pl011_probe_dt_alias(int index, struct device *dev)
{
	static bool seen_dev_with_alias, seen_dev_without_alias;
	struct device_node *np = dev->of_node;
	if (!np)
		return index;
	int ret = of_alias_get_id(np, "serial");
	if (ret < 0) {
		seen_dev_without_alias = true;
		ret = index;
	} else {
		seen_dev_with_alias = true;
		if (ret >= UART_NR || amba_ports[ret]) {
			dev_warn(dev, "requested serial port %d  not available.\n", ret);
			ret = index;
		}
	}
	if (seen_dev_with_alias && seen_dev_without_alias)
		dev_warn(dev, "aliased and non-aliased serial devices found in device tree. Serial port enumeration may be unpredictable.\n");
	return ret;
}

int pl011_register_port(struct uart_amba_port *uap)
{
	/* Quiet and clear everything before the core sees the port. */
	pl011_write(0, uap, REG_IMSC);
	pl011_write(0xffff, uap, REG_ICR);
	if (!amba_reg.state) {
		int ret = uart_register_driver(&amba_reg);
		if (ret < 0) {
			dev_err(uap->port.dev, "Failed to register AMBA-PL011 driver\n");
			for (int i = 0; i < UART_NR; i++)
				if (amba_ports[i] == uap)
					amba_ports[i] = nullptr;
			return ret;
		}
	}
	int ret = uart_add_one_port(&amba_reg, &uap->port);
	if (ret) {
		for (int i = 0; i < UART_NR; i++)
			if (amba_ports[i] == uap)
				amba_ports[i] = nullptr;
	}
	return ret;
}

int pl011_probe(struct amba_device *dev, const struct amba_id *id)
{
	const struct vendor_data *vendor = (const struct vendor_data *)id->data;
	int portnr = pl011_find_free_port();
	if (portnr < 0)
		return portnr;
	auto *uap = (struct uart_amba_port *)devm_kzalloc(&dev->dev, sizeof(struct uart_amba_port), GFP_KERNEL);
	if (!uap)
		return -ENOMEM;
	uap->clk = clk_get(&dev->dev, nullptr);
	if (IS_ERR(uap->clk))
		return (int)PTR_ERR(uap->clk);
	uap->reg_offset = vendor->reg_offset;
	uap->vendor = vendor;
	uap->fifosize = vendor->get_fifosize(dev);
	uap->port.iotype = vendor->access_32b ? UPIO_MEM32 : UPIO_MEM;
	uap->port.irq = dev->irq[0];
	uap->port.ops = &amba_pl011_pops;
	uap->port.rs485_config = pl011_rs485_config;
	snprintf(uap->type, sizeof(uap->type), "PL011 rev%u", (dev->periphid >> 20) & 0xf);

	int index = pl011_probe_dt_alias(portnr, &dev->dev);
	void *base = devm_ioremap_resource(&dev->dev, &dev->res);
	if (IS_ERR(base)) {
		clk_put(uap->clk);
		return (int)PTR_ERR(base);
	}
	uap->port.dev = &dev->dev;
	uap->port.mapbase = dev->res.start;
	uap->port.membase = (unsigned char *)base;
	uap->port.fifosize = uap->fifosize;
	uap->port.flags = UPF_BOOT_AUTOCONF;
	uap->port.line = (unsigned)index;
	amba_ports[index] = uap;
	dev_set_drvdata(&dev->dev, uap);
	return pl011_register_port(uap);
}

void pl011_remove(struct amba_device *dev)
{
	struct uart_amba_port *uap = (struct uart_amba_port *)dev_get_drvdata(&dev->dev);
	uart_remove_one_port(&amba_reg, &uap->port);
	clk_put(uap->clk);
	for (int i = 0; i < UART_NR; i++)
		if (amba_ports[i] == uap)
			amba_ports[i] = nullptr;
}

const struct amba_id pl011_ids[] = {
	{ 0x00041011, 0x000fffff, (void *)&vendor_arm },
	{ 0, 0, nullptr },
};

struct amba_driver pl011_driver = {
	.drv = { .name = "uart-pl011" },
	.probe = pl011_probe,
	.remove = pl011_remove,
	.id_table = pl011_ids,
};

} // namespace

/* The UART driver's own console is registered when it binds to the UART
 * named by stdout-path and shows the whole log from its start.  Until then
 * the polled write path on the same UART serves from console_init on,
 * unless an early console already runs. */
extern "C" int __init pl011_stdout_console_init(void)
{
	if (!console_drivers)
		early_init_dt_scan_chosen_stdout();
	return 0;
}
console_initcall(pl011_stdout_console_init);

extern "C" int __init pl011_init(void)
{
	pr_info("Serial: AMBA PL011 UART driver\n");
	return amba_driver_register(&pl011_driver);
}
arch_initcall(pl011_init);

EARLYCON_DECLARE("qdf2400_e44", "", qdf2400_e44_early_console_setup, qdf2400_e44);
EARLYCON_DECLARE("pl011", "arm,sbsa-uart", pl011_early_console_setup, sbsa);
EARLYCON_DECLARE("pl011", "arm,pl011", pl011_early_console_setup, pl011);
