/* The early console: a polled UART named by the command line ("earlycon=")
 * or, for a bare "earlycon", by the device tree's stdout-path; set up by the
 * early-option pass and registered as a boot console, which replays the log
 * gathered until then.  It needs no allocation, no locks
 * and no sleeping, since it runs on one CPU before the scheduler exists. */
#include <vemar/serial_core.h>
#include <vemar/console.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/printk.h>
#include <vemar/of_fdt.h>
#include <vemar/init.h>
#include <asm/fixmap.h>
#include <libfdt.h>
#include <asm/irqflags.h>

__BEGIN_DECLS
extern const struct earlycon_id __earlycon_table[];
extern const struct earlycon_id __earlycon_table_end[];
__END_DECLS

namespace {

struct console earlycon_console = {};
struct earlycon_device early_console_dev = {};

constexpr unsigned int EARLYCON_UARTCLK = 1843200;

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

bool earlycon_enabled(void)
{
	return earlycon_console.flags & CONSOLE_FLAG_ENABLED;
}

/* Names the console after the table entry: trailing digits of the entry
 * name are the unit number ("uart8250" is console "uart" index 8250). */
void earlycon_name(const struct earlycon_id *match)
{
	size_t len = strnlen(match->name, sizeof(earlycon_console.name) - 1);
	size_t digits = len;
	while (digits && match->name[digits - 1] >= '0' && match->name[digits - 1] <= '9')
		digits--;
	memset(earlycon_console.name, 0, sizeof(earlycon_console.name));
	memcpy(earlycon_console.name, match->name, digits);
	int index = 0;
	for (size_t i = digits; i < len; i++)
		index = index * 10 + (match->name[i] - '0');
	earlycon_console.index = (s16)index;
}

/* Sets the device up through the entry's driver and registers the console
 * as a boot console that replays the log gathered so far. */
int register_earlycon(const struct earlycon_id *match, struct earlycon_device *dev)
{
	struct uart_port *port = &dev->port;
	earlycon_name(match);
	earlycon_console.write = nullptr;
	earlycon_console.data = dev;
	earlycon_console.flags = CONSOLE_FLAG_BOOT | CONSOLE_FLAG_REPLAY;
	dev->con = &earlycon_console;

	int err = match->setup(dev, dev->options[0] ? dev->options : nullptr);
	if (port->iotype == UPIO_PORT) {
		pr_info("earlycon: %s%d at I/O port 0x%lx (options '%s')\n", earlycon_console.name,
			earlycon_console.index, port->iobase, dev->options);
	} else {
		const char *width = port->iotype == UPIO_MEM32 ? "32" :
				    port->iotype == UPIO_MEM32BE ? "32be" :
				    port->iotype == UPIO_MEM16 ? "16" : "";
		pr_info("earlycon: %s%d at MMIO%s %pa (options '%s')\n", earlycon_console.name,
			earlycon_console.index, width, &port->mapbase, dev->options);
	}
	if (err < 0)
		return err;
	if (!earlycon_console.write)
		return -ENODEV;
	register_console(&earlycon_console);
	return 0;
}

unsigned long long parse_number(const char *s, const char **end)
{
	unsigned base = 10;
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		s += 2;
	} else if (s[0] == '0' && s[1]) {
		base = 8;
	}
	unsigned long long v = 0;
	for (;; s++) {
		unsigned d;
		if (*s >= '0' && *s <= '9')
			d = (unsigned)(*s - '0');
		else if ((*s | 0x20) >= 'a' && (*s | 0x20) <= 'f')
			d = (unsigned)((*s | 0x20) - 'a' + 10);
		else
			break;
		if (d >= base)
			break;
		v = v * base + d;
	}
	if (end)
		*end = s;
	return v;
}

void copy_options(struct earlycon_device *dev, const char *options)
{
	dev->baud = (unsigned int)parse_number(options, nullptr);
	size_t n = 0;
	while (options[n] && options[n] != ' ' && n < sizeof(dev->options) - 1)
		n++;
	memcpy(dev->options, options, n);
	dev->options[n] = 0;
}

/* Fills the device from "<kind>,<address>[,<options>]". */
int parse_options(struct earlycon_device *dev, char *options)
{
	struct uart_port *port = &dev->port;
	unsigned char iotype;
	resource_size_t addr;
	char *opts = nullptr;
	int err = uart_parse_earlycon(options, &iotype, &addr, &opts);
	if (err)
		return err;
	port->iotype = iotype;
	switch (iotype) {
	case UPIO_MEM:
		port->mapbase = addr;
		break;
	case UPIO_MEM16:
		port->regshift = 1;
		port->mapbase = addr;
		break;
	case UPIO_MEM32:
	case UPIO_MEM32BE:
		port->regshift = 2;
		port->mapbase = addr;
		break;
	case UPIO_PORT:
		port->iobase = (unsigned long)addr;
		break;
	default:
		return -EINVAL;
	}
	if (opts)
		copy_options(dev, opts);
	return 0;
}

