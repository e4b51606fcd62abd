/* Marvell Armada 3700 UART: "ttyMV%d" through the serial core, with the
 * standard register set and the extended one (its data registers and
 * interrupt enables elsewhere), its polled console and early console.
 * The baud rate is a 10-bit divisor of a 16-times oversampled clock; a
 * standard port without a clock keeps the rate the boot loader set. */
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
#include <vemar/delay.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/panic.h>

namespace {

/* Registers both sets share. */
constexpr unsigned UART_STAT = 0x0c;
constexpr unsigned UART_BRDV = 0x10;
constexpr unsigned UART_OSAMP = 0x14;

/* CTRL1 (the standard set's only control register). */
constexpr u32 CTRL_SOFT_RST = 1U << 31;
constexpr u32 CTRL_TXFIFO_RST = 1U << 15;
constexpr u32 CTRL_RXFIFO_RST = 1U << 14;
constexpr u32 CTRL_SND_BRK_SEQ = 1U << 11;
constexpr u32 CTRL_BRK_DET_INT = 1U << 3;
constexpr u32 CTRL_FRM_ERR_INT = 1U << 2;
constexpr u32 CTRL_PAR_ERR_INT = 1U << 1;
constexpr u32 CTRL_OVR_ERR_INT = 1U << 0;
constexpr u32 CTRL_BRK_INT = CTRL_BRK_DET_INT | CTRL_FRM_ERR_INT | CTRL_PAR_ERR_INT | CTRL_OVR_ERR_INT;

/* STAT. */
constexpr u32 STAT_TX_FIFO_EMP = 1U << 13;
constexpr u32 STAT_TX_FIFO_FUL = 1U << 11;
constexpr u32 STAT_TX_EMP = 1U << 6;
constexpr u32 STAT_BRK_DET = 1U << 3;
constexpr u32 STAT_FRM_ERR = 1U << 2;
constexpr u32 STAT_PAR_ERR = 1U << 1;
constexpr u32 STAT_OVR_ERR = 1U << 0;
constexpr u32 STAT_BRK_ERR = STAT_BRK_DET | STAT_FRM_ERR | STAT_PAR_ERR | STAT_OVR_ERR;

constexpr u32 BRDV_BAUD_MASK = 0x3ff;
/* The oversampling stack's fields other than its divisors. */
constexpr u32 OSAMP_KEEP_MASK = 0xc0c0c0c0;

constexpr unsigned int MVEBU_NR_UARTS = 2;
constexpr unsigned int MVEBU_UART_TYPE = 0x4d56; /* "MV" */
constexpr unsigned int MVEBU_UART_FIFO_SIZE = 32;
constexpr unsigned int MVEBU_MAX_BAUD = 230400;

/* Where the two register sets differ. */
struct uart_regs_layout {
	unsigned int rbr, tsh, ctrl, intr;
};
struct uart_flags {
	u32 ctrl_tx_rdy_int, ctrl_rx_rdy_int;
	u32 stat_tx_rdy, stat_rx_rdy;
};

struct mvebu_uart_driver_data {
	bool is_ext;
	struct uart_regs_layout regs;
	struct uart_flags flags;
};

const struct mvebu_uart_driver_data uart_std_driver_data = {
	.is_ext = false,
	.regs = { .rbr = 0x00, .tsh = 0x04, .ctrl = 0x08, .intr = 0x08 },
	.flags = { .ctrl_tx_rdy_int = 1U << 5, .ctrl_rx_rdy_int = 1U << 4,
		   .stat_tx_rdy = 1U << 5, .stat_rx_rdy = 1U << 4 },
};

const struct mvebu_uart_driver_data uart_ext_driver_data = {
	.is_ext = true,
	.regs = { .rbr = 0x18, .tsh = 0x1c, .ctrl = 0x04, .intr = 0x20 },
	.flags = { .ctrl_tx_rdy_int = 1U << 6, .ctrl_rx_rdy_int = 1U << 5,
		   .stat_tx_rdy = 1U << 15, .stat_rx_rdy = 1U << 14 },
};

enum { UART_IRQ_SUM = 0, UART_RX_IRQ = 0, UART_TX_IRQ = 1, UART_IRQ_COUNT = 2 };

struct mvebu_uart {
	struct uart_port *port;
	struct clk *clk;
	int irq[UART_IRQ_COUNT];
	const struct mvebu_uart_driver_data *data;
};

struct uart_port mvebu_uart_ports[MVEBU_NR_UARTS];

inline struct mvebu_uart *to_mvuart(struct uart_port *port)
{
	return (struct mvebu_uart *)port->private_data;
}

inline const struct mvebu_uart_driver_data *layout(struct uart_port *port)
{
	return to_mvuart(port)->data;
}

inline u32 rd(struct uart_port *port, unsigned int reg)
{
	return readl(port->membase + reg);
}

inline void wr(struct uart_port *port, unsigned int reg, u32 val)
{
	writel(val, port->membase + reg);
}

inline u32 stat_tx_rdy(struct uart_port *port)
{
	return layout(port)->flags.stat_tx_rdy;
}
inline u32 stat_rx_rdy(struct uart_port *port)
{
	return layout(port)->flags.stat_rx_rdy;
}

/* ---- hardware operations --------------------------------------------- */

unsigned int mvebu_uart_tx_empty(struct uart_port *port)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	u32 st = rd(port, UART_STAT);
	spin_unlock_irqrestore(&port->lock, flags);
	return (st & STAT_TX_EMP) ? 1 : 0;
}

