/* Terminal ports and their flip buffers: the per-line object a terminal
 * driver embeds, which outlives single opens, owns the chain of received
 * characters on their way to the line discipline, counts opens, waits for
 * carrier and calls the driver's hardware hooks.  Used by every terminal
 * driver and by the tty core (drivers/tty/tty_port.cpp, tty_buffer.cpp). */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/kref.h>
#include <vemar/llist.h>
#include <vemar/mutex.h>
#include <vemar/spinlock.h>
#include <vemar/wait.h>
#include <vemar/workqueue.h>

struct tty_struct;
struct tty_driver;
struct tty_port;
struct file;
struct device;
struct attribute_group;

/* Status flag of one received character. */
#define TTY_NORMAL 0
#define TTY_BREAK 1
#define TTY_FRAME 2
#define TTY_PARITY 3
#define TTY_OVERRUN 4

/* One chunk of received characters; the data area follows the header
 * (tty_buffer_data):
 * `size` characters, then (unless flags are omitted) `size` flag bytes. */
struct tty_buffer {
	union {
		struct tty_buffer *next;
		struct llist_node free;
	};
	int used;
	int size;
	int commit;
	int read;
	int flags;
	/* the data area follows */
};
#define TTYB_FLAGS_OMITTED 0x1

static inline unsigned char *tty_buffer_data(struct tty_buffer *b)
{
	return (unsigned char *)(b + 1);
}

#define TTY_BUFFER_PAGE 1792
#define TTY_BUFFER_LIMIT 655360

struct tty_bufhead {
	struct tty_buffer *head;
	struct work_item work;
	struct mutex lock;
	atomic_t exclusive_waiters;
	struct tty_buffer sentinel;
	struct llist_head free_list;
	atomic_t bytes_used;
	int bytes_limit;
	struct tty_buffer *tail;
};

struct tty_port_ops {
	bool (*carrier_raised)(struct tty_port *port);
	void (*dtr_rts)(struct tty_port *port, bool raise);
	void (*shutdown)(struct tty_port *port);
	int (*activate)(struct tty_port *port, struct tty_struct *tty);
	void (*destruct)(struct tty_port *port);
};

struct tty_port_client_operations {
	size_t (*receive_buf)(struct tty_port *port, const u8 *chars, const u8 *flags, size_t count);
	void (*write_wakeup)(struct tty_port *port);
};

/* User-visible port flag bits (flags). */
#define ASYNCB_HUP_NOTIFY 0
#define ASYNC_HUP_NOTIFY (1UL << ASYNCB_HUP_NOTIFY)

/* Internal flag bits (iflags). */
#define TTY_PORT_INITIALIZED 0
#define TTY_PORT_SUSPENDED 1
#define TTY_PORT_ACTIVE 2
#define TTY_PORT_CTS_FLOW 3
#define TTY_PORT_CHECK_CD 4
#define TTY_PORT_KOPENED 5

struct tty_port {
	struct tty_bufhead buf;
	struct tty_struct *tty;
	struct tty_struct *itty;
	const struct tty_port_ops *ops;
	const struct tty_port_client_operations *client_ops;
	spinlock_t lock;
	int blocked_opens;
	int count;
	struct waitqueue_head open_wait;
	struct waitqueue_head delta_msr_wait;
	unsigned long flags;
	unsigned long iflags;
	unsigned char console : 1;
	struct mutex mutex;
	struct mutex buf_mutex;
	unsigned char *xmit_buf;
	unsigned int close_delay;
	unsigned int closing_wait;
	int drain_delay;
	struct kref kref;
	void *client_data;
};

#define ASYNC_CLOSING_WAIT_NONE 65535

__BEGIN_DECLS
extern const struct tty_port_client_operations tty_port_default_client_ops;

void tty_port_init(struct tty_port *port);
void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver, unsigned index,
					struct device *device);
struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver, unsigned index,
					     struct device *device, void *drvdata,
					     const struct attribute_group **attr_grp);
struct device *tty_port_register_device_serdev(struct tty_port *port, struct tty_driver *driver,
					       unsigned index, struct device *device);
struct device *tty_port_register_device_attr_serdev(struct tty_port *port, struct tty_driver *driver,
						    unsigned index, struct device *device, void *drvdata,
						    const struct attribute_group **attr_grp);
