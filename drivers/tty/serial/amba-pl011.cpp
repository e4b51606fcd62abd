/* Arm PL011 UART: the polled early-console write paths, and the console
 * on the device tree's stdout-path UART until the driver proper binds. */
#include <vemar/serial_core.h>
#include <vemar/console.h>
#include <vemar/of_fdt.h>
#include <vemar/init.h>
#include <vemar/io.h>
#include <vemar/errno.h>

namespace {

constexpr unsigned UART01x_DR = 0x00;
constexpr unsigned UART01x_FR = 0x18;
constexpr u32 UART01x_FR_BUSY = 0x008;
constexpr u32 UART01x_FR_TXFF = 0x020;
constexpr u32 UART011_FR_TXFE = 0x080;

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

} // namespace

/* The UART driver's own console is registered when it binds to the UART
 * named by stdout-path and shows the whole log from its start.  Until that
 * driver exists, the polled write path on the same UART does the same from
 * console_init on, unless an early console already runs. */
extern "C" int __init pl011_stdout_console_init(void)
{
	if (!console_drivers)
		early_init_dt_scan_chosen_stdout();
	return 0;
}

console_initcall(pl011_stdout_console_init);

EARLYCON_DECLARE("qdf2400_e44", "", qdf2400_e44_early_console_setup, qdf2400_e44);
EARLYCON_DECLARE("pl011", "arm,sbsa-uart", pl011_early_console_setup, sbsa);
EARLYCON_DECLARE("pl011", "arm,pl011", pl011_early_console_setup, pl011);