unsigned int mvebu_uart_get_mctrl(struct uart_port *)
{
	/* No modem lines: always clear to send, ready and carrying. */
	return TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
}

void mvebu_uart_set_mctrl(struct uart_port *, unsigned int)
{
}

void mvebu_uart_stop_tx(struct uart_port *port)
{
	unsigned int intr = layout(port)->regs.intr;
	wr(port, intr, rd(port, intr) & ~layout(port)->flags.ctrl_tx_rdy_int);
}

void mvebu_uart_tx_chars(struct uart_port *port, u32 status)
{
	struct circ_buf *xmit = &port->state->xmit;
	unsigned int count, st;

	if (port->x_char) {
		wr(port, layout(port)->regs.tsh, port->x_char);
		port->icount.tx++;
		port->x_char = 0;
		return;
	}
	if (uart_circ_empty(xmit) || uart_tx_stopped(port)) {
		mvebu_uart_stop_tx(port);
		return;
	}
	for (count = 0; count < port->fifosize; count++) {
		wr(port, layout(port)->regs.tsh, (unsigned char)xmit->buf[xmit->tail]);
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		port->icount.tx++;
		if (uart_circ_empty(xmit))
			break;
		st = rd(port, UART_STAT);
		if (st & STAT_TX_FIFO_FUL)
			break;
	}
	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(port);
	if (uart_circ_empty(xmit))
		mvebu_uart_stop_tx(port);
	(void)status;
}

void mvebu_uart_start_tx(struct uart_port *port)
{
	unsigned int intr = layout(port)->regs.intr;
	struct circ_buf *xmit = &port->state->xmit;
	/* The standard set raises its ready interrupt only on a change: the
	 * first character goes out here. */
	if (!layout(port)->is_ext && !uart_circ_empty(xmit) && (rd(port, UART_STAT) & STAT_TX_FIFO_EMP)) {
		wr(port, layout(port)->regs.tsh, (unsigned char)xmit->buf[xmit->tail]);
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		port->icount.tx++;
	}
	wr(port, intr, rd(port, intr) | layout(port)->flags.ctrl_tx_rdy_int);
}

void mvebu_uart_stop_rx(struct uart_port *port)
{
	unsigned int ctrl = layout(port)->regs.ctrl;
	unsigned int intr = layout(port)->regs.intr;
	wr(port, ctrl, rd(port, ctrl) & ~CTRL_BRK_INT);
	wr(port, intr, rd(port, intr) & ~layout(port)->flags.ctrl_rx_rdy_int);
}

void mvebu_uart_break_ctl(struct uart_port *port, int brk)
{
	unsigned int ctrl = layout(port)->regs.ctrl;
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	u32 ctl = rd(port, ctrl);
	if (brk == -1)
		ctl |= CTRL_SND_BRK_SEQ;
	else
		ctl &= ~CTRL_SND_BRK_SEQ;
	wr(port, ctrl, ctl);
	spin_unlock_irqrestore(&port->lock, flags);
}

