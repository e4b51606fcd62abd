/* The early console: a polled UART found from the flattened device tree,
 * written to before any driver is probed.  It needs no allocation, no locks
 * and no sleeping, since it runs on one CPU before the scheduler exists. */
#include <vemar/serial_core.h>
#include <vemar/console.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/printk.h>
#include <vemar/of_fdt.h>
#include <asm/fixmap.h>
#include <libfdt.h>

__BEGIN_DECLS
extern const struct earlycon_id __earlycon_table[];
extern const struct earlycon_id __earlycon_table_end[];
__END_DECLS

namespace {

struct console earlycon_console = {};
struct earlycon_device early_console_dev = {};
bool earlycon_tried;
bool earlycon_enabled;

/* Reads a big-endian address of `cells` cells. */
u64 read_cells(const fdt32_t *p, int cells)
{
	u64 v = 0;
	while (cells--)
		v = (v << 32) | fdt32_to_cpu(*p++);
	return v;
}

int node_cells(const void *fdt, int node, const char *name, int dflt)
{
	int len;
	const fdt32_t *p = (const fdt32_t *)fdt_getprop(fdt, node, name, &len);
	return (p && len == 4) ? (int)fdt32_to_cpu(*p) : dflt;
}

/* The node's first "reg" address, translated through the "ranges" of its
 * ancestors.  Returns false when it cannot be translated. */
bool translate_first_address(const void *fdt, int node, u64 *out)
{
	int parent = fdt_parent_offset(fdt, node);
	if (parent < 0)
		return false;
	int na = node_cells(fdt, parent, "#address-cells", 2);
	int len;
	const fdt32_t *reg = (const fdt32_t *)fdt_getprop(fdt, node, "reg", &len);
	if (!reg || na < 1 || na > 2 || len < na * 4)
		return false;
	u64 addr = read_cells(reg, na);

	/* Walk up: each bus with a non-empty "ranges" maps child addresses to
	 * the grandparent's space. */
	int child_bus = parent;
	while (child_bus != 0) {
		int bus = fdt_parent_offset(fdt, child_bus);
		if (bus < 0)
			return false;
		const fdt32_t *r = (const fdt32_t *)fdt_getprop(fdt, child_bus, "ranges", &len);
		if (!r)
			return false;
		if (len) {
			int cna = node_cells(fdt, child_bus, "#address-cells", 2);
			int cns = node_cells(fdt, child_bus, "#size-cells", 1);
			int pna = node_cells(fdt, bus, "#address-cells", 2);
			int entry = cna + pna + cns;
			bool found = false;
			for (int i = 0; !found && (i + entry) * 4 <= len; i += entry) {
				u64 cbase = read_cells(r + i, cna);
				u64 pbase = read_cells(r + i + cna, pna);
				u64 size = read_cells(r + i + cna + pna, cns);
				if (addr >= cbase && addr - cbase < size) {
					addr = addr - cbase + pbase;
					found = true;
				}
			}
			if (!found)
				return false;
		}
		child_bus = bus;
	}
	*out = addr;
	return true;
}

void earlycon_map(struct earlycon_device *dev)
{
	struct uart_port *port = &dev->port;
	__set_fixmap(FIX_EARLYCON_MEM_BASE, port->mapbase & ~(phys_addr_t)(PAGE_SIZE - 1),
		     FIXMAP_PAGE_IO);
	port->membase = (unsigned char *)fix_to_virt(FIX_EARLYCON_MEM_BASE) +
			(port->mapbase & (PAGE_SIZE - 1));
}

int register_earlycon(const struct earlycon_id *match, struct earlycon_device *dev)
{
	struct uart_port *port = &dev->port;
	memcpy(earlycon_console.name, match->name, sizeof(earlycon_console.name));
	earlycon_console.name[sizeof(earlycon_console.name) - 1] = 0;
	earlycon_console.index = 0;
	earlycon_console.data = dev;
	dev->con = &earlycon_console;

	const char *width = port->iotype == UPIO_MEM32 ? "32" :
			    port->iotype == UPIO_MEM32BE ? "32be" :
			    port->iotype == UPIO_MEM16 ? "16" : "";
	int err = match->setup(dev, dev->options);
	if (err < 0)
		return err;
	if (!earlycon_console.write)
		return -ENODEV;
	earlycon_enabled = true;
	pr_info("earlycon: %s%d at MMIO%s 0x%016llx (options '%s')\n", earlycon_console.name,
		earlycon_console.index, width, (unsigned long long)port->mapbase, dev->options);
	return 0;
}

} // namespace

