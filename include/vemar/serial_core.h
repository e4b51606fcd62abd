/* Serial ports as the early console sees them: just enough of a port to
 * reach its registers, and the early-console table the UART drivers fill.
 * Used by the UART drivers and the early-console code. */
#pragma once

#include <vemar/types.h>
#include <vemar/console.h>

#define UPIO_PORT 0
#define UPIO_MEM 2
#define UPIO_MEM32 3
#define UPIO_MEM16 6
#define UPIO_MEM32BE 4

struct uart_port {
	unsigned long iobase;
	unsigned char *membase;
	phys_addr_t mapbase;
	unsigned int uartclk;
	unsigned char iotype;
	unsigned char regshift;
};


struct earlycon_device {
	struct uart_port port;
	char options[16];
	unsigned int baud;
	struct console *con;
};

struct earlycon_id {
	char name[16];
	char compatible[128];
	int (*setup)(struct earlycon_device *dev, const char *options);
};
static_assert(sizeof(struct earlycon_id) == 152);

#define EARLYCON_DECLARE(_name, _compat, _setup, _id)                                     \
	static const struct earlycon_id __earlycon_##_id __used __table_record                 \
		__section("__earlycon_table")                                                      \
		__aligned(8) = { _name, _compat, _setup }

__BEGIN_DECLS
/* Writes n characters with put_char, turning "\n" into "\r\n". */
void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char));
int of_setup_earlycon(const struct earlycon_id *match, int node, const char *options);
/* Starts the early console the text names ("pl011,0x9000000,115200"). */
int setup_earlycon(char *buf);
/* Splits "<kind>,<address>[,<options>]"; kinds mmio, mmio16, mmio32,
 * mmio32be, mmio32native, io, or a bare 0x address for 8-bit MMIO. */
int uart_parse_earlycon(char *p, unsigned char *iotype, resource_size_t *addr, char **options);
__END_DECLS