void mvebu_uart_rx_chars(struct uart_port *port, u32 status)
{
	struct tty_port *tport = &port->state->port;
	unsigned int ch = 0;

	do {
		unsigned int flag = TTY_NORMAL;
		if (status & (stat_rx_rdy(port) | STAT_BRK_DET)) {
			ch = rd(port, layout(port)->regs.rbr) & 0xff;
			port->icount.rx++;
			if (status & STAT_PAR_ERR)
				port->icount.parity++;
		}
		if (status & STAT_BRK_DET) {
			port->icount.brk++;
			status &= ~(STAT_FRM_ERR | STAT_PAR_ERR);
			if (uart_handle_break(port))
				goto next;
		}
		if (status & STAT_OVR_ERR)
			port->icount.overrun++;
		if (status & STAT_FRM_ERR)
			port->icount.frame++;
		if (uart_handle_sysrq_char(port, ch))
			goto next;
		if (status & port->ignore_status_mask & STAT_PAR_ERR)
			status &= ~stat_rx_rdy(port);
		status &= port->read_status_mask;
		if (status & STAT_PAR_ERR)
			flag = TTY_PARITY;
		status &= ~port->ignore_status_mask;
		if (status & stat_rx_rdy(port))
			tty_insert_flip_char(tport, (u8)ch, (u8)flag);
		if (status & STAT_BRK_DET)
			tty_insert_flip_char(tport, 0, TTY_BREAK);
		if (status & STAT_FRM_ERR)
			tty_insert_flip_char(tport, 0, TTY_FRAME);
		if (status & STAT_OVR_ERR)
			tty_insert_flip_char(tport, 0, TTY_OVERRUN);
next:
		status = rd(port, UART_STAT);
	} while (status & (stat_rx_rdy(port) | STAT_BRK_DET));

	tty_flip_buffer_push(tport);
}

irqreturn_t mvebu_uart_isr(int, void *dev_id)
{
	struct uart_port *port = (struct uart_port *)dev_id;
	u32 st = rd(port, UART_STAT);
	if (st & (stat_rx_rdy(port) | STAT_OVR_ERR | STAT_FRM_ERR | STAT_BRK_DET))
		mvebu_uart_rx_chars(port, st);
	if (st & STAT_TX_FIFO_EMP || st & stat_tx_rdy(port))
		mvebu_uart_tx_chars(port, st);
	return IRQ_HANDLED;
}

irqreturn_t mvebu_uart_rx_isr(int, void *dev_id)
{
	struct uart_port *port = (struct uart_port *)dev_id;
	u32 st = rd(port, UART_STAT);
	if (st & (stat_rx_rdy(port) | STAT_OVR_ERR | STAT_FRM_ERR | STAT_BRK_DET))
		mvebu_uart_rx_chars(port, st);
	return IRQ_HANDLED;
}

irqreturn_t mvebu_uart_tx_isr(int, void *dev_id)
{
	struct uart_port *port = (struct uart_port *)dev_id;
	u32 st = rd(port, UART_STAT);
	if (st & STAT_TX_FIFO_EMP)
		mvebu_uart_tx_chars(port, st);
	return IRQ_HANDLED;
}

