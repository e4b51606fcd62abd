/* The terminal core: terminal drivers (one family of lines sharing a major
 * number and an operations table), terminal objects (one open line), the
 * driver operations, registration and device nodes, and the operations
 * every terminal Part calls.  Used by the terminal drivers (serial core,
 * virtual consoles, pseudo-terminals, hypervisor consoles), the line
 * disciplines and the file layer (drivers/tty/tty_io.cpp and neighbours). */
#pragma once

#include <vemar/types.h>
#include <vemar/fs.h>
#include <vemar/kref.h>
#include <vemar/list.h>
#include <vemar/mutex.h>
#include <vemar/rwsem.h>
#include <vemar/spinlock.h>
#include <vemar/termios.h>
#include <vemar/tty_ldisc.h>
#include <vemar/tty_port.h>
#include <vemar/wait.h>
#include <vemar/workqueue.h>

struct cdev;
struct device;
struct module;
struct pid;
struct seq_file;
struct kiocb;
struct iov_iter;
struct attribute_group;
struct proc_dir_entry;

#define TTY_MAGIC 0x5401

/* Majors of the terminal devices. */
#define TTY_MAJOR 4
#define TTYAUX_MAJOR 5
#define UNIX98_PTY_MASTER_MAJOR 128
#define UNIX98_PTY_SLAVE_MAJOR 136
#define TTY_DRIVER_MAGIC 0x5402

/* Driver flags. */
#define TTY_DRIVER_INSTALLED 0x0001
#define TTY_DRIVER_RESET_TERMIOS 0x0002
#define TTY_DRIVER_REAL_RAW 0x0004
#define TTY_DRIVER_DYNAMIC_DEV 0x0008
#define TTY_DRIVER_DEVPTS_MEM 0x0010
#define TTY_DRIVER_HARDWARE_BREAK 0x0020
#define TTY_DRIVER_DYNAMIC_ALLOC 0x0040
#define TTY_DRIVER_UNNUMBERED_NODE 0x0080

/* Driver types and subtypes. */
#define TTY_DRIVER_TYPE_SYSTEM 0x0001
#define TTY_DRIVER_TYPE_CONSOLE 0x0002
#define TTY_DRIVER_TYPE_SERIAL 0x0003
#define TTY_DRIVER_TYPE_PTY 0x0004
#define SYSTEM_TYPE_TTY 0x0001
#define SYSTEM_TYPE_CONSOLE 0x0002
#define SYSTEM_TYPE_SYSCONS 0x0003
#define SYSTEM_TYPE_SYSPTMX 0x0004
#define PTY_TYPE_MASTER 0x0001
#define PTY_TYPE_SLAVE 0x0002
#define SERIAL_TYPE_NORMAL 1

/* Terminal flag bits (bit numbers in tty_struct.flags). */
#define TTY_THROTTLED 0
#define TTY_IO_ERROR 1
#define TTY_OTHER_CLOSED 2
#define TTY_EXCLUSIVE 3
#define TTY_DO_WRITE_WAKEUP 5
#define TTY_LDISC_OPEN 11
#define TTY_PTY_LOCK 16
#define TTY_NO_WRITE_SPLIT 17
#define TTY_HUPPED 18
#define TTY_HUPPING 19
#define TTY_LDISC_CHANGING 20
#define TTY_LDISC_HALTED 22

/* Flow-change states of the throttle handshake. */
#define TTY_FLOW_NO_CHANGE 0
#define TTY_THROTTLE_SAFE 1
#define TTY_UNTHROTTLE_SAFE 2

/* Packet-mode status bits. */
#define TIOCPKT_DATA 0
#define TIOCPKT_FLUSHREAD 1
#define TIOCPKT_FLUSHWRITE 2
#define TIOCPKT_STOP 4
#define TIOCPKT_START 8
#define TIOCPKT_NOSTOP 16
#define TIOCPKT_DOSTOP 32
#define TIOCPKT_IOCTL 64

#define TTY_WRITE_CHUNK 2048
#define TTY_NOSPLIT_CHUNK 65536

/* 5 seconds of the 300 Hz tick: line-discipline changes and first opens. */
#define TTY_LDISC_TIMEOUT 1500

