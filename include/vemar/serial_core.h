/* The serial core: UART drivers describe themselves with a uart_driver
 * and each port with a uart_port whose ops reach the hardware; the core
 * turns them into a terminal driver (drivers/tty/serial/serial_core.cpp),
 * gives them consoles, and starts early consoles from the boot options
 * (earlycon.cpp).  The early console uses only the register-access fields
 * of the port. */
#pragma once

#include <vemar/types.h>
#include <vemar/console.h>
#include <vemar/spinlock.h>
#include <vemar/atomic.h>
#include <vemar/wait.h>

#ifdef __cplusplus
#include <vemar/tty.h>
#endif

#define UPIO_PORT 0
#define UPIO_HUB6 1
#define UPIO_MEM 2
#define UPIO_MEM32 3
#define UPIO_AU 4
#define UPIO_TSI 5
#define UPIO_MEM32BE 6
#define UPIO_MEM16 7

/* Port type numbers. */
#define PORT_UNKNOWN 0
#define PORT_AMBA 32

/* flags (the UPF bits). */
#define UPF_SPD_HI (1ULL << 4)
/* The carrier line times a pulse-per-second discipline. */
#define UPF_HARDPPS_CD (1ULL << 11)
#define UPF_SPD_VHI (1ULL << 5)
#define UPF_SPD_SHI (1ULL << 12)
#define UPF_SPD_WARP (UPF_SPD_HI | UPF_SPD_SHI)
#define UPF_SPD_CUST (UPF_SPD_HI | UPF_SPD_VHI)
#define UPF_SPD_MASK (UPF_SPD_HI | UPF_SPD_VHI | UPF_SPD_SHI)
#define UPF_LOW_LATENCY (1ULL << 13)
#define UPF_AUTO_IRQ (1ULL << 7)
#define UPF_MAGIC_MULTIPLIER (1ULL << 16)
#define UPF_SOFT_FLOW (1ULL << 22)
#define UPF_FIXED_TYPE (1ULL << 27)
#define UPF_BOOT_AUTOCONF (1ULL << 28)
#define UPF_FIXED_PORT (1ULL << 29)
#define UPF_DEAD (1ULL << 30)
#define UPF_USR_MASK (UPF_SPD_MASK | UPF_LOW_LATENCY)
#define UPF_CHANGE_MASK 0x17fffULL

/* status (the UPSTAT bits). */
#define UPSTAT_CTS_ENABLE 0x01U
#define UPSTAT_DCD_ENABLE 0x02U
#define UPSTAT_AUTORTS 0x04U
#define UPSTAT_AUTOCTS 0x08U
#define UPSTAT_AUTOXOFF 0x10U
#define UPSTAT_SYNC_FIFO 0x20U

/* autoconfig_port flags. */
#define UART_CONFIG_TYPE 1
#define UART_CONFIG_IRQ 2

/* The power states the core applies. */
#define UART_PM_STATE_ON 0
#define UART_PM_STATE_OFF 3
#define UART_PM_STATE_UNDEFINED 4

#define UART_XMIT_SIZE 4096
#define WAKEUP_CHARS 256

struct uart_port;
struct uart_state;
struct device;
struct module;
struct ktermios;
struct serial_struct;
struct serial_rs485 {
	u32 flags;
	u32 delay_rts_before_send;
	u32 delay_rts_after_send;
	u32 padding[5];
};
static_assert(sizeof(struct serial_rs485) == 32);
#define SER_RS485_ENABLED 0x01U
#define SER_RS485_RTS_ON_SEND 0x02U
#define SER_RS485_RTS_AFTER_SEND 0x04U
#define SER_RS485_RX_DURING_TX 0x10U
#define SER_RS485_TERMINATE_BUS 0x20U

struct serial_iso7816 {
	u32 flags;
	u32 tg;
	u32 sc_fi;
	u32 sc_di;
	u32 clk;
	u32 reserved[5];
};
static_assert(sizeof(struct serial_iso7816) == 40);

struct uart_icount {
	u32 cts, dsr, rng, dcd;
	u32 rx, tx;
	u32 frame, overrun, parity, brk;
	u32 buf_overrun;
};

/* The hardware operations a UART driver provides; empty slots are the
 * documented defaults. */
struct uart_hw_ops {
	unsigned int (*xmit_done)(struct uart_port *port);
	void (*set_mctrl)(struct uart_port *port, unsigned int mctrl);
	unsigned int (*get_mctrl)(struct uart_port *port);
	void (*stop_tx)(struct uart_port *port);
	void (*start_tx)(struct uart_port *port);
	void (*throttle)(struct uart_port *port);
	void (*unthrottle)(struct uart_port *port);
	void (*push_xchar)(struct uart_port *port, char ch);
	void (*halt_receive)(struct uart_port *port);
	void (*enable_ms)(struct uart_port *port);
	void (*set_break)(struct uart_port *port, int on);
	int (*startup)(struct uart_port *port);
	void (*shutdown)(struct uart_port *port);
	void (*flush_buffer)(struct uart_port *port);
	void (*set_termios)(struct uart_port *port, struct ktermios *new_termios, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *port, struct ktermios *termios);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int oldstate);
	const char *(*type)(struct uart_port *port);
	void (*free_resources)(struct uart_port *port);
	int (*claim_resources)(struct uart_port *port);
	void (*autoconfig_port)(struct uart_port *port, int flags);
	int (*check_serial_info)(struct uart_port *port, struct serial_struct *ser);
	int (*ioctl)(struct uart_port *port, unsigned int cmd, unsigned long arg);
};
static_assert(sizeof(struct uart_hw_ops) == 23 * sizeof(void *));