int mvebu_uart_startup(struct uart_port *port)
{
	struct mvebu_uart *mvuart = to_mvuart(port);
	unsigned int ctrl = layout(port)->regs.ctrl;
	unsigned int intr = layout(port)->regs.intr;

	if (layout(port)->is_ext) {
		wr(port, ctrl, rd(port, ctrl) | CTRL_TXFIFO_RST | CTRL_RXFIFO_RST);
		wr(port, ctrl, rd(port, ctrl) & ~(CTRL_TXFIFO_RST | CTRL_RXFIFO_RST));
	}
	/* Clear what is pending, then receive interrupts and errors on. */
	u32 st = rd(port, UART_STAT);
	wr(port, UART_STAT, st | STAT_BRK_DET);
	wr(port, ctrl, rd(port, ctrl) | CTRL_BRK_INT);
	wr(port, intr, rd(port, intr) | layout(port)->flags.ctrl_rx_rdy_int);

	int ret;
	if (mvuart->irq[UART_TX_IRQ] <= 0) {
		ret = request_irq((unsigned int)mvuart->irq[UART_IRQ_SUM], mvebu_uart_isr, mvuart->data->is_ext ? 0 : REQ_SHARED,
				  "mvebu-uart", port);
		if (ret) {
			dev_err(port->dev, "unable to request IRQ %d\n", mvuart->irq[UART_IRQ_SUM]);
			return ret;
		}
	} else {
		ret = request_irq((unsigned int)mvuart->irq[UART_RX_IRQ], mvebu_uart_rx_isr, 0, "mvebu-uart-rx", port);
		if (ret) {
			dev_err(port->dev, "unable to request IRQ %d\n", mvuart->irq[UART_RX_IRQ]);
			return ret;
		}
		ret = request_irq((unsigned int)mvuart->irq[UART_TX_IRQ], mvebu_uart_tx_isr, 0, "mvebu-uart-tx", port);
		if (ret) {
			dev_err(port->dev, "unable to request IRQ %d\n", mvuart->irq[UART_TX_IRQ]);
			free_irq((unsigned int)mvuart->irq[UART_RX_IRQ], port);
			return ret;
		}
	}
	return 0;
}

void mvebu_uart_shutdown(struct uart_port *port)
{
	struct mvebu_uart *mvuart = to_mvuart(port);
	wr(port, layout(port)->regs.intr, 0);
	if (mvuart->irq[UART_TX_IRQ] <= 0) {
		free_irq((unsigned int)mvuart->irq[UART_IRQ_SUM], port);
	} else {
		free_irq((unsigned int)mvuart->irq[UART_RX_IRQ], port);
		free_irq((unsigned int)mvuart->irq[UART_TX_IRQ], port);
	}
}

/* Programs the divisor for baud; the rate the port now runs at, or 0 when
 * it has no clock to divide. */
unsigned int mvebu_uart_baud_rate_set(struct uart_port *port, unsigned int baud)
{
	if (!port->uartclk || !baud)
		return 0;
	unsigned int d_divisor = (port->uartclk + 8 * baud) / (16 * baud);
	if (d_divisor < 1)
		d_divisor = 1;
	if (d_divisor > BRDV_BAUD_MASK)
		d_divisor = BRDV_BAUD_MASK;
	u32 brdv = rd(port, UART_BRDV);
	brdv &= ~BRDV_BAUD_MASK;
	brdv |= d_divisor;
	wr(port, UART_BRDV, brdv);
	/* The oversampling stack back to its plain sixteen samples. */
	wr(port, UART_OSAMP, rd(port, UART_OSAMP) & OSAMP_KEEP_MASK);
	return (port->uartclk + 8 * d_divisor) / (16 * d_divisor);
}

void mvebu_uart_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);

	port->read_status_mask = stat_rx_rdy(port) | STAT_OVR_ERR | STAT_BRK_DET;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= STAT_FRM_ERR | STAT_PAR_ERR;
	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= STAT_FRM_ERR | STAT_PAR_ERR | STAT_OVR_ERR;
	if ((termios->c_cflag & CREAD) == 0)
		port->ignore_status_mask |= stat_rx_rdy(port) | STAT_BRK_ERR;

	/* The lowest rate the 10-bit divisor reaches, up to the highest the
	 * part supports. */
	unsigned int min_baud = port->uartclk ? (port->uartclk + 16 * BRDV_BAUD_MASK - 1) / (16 * BRDV_BAUD_MASK) : 0;
	unsigned int baud = uart_get_baud_rate(port, termios, old, min_baud, MVEBU_MAX_BAUD);
	unsigned int set = mvebu_uart_baud_rate_set(port, baud);
	if (!set && old)
		set = tty_termios_baud_rate(old);

	/* Only the parity check, the parity-error ignore, the receiver and
	 * the rate may change; the frame is always 8 data bits. */
	if (old) {
		termios->c_iflag &= INPCK | IGNPAR;
		termios->c_iflag |= old->c_iflag & ~(INPCK | IGNPAR);
		termios->c_cflag &= CREAD | CBAUD;
		termios->c_cflag |= old->c_cflag & ~(CREAD | CBAUD);
		termios->c_cflag |= CS8;
	}
	if (set) {
		tty_termios_encode_baud_rate(termios, set, set);
		uart_update_timeout(port, termios->c_cflag, set);
	}
	spin_unlock_irqrestore(&port->lock, flags);
}