void tty_port_unregister_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
int tty_port_alloc_xmit_buf(struct tty_port *port);
void tty_port_free_xmit_buf(struct tty_port *port);
void tty_port_destroy(struct tty_port *port);
void tty_port_put(struct tty_port *port);
struct tty_struct *tty_port_tty_get(struct tty_port *port);
void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty);
bool tty_port_carrier_raised(struct tty_port *port);
void tty_port_raise_dtr_rts(struct tty_port *port);
void tty_port_lower_dtr_rts(struct tty_port *port);
void tty_port_hangup(struct tty_port *port);
void tty_port_tty_hangup(struct tty_port *port, bool check_clocal);
void tty_port_tty_wakeup(struct tty_port *port);
int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp);
int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp);
void tty_port_close_end(struct tty_port *port, struct tty_struct *tty);
void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp);
int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty);
int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp);
size_t tty_port_default_receive_buf(struct tty_port *port, const u8 *chars, const u8 *flags, size_t count);
void tty_port_default_wakeup(struct tty_port *port);

/* Flip buffers (drivers/tty/tty_buffer.cpp). */
void tty_buffer_init(struct tty_port *port);
void tty_buffer_free_all(struct tty_port *port);
void tty_buffer_lock_exclusive(struct tty_port *port);
void tty_buffer_unlock_exclusive(struct tty_port *port);
unsigned int tty_buffer_space_avail(struct tty_port *port);
int tty_buffer_set_limit(struct tty_port *port, int limit);
void tty_buffer_set_lock_subclass(struct tty_port *port);
bool tty_buffer_restart_work(struct tty_port *port);
bool tty_buffer_cancel_work(struct tty_port *port);
void tty_buffer_flush_work(struct tty_port *port);
__END_DECLS

static inline bool tty_port_initialized(const struct tty_port *port)
{
	return __atomic_load_n(&port->iflags, __ATOMIC_RELAXED) & (1UL << TTY_PORT_INITIALIZED);
}
static inline bool tty_port_active(const struct tty_port *port)
{
	return __atomic_load_n(&port->iflags, __ATOMIC_RELAXED) & (1UL << TTY_PORT_ACTIVE);
}
static inline bool tty_port_kopened(const struct tty_port *port)
{
	return __atomic_load_n(&port->iflags, __ATOMIC_RELAXED) & (1UL << TTY_PORT_KOPENED);
}
static inline void tty_port_iflag_assign(struct tty_port *port, int bit, bool val)
{
	if (val)
		__atomic_fetch_or(&port->iflags, 1UL << bit, __ATOMIC_SEQ_CST);
	else
		__atomic_fetch_and(&port->iflags, ~(1UL << bit), __ATOMIC_SEQ_CST);
}
static inline void tty_port_set_initialized(struct tty_port *port, bool val)
{
	tty_port_iflag_assign(port, TTY_PORT_INITIALIZED, val);
}
static inline void tty_port_set_active(struct tty_port *port, bool val)
{
	tty_port_iflag_assign(port, TTY_PORT_ACTIVE, val);
}
static inline void tty_port_set_kopened(struct tty_port *port, bool val)
{
	tty_port_iflag_assign(port, TTY_PORT_KOPENED, val);
}
static inline bool tty_port_cts_enabled(const struct tty_port *port)
{
	return __atomic_load_n(&port->iflags, __ATOMIC_RELAXED) & (1UL << TTY_PORT_CTS_FLOW);
}
static inline void tty_port_set_cts_flow(struct tty_port *port, bool val)
{
	tty_port_iflag_assign(port, TTY_PORT_CTS_FLOW, val);
}
static inline bool tty_port_check_carrier(const struct tty_port *port)
{
	return __atomic_load_n(&port->iflags, __ATOMIC_RELAXED) & (1UL << TTY_PORT_CHECK_CD);
}
static inline void tty_port_set_check_carrier(struct tty_port *port, bool val)
{
	tty_port_iflag_assign(port, TTY_PORT_CHECK_CD, val);
}
static inline bool tty_port_suspended(const struct tty_port *port)
{
	return __atomic_load_n(&port->iflags, __ATOMIC_RELAXED) & (1UL << TTY_PORT_SUSPENDED);
}
static inline void tty_port_set_suspended(struct tty_port *port, bool val)
{
	tty_port_iflag_assign(port, TTY_PORT_SUSPENDED, val);
}
static inline struct tty_port *tty_port_get(struct tty_port *port)
{
	if (port && kref_get_unless_zero(&port->kref))
		return port;
	return nullptr;
}
static inline int tty_port_users(const struct tty_port *port)
{
	return port->count + port->blocked_opens;
}
