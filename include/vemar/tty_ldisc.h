/* Line disciplines: the operations table a discipline registers, the
 * instance attached to one terminal and the reader/writer semaphore that
 * guards it (drivers/tty/tty_ldisc.cpp, tty_ldsem.cpp).  Used by the tty
 * core, N_TTY and any discipline a driver or module registers. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>

struct tty_struct;
struct file;
struct module;
struct poll_table_struct;
struct ktermios;

/* The semaphore: the low 32 bits of count are active holders; the whole
 * value is negative while a writer holds it or anybody waits. */
struct ld_semaphore {
	atomic_long_t count;
	raw_spinlock_t wait_lock;
	unsigned int wait_readers;
	struct list_head read_wait;
	struct list_head write_wait;
};

#define LDSEM_ACTIVE_MASK 0xffffffffL
#define LDSEM_UNLOCKED 0L
#define LDSEM_ACTIVE_BIAS 1L
#define LDSEM_WAIT_BIAS (-LDSEM_ACTIVE_MASK - 1)
#define LDSEM_READ_BIAS LDSEM_ACTIVE_BIAS
#define LDSEM_WRITE_BIAS (LDSEM_WAIT_BIAS + LDSEM_ACTIVE_BIAS)
static_assert(LDSEM_WAIT_BIAS == -0x100000000L && LDSEM_WRITE_BIAS == -0xffffffffL);

#define NR_LDISCS 30
#define N_TTY 0
#define N_NULL 27

struct ldisc_ops {
	const char *name;
	int num;
	int flags;
	int (*open)(struct tty_struct *tty);
	void (*close)(struct tty_struct *tty);
	void (*flush_buffer)(struct tty_struct *tty);
	ssize_t (*read)(struct tty_struct *tty, struct file *file, u8 *buf, size_t nr, void **cookie,
			unsigned long offset);
	ssize_t (*write)(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr);
	int (*ioctl)(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, const struct ktermios *old);
	unsigned int (*poll)(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait);
	void (*hangup)(struct tty_struct *tty);
	void (*receive_buf)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	void (*write_wakeup)(struct tty_struct *tty);
	void (*dcd_change)(struct tty_struct *tty, bool active);
	size_t (*receive_buf2)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	struct module *owner;
};

struct tty_ldisc {
	struct ldisc_ops *ops;
	struct tty_struct *tty;
};

#define MAX_SCHEDULE_TIMEOUT_LDSEM ((long)(~0UL >> 1))

__BEGIN_DECLS
void __init_ldsem(struct ld_semaphore *sem, const char *name, void *key);
int ldsem_down_read(struct ld_semaphore *sem, long timeout);
int ldsem_down_read_trylock(struct ld_semaphore *sem);
int ldsem_down_write(struct ld_semaphore *sem, long timeout);
int ldsem_down_write_trylock(struct ld_semaphore *sem);
void ldsem_up_read(struct ld_semaphore *sem);
void ldsem_up_write(struct ld_semaphore *sem);

int tty_register_ldisc(struct ldisc_ops *new_ldisc);
void tty_unregister_ldisc(struct ldisc_ops *ldisc);
struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty);
struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty);
void tty_ldisc_deref(struct tty_ldisc *ld);
void tty_ldisc_flush(struct tty_struct *tty);
int tty_set_ldisc(struct tty_struct *tty, int disc);
int tty_ldisc_reinit(struct tty_struct *tty, int disc);
void tty_ldisc_hangup(struct tty_struct *tty, bool reinit);
int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty);
void tty_ldisc_release(struct tty_struct *tty);
int tty_ldisc_init(struct tty_struct *tty);
void tty_ldisc_deinit(struct tty_struct *tty);
int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout);
void tty_ldisc_unlock(struct tty_struct *tty);
void tty_ldisc_begin(void);

void n_tty_inherit_ops(struct ldisc_ops *ops);
void n_tty_init(void);
__END_DECLS

#define init_ldsem(sem) __init_ldsem((sem), #sem, nullptr)