const char *mvebu_uart_type(struct uart_port *port)
{
	return port->type == MVEBU_UART_TYPE ? "Marvell Armada 3700 UART" : nullptr;
}

void mvebu_uart_release_port(struct uart_port *)
{
	/* The registers were mapped for the device's life. */
}

int mvebu_uart_request_port(struct uart_port *)
{
	return 0;
}

void mvebu_uart_config_port(struct uart_port *port, int flags)
{
	if (flags & UART_CONFIG_TYPE)
		port->type = MVEBU_UART_TYPE;
}

const struct uart_hw_ops mvebu_uart_ops = {
	.xmit_done = mvebu_uart_tx_empty,
	.set_mctrl = mvebu_uart_set_mctrl,
	.get_mctrl = mvebu_uart_get_mctrl,
	.stop_tx = mvebu_uart_stop_tx,
	.start_tx = mvebu_uart_start_tx,
	.halt_receive = mvebu_uart_stop_rx,
	.set_break = mvebu_uart_break_ctl,
	.startup = mvebu_uart_startup,
	.shutdown = mvebu_uart_shutdown,
	.set_termios = mvebu_uart_set_termios,
	.type = mvebu_uart_type,
	.free_resources = mvebu_uart_release_port,
	.claim_resources = mvebu_uart_request_port,
	.autoconfig_port = mvebu_uart_config_port,
};

/* ---- consoles ---------------------------------------------------------- */

void mvebu_uart_putc(struct uart_port *port, unsigned char c)
{
	while (readl(port->membase + UART_STAT) & STAT_TX_FIFO_FUL)
		cpu_relax();
	/* The early console knows only the standard set. */
	writel(c, port->membase + 0x04);
	while (!(readl(port->membase + UART_STAT) & STAT_TX_FIFO_EMP))
		cpu_relax();
}

void mvebu_uart_putc_early_write(struct console *con, const char *s, unsigned int n)
{
	struct earlycon_device *dev = (struct earlycon_device *)con->data;
	uart_console_write(&dev->port, s, n, mvebu_uart_putc);
}

int mvebu_uart_early_console_setup(struct earlycon_device *device, const char *)
{
	if (!device->port.membase)
		return -ENODEV;
	device->con->write = mvebu_uart_putc_early_write;
	return 0;
}

void wait_for_xmitr(struct uart_port *port)
{
	for (int tries = 100000; tries && (rd(port, UART_STAT) & STAT_TX_FIFO_FUL); tries--)
		cpu_relax();
}

void wait_for_xmite(struct uart_port *port)
{
	for (int tries = 100000; tries && !(rd(port, UART_STAT) & STAT_TX_EMP); tries--)
		cpu_relax();
}

void mvebu_uart_console_putchar(struct uart_port *port, unsigned char ch)
{
	wait_for_xmitr(port);
	wr(port, layout(port)->regs.tsh, ch);
}

void mvebu_uart_console_write(struct console *co, const char *s, unsigned int count)
{
	struct uart_port *port = &mvebu_uart_ports[co->index];
	/* Nothing to write to before a port is attached. */
	if (!port->membase || !port->private_data)
		return;
	unsigned long flags;
	int locked = 1;
	if (oops_in_progress) {
		flags = local_irq_save();
		locked = spin_trylock(&port->lock);
	} else {
		spin_lock_irqsave(&port->lock, flags);
	}
	unsigned int intr = layout(port)->regs.intr;
	u32 ier = rd(port, intr) & (layout(port)->flags.ctrl_tx_rdy_int | layout(port)->flags.ctrl_rx_rdy_int);
	wr(port, intr, rd(port, intr) & ~ier);
	uart_console_write(port, s, count, mvebu_uart_console_putchar);
	wait_for_xmite(port);
	if (ier)
		wr(port, intr, rd(port, intr) | ier);
	if (locked)
		spin_unlock_irqrestore(&port->lock, flags);
	else
		local_irq_restore(flags);
}