struct tty_struct;
struct tty_driver;

struct tty_driver_ops {
	struct tty_struct *(*lookup)(struct tty_driver *driver, struct file *file, int idx);
	int (*install)(struct tty_driver *driver, struct tty_struct *tty);
	void (*remove)(struct tty_driver *driver, struct tty_struct *tty);
	int (*open)(struct tty_struct *tty, struct file *filp);
	void (*close)(struct tty_struct *tty, struct file *filp);
	void (*shutdown)(struct tty_struct *tty);
	void (*cleanup)(struct tty_struct *tty);
	ssize_t (*write)(struct tty_struct *tty, const u8 *buf, size_t count);
	int (*put_char)(struct tty_struct *tty, u8 ch);
	void (*flush_chars)(struct tty_struct *tty);
	unsigned int (*write_room)(struct tty_struct *tty);
	unsigned int (*chars_in_buffer)(struct tty_struct *tty);
	int (*ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, const struct ktermios *old);
	void (*throttle)(struct tty_struct *tty);
	void (*unthrottle)(struct tty_struct *tty);
	void (*stop)(struct tty_struct *tty);
	void (*start)(struct tty_struct *tty);
	void (*hangup)(struct tty_struct *tty);
	int (*break_ctl)(struct tty_struct *tty, int state);
	void (*flush_buffer)(struct tty_struct *tty);
	void (*set_ldisc)(struct tty_struct *tty);
	void (*wait_until_sent)(struct tty_struct *tty, int timeout);
	void (*send_xchar)(struct tty_struct *tty, u8 ch);
	int (*tiocmget)(struct tty_struct *tty);
	int (*tiocmset)(struct tty_struct *tty, unsigned int set, unsigned int clear);
	int (*resize)(struct tty_struct *tty, struct winsize *ws);
	int (*get_icount)(struct tty_struct *tty, struct serial_icounter_struct *icount);
	int (*get_serial)(struct tty_struct *tty, struct serial_struct *p);
	int (*set_serial)(struct tty_struct *tty, struct serial_struct *p);
	void (*show_fdinfo)(struct tty_struct *tty, struct seq_file *m);
	int (*proc_show)(struct seq_file *m, void *driver);
};
static_assert(sizeof(struct tty_driver_ops) == 33 * sizeof(void *));

struct tty_driver {
	int magic;
	struct kref kref;
	struct cdev **cdevs;
	struct module *owner;
	const char *driver_name;
	const char *name;
	int name_base;
	int major;
	int minor_start;
	unsigned int num;
	short type;
	short subtype;
	struct ktermios init_termios;
	unsigned long flags;
	struct proc_dir_entry *proc_entry;
	struct tty_driver *other;
	struct tty_struct **ttys;
	struct tty_port **ports;
	struct ktermios **termios;
	void *driver_state;
	const struct tty_driver_ops *ops;
	struct list_head tty_drivers;
};

struct tty_flow {
	spinlock_t lock;
	bool stopped;
	bool tco_stopped;
};

struct tty_ctrl {
	spinlock_t lock;
	struct pid *pgrp;
	struct pid *session;
	u8 pktstatus;
	bool packet;
};

struct tty_struct {
	int magic;
	struct kref kref;
	struct device *dev;
	struct tty_driver *driver;
	const struct tty_driver_ops *ops;
	int index;
	struct ld_semaphore ldisc_sem;
	struct tty_ldisc *ldisc;
	struct mutex atomic_write_lock;
	struct mutex legacy_mutex;
	struct mutex throttle_mutex;
	struct rw_semaphore termios_rwsem;
	struct mutex winsize_mutex;
	struct ktermios termios;
	struct ktermios termios_locked;
	char name[64];
	unsigned long flags;
	int count;
	struct winsize winsize;
	struct tty_flow flow;
	struct tty_ctrl ctrl;
	int hw_stopped;
	unsigned int receive_room;
	int flow_change;
	struct tty_struct *link;
	void *fasync;
	struct waitqueue_head write_wait;
	struct waitqueue_head read_wait;
	struct work_item hangup_work;
	void *disc_data;
	void *driver_data;
	spinlock_t files_lock;
	struct list_head tty_files;
	int closing;
	u8 *write_buf;
	int write_cnt;
	struct work_item SAK_work;
	struct tty_port *port;
};