int of_setup_earlycon(const struct earlycon_id *match, int node, const char *options)
{
	const void *fdt = get_early_fdt_ptr();
	struct earlycon_device *dev = &early_console_dev;
	struct uart_port *port = &dev->port;
	u64 addr;
	int len;

	if (earlycon_enabled)
		return -EALREADY;
	port->iotype = UPIO_MEM;
	if (!translate_first_address(fdt, node, &addr)) {
		pr_warn("earlycon: [%s] bad address\n", fdt_get_name(fdt, node, nullptr));
		return -ENXIO;
	}
	const fdt32_t *val = (const fdt32_t *)fdt_getprop(fdt, node, "reg-offset", &len);
	if (val && len == 4)
		addr += fdt32_to_cpu(*val);
	port->mapbase = addr;

	val = (const fdt32_t *)fdt_getprop(fdt, node, "reg-shift", &len);
	if (val && len == 4)
		port->regshift = (unsigned char)fdt32_to_cpu(*val);
	val = (const fdt32_t *)fdt_getprop(fdt, node, "reg-io-width", &len);
	if (val && len == 4) {
		switch (fdt32_to_cpu(*val)) {
		case 1:
			port->iotype = UPIO_MEM;
			break;
		case 2:
			port->iotype = UPIO_MEM16;
			break;
		case 4:
			port->iotype = fdt_getprop(fdt, node, "big-endian", nullptr) ? UPIO_MEM32BE : UPIO_MEM32;
			break;
		default:
			pr_warn("earlycon: [%s] unsupported reg-io-width\n", fdt_get_name(fdt, node, nullptr));
			return -EINVAL;
		}
	}
	val = (const fdt32_t *)fdt_getprop(fdt, node, "current-speed", &len);
	if (val && len == 4)
		dev->baud = fdt32_to_cpu(*val);
	val = (const fdt32_t *)fdt_getprop(fdt, node, "clock-frequency", &len);
	if (val && len == 4)
		port->uartclk = fdt32_to_cpu(*val);
	if (options && *options) {
		unsigned int baud = 0;
		for (const char *p = options; *p >= '0' && *p <= '9'; p++)
			baud = baud * 10 + (unsigned)(*p - '0');
		if (baud)
			dev->baud = baud;
		size_t n = strnlen(options, sizeof(dev->options) - 1);
		memcpy(dev->options, options, n);
		dev->options[n] = 0;
	}
	earlycon_map(dev);
	return register_earlycon(match, dev);
}

/* Finds the node that /chosen's stdout-path names and starts the early
 * console on it if a UART driver claims its compatible string. */
static int earlycon_from_stdout_path(void)
{
	const void *fdt = get_early_fdt_ptr();
	if (!fdt)
		return -ENODEV;
	int chosen = fdt_path_offset(fdt, "/chosen");
	if (chosen < 0)
		return -ENODEV;
	int len;
	const char *path = (const char *)fdt_getprop(fdt, chosen, "stdout-path", &len);
	if (!path || len <= 0)
		return -ENODEV;
	const char *colon = (const char *)memchr(path, ':', (size_t)len);
	int plen = colon ? (int)(colon - path) : (int)strnlen(path, (size_t)len);
	int node = fdt_path_offset_namelen(fdt, path, plen);
	if (node < 0)
		return -ENODEV;
	const char *options = colon ? colon + 1 : nullptr;

	for (const struct earlycon_id *m = __earlycon_table; m < __earlycon_table_end; m++) {
		if (!m->compatible[0])
			continue;
		if (fdt_node_check_compatible(fdt, node, m->compatible) != 0)
			continue;
		return of_setup_earlycon(m, node, options);
	}
	return -ENODEV;
}

void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, (unsigned char)*s);
	}
}

void early_console_write(const char *s, unsigned int n)
{
	if (!earlycon_tried) {
		earlycon_tried = true;
		earlycon_from_stdout_path();
	}
	if (earlycon_enabled)
		earlycon_console.write(&earlycon_console, s, n);
}