int mvebu_uart_console_setup(struct console *co, char *options)
{
	int baud = 9600, bits = 8, parity = 'n', flow = 'n';
	if (co->index < 0 || co->index >= (int)MVEBU_NR_UARTS)
		return -EINVAL;
	struct uart_port *port = &mvebu_uart_ports[co->index];
	if (!port->mapbase || !port->membase)
		return -ENODEV;
	if (options)
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	return uart_set_options(port, co, baud, parity, bits, flow);
}

extern struct uart_driver mvebu_uart_driver;

struct console mvebu_uart_console = {
	.name = "ttyMV",
	.write = mvebu_uart_console_write,
	.device = uart_console_device,
	.setup = mvebu_uart_console_setup,
	.flags = CONSOLE_FLAG_REPLAY,
	.index = -1,
	.data = &mvebu_uart_driver,
};

struct uart_driver mvebu_uart_driver = {
	.driver_name = "mvebu_serial",
	.dev_name = "ttyMV",
	.major = 0,
	.minor = 0,
	.nr = MVEBU_NR_UARTS,
	.cons = &mvebu_uart_console,
};

/* ---- probing ----------------------------------------------------------- */

/* The interrupt the node's "interrupt-names" gives that name. */
int irq_by_name(struct platform_device *pdev, const char *name)
{
	struct device_node *np = pdev->dev.of_node;
	int index = np ? of_property_match_string(np, "interrupt-names", name) : -EINVAL;
	if (index < 0)
		return -ENXIO;
	return platform_get_irq(pdev, (unsigned int)index);
}

const struct of_device_id mvebu_uart_of_match[] = {
	{ .compatible = "marvell,armada-3700-uart", .data = &uart_std_driver_data },
	{ .compatible = "marvell,armada-3700-uart-ext", .data = &uart_ext_driver_data },
	{},
};

/* The port of a device: its slot, registers, clock and interrupts.  The
 * port is not yet known to the serial core. */
struct uart_port *mvebu_uart_setup_port(struct platform_device *pdev)
{
	const struct of_device_id *match = of_match_device(mvebu_uart_of_match, &pdev->dev);
	const struct mvebu_uart_driver_data *data = &uart_std_driver_data;
	if (match)
		data = (const struct mvebu_uart_driver_data *)match->data;
	else if (pdev->id_entry && pdev->id_entry->driver_data)
		data = (const struct mvebu_uart_driver_data *)pdev->id_entry->driver_data;

	int id = pdev->dev.of_node ? of_alias_get_id(pdev->dev.of_node, "serial") : -1;
	if (id < 0)
		id = pdev->id < 0 ? 0 : pdev->id;
	if (id >= (int)MVEBU_NR_UARTS) {
		dev_err(&pdev->dev, "cannot have more than %d UART ports\n", MVEBU_NR_UARTS);
		return (struct uart_port *)ERR_PTR(-EINVAL);
	}
	struct uart_port *port = &mvebu_uart_ports[id];
	if (port->private_data)
		return (struct uart_port *)ERR_PTR(-EBUSY);