struct tty_file_private {
	struct tty_struct *tty;
	struct file *file;
	struct list_head list;
};

/* Flag-bit helpers on tty->flags (atomic). */
static inline bool tty_flag_test(const struct tty_struct *tty, int bit)
{
	return __atomic_load_n(&tty->flags, __ATOMIC_ACQUIRE) & (1UL << bit);
}
static inline void tty_flag_set(struct tty_struct *tty, int bit)
{
	__atomic_fetch_or(&tty->flags, 1UL << bit, __ATOMIC_SEQ_CST);
}
static inline void tty_flag_clear(struct tty_struct *tty, int bit)
{
	__atomic_fetch_and(&tty->flags, ~(1UL << bit), __ATOMIC_SEQ_CST);
}
static inline bool tty_flag_test_and_set(struct tty_struct *tty, int bit)
{
	return __atomic_fetch_or(&tty->flags, 1UL << bit, __ATOMIC_SEQ_CST) & (1UL << bit);
}
static inline bool tty_flag_test_and_clear(struct tty_struct *tty, int bit)
{
	return __atomic_fetch_and(&tty->flags, ~(1UL << bit), __ATOMIC_SEQ_CST) & (1UL << bit);
}
static inline bool tty_io_error(const struct tty_struct *tty)
{
	return tty_flag_test(tty, TTY_IO_ERROR);
}
static inline bool tty_throttled(const struct tty_struct *tty)
{
	return tty_flag_test(tty, TTY_THROTTLED);
}
static inline struct tty_struct *tty_kref_get(struct tty_struct *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}
static inline bool tty_is_pty_master(const struct tty_struct *tty)
{
	return tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER;
}
static inline struct tty_struct *file_tty(struct file *file)
{
	return ((struct tty_file_private *)file->private_data)->tty;
}

/* Settings accessors. */
#define C_BAUD(tty) ((tty)->termios.c_cflag & CBAUD)
#define C_CLOCAL(tty) ((tty)->termios.c_cflag & CLOCAL)
#define C_HUPCL(tty) ((tty)->termios.c_cflag & HUPCL)
#define C_CRTSCTS(tty) ((tty)->termios.c_cflag & CRTSCTS)
#define I_IXON(tty) ((tty)->termios.c_iflag & IXON)
#define I_IXOFF(tty) ((tty)->termios.c_iflag & IXOFF)
#define L_TOSTOP(tty) ((tty)->termios.c_lflag & TOSTOP)
#define START_CHAR(tty) ((tty)->termios.c_cc[VSTART])
#define STOP_CHAR(tty) ((tty)->termios.c_cc[VSTOP])

__BEGIN_DECLS
extern struct ktermios tty_std_termios;
extern struct mutex tty_mutex;
extern struct list_head tty_drivers;
extern struct class_ *tty_class;

/* Drivers and lines (tty_io.cpp). */
struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags);
void tty_driver_kref_put(struct tty_driver *driver);
int tty_register_driver(struct tty_driver *driver);
void tty_unregister_driver(struct tty_driver *driver);
struct device *tty_register_device(struct tty_driver *driver, unsigned index, struct device *dev);
struct device *tty_register_device_attr(struct tty_driver *driver, unsigned index, struct device *device,
					void *drvdata, const struct attribute_group **attr_grp);
void tty_unregister_device(struct tty_driver *driver, unsigned index);
int tty_dev_name_to_number(const char *name, dev_t *number);
struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx);
struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx);
int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty);
void tty_kref_put(struct tty_struct *tty);
void tty_release_struct(struct tty_struct *tty, int idx);
void tty_save_termios(struct tty_struct *tty);
void tty_init_termios(struct tty_struct *tty);
const char *tty_name(const struct tty_struct *tty);
const char *tty_driver_name(const struct tty_struct *tty);
dev_t tty_devnum(struct tty_struct *tty);
int tty_put_char(struct tty_struct *tty, u8 ch);
void tty_wakeup(struct tty_struct *tty);
void stop_tty(struct tty_struct *tty);
void start_tty(struct tty_struct *tty);
void __stop_tty(struct tty_struct *tty);
void __start_tty(struct tty_struct *tty);
int tty_send_xchar(struct tty_struct *tty, u8 ch);
void tty_write_message(struct tty_struct *tty, char *msg);
int tty_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount);
int tty_paranoia_check(struct tty_struct *tty, struct inode *inode, const char *routine);
void tty_kclose(struct tty_struct *tty);
struct tty_struct *tty_kopen_exclusive(dev_t device);
struct tty_struct *tty_kopen_shared(dev_t device);