int setup_earlycon_from(const struct earlycon_id *match, char *options)
{
	struct earlycon_device *dev = &early_console_dev;
	memset(dev, 0, sizeof(*dev));
	if (options) {
		int err = parse_options(dev, options);
		if (err)
			return err;
	}
	dev->port.uartclk = EARLYCON_UARTCLK;
	if (dev->port.mapbase)
		earlycon_map(dev);
	return register_earlycon(match, dev);
}

} // namespace

int uart_parse_earlycon(char *p, unsigned char *iotype, resource_size_t *addr, char **options)
{
	static const struct {
		const char *prefix;
		unsigned char iotype;
	} kinds[] = {
		{ "mmio,", UPIO_MEM },	     { "mmio16,", UPIO_MEM16 },	       { "mmio32,", UPIO_MEM32 },
		{ "mmio32be,", UPIO_MEM32BE }, { "mmio32native,", UPIO_MEM32 }, { "io,", UPIO_PORT },
	};
	bool found = false;
	for (const auto &k : kinds) {
		size_t n = strlen(k.prefix);
		if (!strncmp(p, k.prefix, n)) {
			*iotype = k.iotype;
			p += n;
			found = true;
			break;
		}
	}
	if (!found) {
		if (strncmp(p, "0x", 2) != 0)
			return -EINVAL;
		*iotype = UPIO_MEM;
	}
	const char *end;
	*addr = parse_number(p, &end);
	if (end == p)
		return -EINVAL;
	p = strchr(p, ',');
	if (p)
		p++;
	*options = p;
	return 0;
}

int setup_earlycon(char *buf)
{
	if (!buf || !buf[0])
		return -EINVAL;
	if (earlycon_enabled())
		return -EALREADY;
	/* Entries without a compatible string first: they are the ones
	 * meant for the command line. */
	for (int pass = 0; pass < 2; pass++) {
		for (const struct earlycon_id *m = __earlycon_table; m < __earlycon_table_end; m++) {
			if (pass == 0 && m->compatible[0])
				continue;
			size_t len = strnlen(m->name, sizeof(m->name) - 1);
			if (strncmp(buf, m->name, len) != 0)
				continue;
			char *options;
			if (buf[len] == 0)
				options = nullptr;
			else if (buf[len] == ',')
				options = buf + len + 1;
			else
				continue;
			return setup_earlycon_from(m, options);
		}
	}
	return -ENOENT;
}

/* Set only by "earlycon" without a value: use the firmware's serial table. */
bool earlycon_acpi_spcr_enable;

extern "C" int param_setup_earlycon(char *buf)
{
	if (!buf || !buf[0]) {
		earlycon_acpi_spcr_enable = true;
		/* Without firmware tables the device tree names the console. */
		early_init_dt_scan_chosen_stdout();
		return 0;
	}
	int err = setup_earlycon(buf);
	if (err == -ENOENT || err == -EALREADY)
		return 0;
	return err;
}
early_param("earlycon", param_setup_earlycon);

int of_setup_earlycon(const struct earlycon_id *match, int node, const char *options)
{
	const void *fdt = initial_boot_params;
	struct earlycon_device *dev = &early_console_dev;
	struct uart_port *port = &dev->port;
	u64 addr;
	int len;

	if (earlycon_enabled())
		return -EALREADY;
	memset(dev, 0, sizeof(*dev));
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
	port->uartclk = EARLYCON_UARTCLK;
	val = (const fdt32_t *)fdt_getprop(fdt, node, "clock-frequency", &len);
	if (val && len == 4)
		port->uartclk = fdt32_to_cpu(*val);
	if (options && *options) {
		unsigned int baud = (unsigned int)parse_number(options, nullptr);
		if (baud)
			dev->baud = baud;
		size_t n = strnlen(options, sizeof(dev->options) - 1);
		memcpy(dev->options, options, n);
		dev->options[n] = 0;
	}
	earlycon_map(dev);
	return register_earlycon(match, dev);
}

bool early_console_write(const char *s, unsigned int n)
{
	if (!earlycon_enabled() || !earlycon_console.write)
		return false;
	unsigned long flags = local_irq_save();
	earlycon_console.write(&earlycon_console, s, n);
	local_irq_restore(flags);
	return true;
}