	struct resource *reg = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!reg)
		return (struct uart_port *)ERR_PTR(-EINVAL);
	auto *mvuart = (struct mvebu_uart *)devm_kzalloc(&pdev->dev, sizeof(struct mvebu_uart), GFP_KERNEL);
	if (!mvuart)
		return (struct uart_port *)ERR_PTR(-ENOMEM);
	void *base = devm_ioremap_resource(&pdev->dev, reg);
	if (IS_ERR(base))
		return (struct uart_port *)base;

	mvuart->data = data;
	mvuart->port = port;
	mvuart->clk = clk_get(&pdev->dev, nullptr);
	if (IS_ERR(mvuart->clk)) {
		long err = PTR_ERR(mvuart->clk);
		if (err == -EPROBE_DEFER)
			return (struct uart_port *)mvuart->clk;
		if (data->is_ext) {
			dev_err(&pdev->dev, "unable to get UART clock\n");
			return (struct uart_port *)mvuart->clk;
		}
		/* A standard port runs at the rate it was left at. */
		mvuart->clk = nullptr;
	} else if (clk_prepare_enable(mvuart->clk)) {
		clk_put(mvuart->clk);
		mvuart->clk = nullptr;
	}

	/* One summary interrupt, or separate receive and transmit ones. */
	if (platform_irq_count(pdev) == 1) {
		mvuart->irq[UART_IRQ_SUM] = platform_get_irq(pdev, 0);
		mvuart->irq[UART_TX_IRQ] = 0;
	} else {
		/* By name when the node names them, else in that order. */
		mvuart->irq[UART_RX_IRQ] = irq_by_name(pdev, "uart-rx");
		mvuart->irq[UART_TX_IRQ] = irq_by_name(pdev, "uart-tx");
		if (mvuart->irq[UART_RX_IRQ] == -ENXIO && mvuart->irq[UART_TX_IRQ] == -ENXIO) {
			mvuart->irq[UART_RX_IRQ] = platform_get_irq(pdev, 0);
			mvuart->irq[UART_TX_IRQ] = platform_get_irq(pdev, 1);
		}
	}
	if (mvuart->irq[UART_IRQ_SUM] < 0 || mvuart->irq[UART_TX_IRQ] < 0) {
		int err = mvuart->irq[UART_IRQ_SUM] < 0 ? mvuart->irq[UART_IRQ_SUM] : mvuart->irq[UART_TX_IRQ];
		if (mvuart->clk) {
			clk_disable_unprepare(mvuart->clk);
			clk_put(mvuart->clk);
		}
		return (struct uart_port *)ERR_PTR(err);
	}

	port->dev = &pdev->dev;
	port->mapbase = reg->start;
	port->membase = (unsigned char *)base;
	port->type = PORT_UNKNOWN;
	port->iotype = UPIO_MEM32;
	port->flags = UPF_FIXED_PORT;
	port->line = (unsigned int)id;
	port->irq = 0;
	port->fifosize = MVEBU_UART_FIFO_SIZE;
	port->ops = &mvebu_uart_ops;
	port->uartclk = mvuart->clk ? (unsigned int)clk_get_rate(mvuart->clk) : 0;
	port->private_data = mvuart;
	spin_lock_init(&port->lock);
	platform_set_drvdata(pdev, mvuart);
	return port;
}

void mvebu_uart_release_setup(struct uart_port *port)
{
	struct mvebu_uart *mvuart = to_mvuart(port);
	if (mvuart && mvuart->clk) {
		clk_disable_unprepare(mvuart->clk);
		clk_put(mvuart->clk);
	}
	port->private_data = nullptr;
	port->membase = nullptr;
	port->mapbase = 0;
}

int mvebu_uart_probe(struct platform_device *pdev)
{
	struct uart_port *port = mvebu_uart_setup_port(pdev);
	if (IS_ERR(port))
		return (int)PTR_ERR(port);
	/* The soft reset clears the FIFOs and the line state. */
	unsigned int ctrl = to_mvuart(port)->data->regs.ctrl;
	wr(port, ctrl, rd(port, ctrl) | CTRL_SOFT_RST);
	udelay(1);
	wr(port, ctrl, rd(port, ctrl) & ~CTRL_SOFT_RST);
	int ret = uart_add_one_port(&mvebu_uart_driver, port);
	if (ret)
		mvebu_uart_release_setup(port);
	return ret;
}

struct platform_driver mvebu_uart_platform_driver = {
	.probe = mvebu_uart_probe,
	.driver = {
		.name = "mvebu-uart",
		.of_match_table = mvebu_uart_of_match,
	},
};

} // namespace

extern "C" int __init mvebu_uart_console_init(void)
{
	register_console(&mvebu_uart_console);
	return 0;
}
console_initcall(mvebu_uart_console_init);

extern "C" int __init mvebu_uart_init(void)
{
	int ret = uart_register_driver(&mvebu_uart_driver);
	if (ret)
		return ret;
	ret = platform_driver_register(&mvebu_uart_platform_driver);
	if (ret)
		uart_unregister_driver(&mvebu_uart_driver);
	return ret;
}
arch_initcall(mvebu_uart_init);

EARLYCON_DECLARE("ar3700_uart", "marvell,armada-3700-uart", mvebu_uart_early_console_setup, ar3700_uart);
EARLYCON_DECLARE("ar3700_uart", "", mvebu_uart_early_console_setup, ar3700_uart_plain);