/* File operations (tty_io.cpp). */
void tty_default_fops(struct file_operations *fops);
bool tty_hung_up_p(struct file *filp);
int tty_alloc_file(struct file *file);
void tty_add_file(struct tty_struct *tty, struct file *file);
void tty_free_file(struct file *file);
int tty_release(struct inode *inode, struct file *filp);
void console_sysfs_notify(void);
int tty_init(void);
int tty_class_init(void);

/* Terminal lock (tty_mutex.cpp). */
void tty_lock(struct tty_struct *tty);
int tty_lock_interruptible(struct tty_struct *tty);
void tty_unlock(struct tty_struct *tty);
void tty_lock_slave(struct tty_struct *tty);
void tty_unlock_slave(struct tty_struct *tty);
void tty_set_lock_subclass(struct tty_struct *tty);

/* Control requests (tty_io.cpp, tty_ioctl.cpp). */
long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
long tty_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int tty_do_resize(struct tty_struct *tty, struct winsize *ws);
int tty_mode_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
int n_tty_ioctl_helper(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
int tty_perform_flush(struct tty_struct *tty, unsigned long arg);
int __tty_perform_flush(struct tty_struct *tty, unsigned long arg);
int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios);
unsigned int tty_chars_in_buffer(struct tty_struct *tty);
unsigned int tty_write_room(struct tty_struct *tty);
void tty_driver_flush_buffer(struct tty_struct *tty);
void tty_wait_until_sent(struct tty_struct *tty, long timeout);
int tty_throttle_safe(struct tty_struct *tty);
int tty_unthrottle_safe(struct tty_struct *tty);
void tty_unthrottle(struct tty_struct *tty);
void tty_encode_baud_rate(struct tty_struct *tty, u32 ibaud, u32 obaud);
void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld);

/* Hang-up and SAK (tty_io.cpp). */
void tty_hangup(struct tty_struct *tty);
void tty_vhangup(struct tty_struct *tty);
void tty_vhangup_self(void);
void tty_vhangup_session(struct tty_struct *tty);
void do_SAK(struct tty_struct *tty);
void __do_SAK(struct tty_struct *tty);

/* Controlling terminals and job control (tty_jobctrl.cpp). */
struct tty_struct *get_current_tty(void);
struct pid *tty_get_pgrp(struct tty_struct *tty);
int tty_check_change(struct tty_struct *tty);
int __tty_check_change(struct tty_struct *tty, int sig);
void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty);
void proc_clear_tty(struct task_struct *p);
void session_clear_tty(struct pid *session);
int tty_signal_session_leader(struct tty_struct *tty, int exit_session);
void disassociate_ctty(int on_exit);
void no_tty(void);
long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty, struct file *file, unsigned int cmd,
		       unsigned long arg);

/* Pseudo-terminals (pty.cpp): the drivers of the numbered pairs and the
 * peer open of TIOCGPTPEER. */
extern struct tty_driver *ptm_driver;
extern struct tty_driver *pts_driver;
int ptmx_open(struct inode *inode, struct file *filp);
int ptm_open_peer(struct file *master, struct tty_struct *tty, int flags);
__END_DECLS

static inline struct tty_driver *tty_alloc_driver(unsigned int lines, unsigned long flags)
{
	return __tty_alloc_driver(lines, nullptr, flags);
}
static inline void tty_set_operations(struct tty_driver *driver, const struct tty_driver_ops *op)
{
	driver->ops = op;
}
static inline void put_tty_driver(struct tty_driver *d)
{
	tty_driver_kref_put(d);
}