struct uart_port {
	spinlock_t lock;
	unsigned long iobase;
	unsigned char *membase;
	unsigned int (*serial_in)(struct uart_port *port, int offset);
	void (*reg_write)(struct uart_port *port, int offset, int value);
	void (*set_termios)(struct uart_port *port, struct ktermios *new_termios, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *port, struct ktermios *termios);
	unsigned int (*get_mctrl)(struct uart_port *port);
	void (*set_mctrl)(struct uart_port *port, unsigned int mctrl);
	unsigned int (*get_divisor)(struct uart_port *port, unsigned int baud, unsigned int *frac);
	void (*set_divisor)(struct uart_port *port, unsigned int baud, unsigned int quot, unsigned int quot_frac);
	int (*startup)(struct uart_port *port);
	void (*shutdown)(struct uart_port *port);
	void (*throttle)(struct uart_port *port);
	void (*unthrottle)(struct uart_port *port);
	int (*handle_irq)(struct uart_port *port);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int old);
	void (*break_hook)(struct uart_port *port);
	int (*rs485_config)(struct uart_port *port, struct serial_rs485 *rs485);
	int (*iso7816_config)(struct uart_port *port, struct serial_iso7816 *iso7816);
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	unsigned int fifosize;
	unsigned char x_char;
	unsigned char regshift;
	unsigned char iotype;
	unsigned char quirks;
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	struct uart_state *state;
	struct uart_icount icount;
	struct console *cons;
	u64 flags;
	unsigned int status;
	int hw_stopped;
	unsigned int mctrl;
	unsigned int timeout;
	unsigned int type;
	const struct uart_hw_ops *ops;
	unsigned int custom_divisor;
	unsigned int line;
	unsigned int minor;
	phys_addr_t mapbase;
	u64 mapsize;
	struct device *dev;
	unsigned long sysrq;
	unsigned int sysrq_ch;
	unsigned char has_sysrq;
	unsigned char sysrq_seq;
	unsigned char hub6_index;
	unsigned char suspended;
	unsigned char console_reinit;
	const char *name;
	const struct attribute_group *attr_group;
	const struct attribute_group **tty_groups;
	struct serial_rs485 rs485;
	void *rs485_term_gpio;
	struct serial_iso7816 iso7816;
	void *private_data;
};

#ifdef __cplusplus
struct circ_buf {
	char *buf;
	int head;
	int tail;
};

#define uart_circ_empty(circ) ((circ)->head == (circ)->tail)
#define uart_circ_clear(circ) ((circ)->head = (circ)->tail = 0)
#define uart_circ_chars_pending(circ) (((circ)->head - (circ)->tail) & (UART_XMIT_SIZE - 1))
#define uart_circ_chars_free(circ) (((circ)->tail - ((circ)->head + 1)) & (UART_XMIT_SIZE - 1))

struct uart_state {
	struct tty_port port;
	int pm_state;
	struct circ_buf xmit;
	atomic_t refcount;
	struct waitqueue_head remove_wait;
	struct uart_port *uart_port;
};

struct uart_driver {
	struct module *owner;
	const char *driver_name;
	const char *dev_name;
	int major;
	int minor;
	int nr;
	struct console *cons;
	struct uart_state *state;
	struct tty_driver *tty_driver;
};
#endif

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

#ifdef __cplusplus
int uart_register_driver(struct uart_driver *drv);
void uart_unregister_driver(struct uart_driver *drv);
int uart_add_one_port(struct uart_driver *drv, struct uart_port *port);
int uart_remove_one_port(struct uart_driver *drv, struct uart_port *port);
bool uart_match_port(const struct uart_port *a, const struct uart_port *b);
unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old,
				unsigned int min, unsigned int max);
unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud);
void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud);
void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag);
void uart_handle_dcd_change(struct uart_port *port, bool active);
void uart_handle_cts_change(struct uart_port *port, bool active);
void uart_write_wakeup(struct uart_port *port);
int uart_try_toggle_sysrq(struct uart_port *port, unsigned int ch);
void uart_xchar_out(struct uart_port *port, int offset);
int uart_suspend_port(struct uart_driver *drv, struct uart_port *port);
int uart_resume_port(struct uart_driver *drv, struct uart_port *port);

/* Consoles. */
void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow);
int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow);
struct tty_driver *uart_console_device(struct console *co, int *index);
struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *c);
#endif
__END_DECLS

#ifdef __cplusplus
static inline bool uart_console(const struct uart_port *port)
{
	return port->cons && port->cons->index == (s16)port->line;
}

static inline bool uart_console_enabled(const struct uart_port *port)
{
	return uart_console(port) && (port->cons->flags & CONSOLE_FLAG_ENABLED);
}

static inline bool uart_cts_enabled(const struct uart_port *port)
{
	return port->status & UPSTAT_CTS_ENABLE;
}

static inline bool uart_softcts_mode(const struct uart_port *port)
{
	unsigned int mask = UPSTAT_CTS_ENABLE | UPSTAT_AUTOCTS;
	return (port->status & mask) == UPSTAT_CTS_ENABLE;
}

static inline bool uart_tx_stopped(struct uart_port *port)
{
	struct tty_struct *tty = port->state->port.tty;
	return (tty && tty->flow.stopped) || port->hw_stopped;
}

static inline int uart_handle_break(struct uart_port *port)
{
	if (port->break_hook)
		port->break_hook(port);
	return 0;
}

static inline int uart_handle_sysrq_char(struct uart_port *, unsigned int)
{
	return 0;
}
#endif
