/* Pseudo-terminals: pairs of terminals joined back to back, what one side
 * writes arriving as received input at the other.  Only the numbered kind:
 * /dev/ptmx (5:2) creates a master and takes a slave index from the devpts
 * instance of the opened node, whose slave node devpts then holds.  Packet
 * mode tells the master's reader of flow-control and flush events on the
 * slave. */
#include "tty_internal.h"
#include <vemar/cdev.h>
#include <vemar/cred.h>
#include <vemar/dcache.h>
#include <vemar/devpts_fs.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/mount.h>
#include <vemar/panic.h>
#include <vemar/poll.h>
#include <vemar/seq_file.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/tty_flip.h>
#include <vemar/uaccess.h>

struct tty_driver *ptm_driver;
struct tty_driver *pts_driver;

namespace {

/* Guards the slave pointers kept in devpts nodes against the master's
 * close. */
DEFINE_MUTEX(devpts_mutex);

bool is_slave(const struct tty_struct *tty)
{
	return tty->driver->subtype == PTY_TYPE_SLAVE;
}

void pty_close(struct tty_struct *tty, struct file *filp)
{
	if (!is_slave(tty)) {
		if (tty->count > 1)
			tty_warn(tty, "master close with count %d\n", tty->count);
	} else {
		if (tty_io_error(tty))
			return;
		if (tty->count > 2)
			return;
	}
	tty_flag_set(tty, TTY_IO_ERROR);
	wake_up_interruptible(&tty->read_wait);
	wake_up_interruptible(&tty->write_wait);
	spin_lock_irq(&tty->ctrl.lock);
	tty->ctrl.packet = false;
	spin_unlock_irq(&tty->ctrl.lock);
	if (!tty->link)
		return;
	tty_flag_set(tty->link, TTY_OTHER_CLOSED);
	wake_up_interruptible(&tty->link->read_wait);
	wake_up_interruptible(&tty->link->write_wait);
	if (!is_slave(tty)) {
		tty_flag_set(tty, TTY_OTHER_CLOSED);
		if (tty->driver == ptm_driver) {
			mutex_lock(&devpts_mutex);
			if (tty->link->driver_data)
				devpts_pty_kill((struct dentry *)tty->link->driver_data);
			mutex_unlock(&devpts_mutex);
		}
		tty_vhangup(tty->link);
	}
}

/* The flag stays set, so that the discipline keeps calling here each time
 * its ring drains, which is what wakes the peer's blocked writer. */
void pty_unthrottle(struct tty_struct *tty)
{
	tty_wakeup(tty->link);
	tty_flag_set(tty, TTY_THROTTLED);
}

ssize_t pty_write(struct tty_struct *tty, const u8 *buf, size_t c)
{
	if (tty->flow.stopped || !c)
		return 0;
	return (ssize_t)tty_insert_flip_string_and_push_buffer(tty->link->port, buf, c);
}

unsigned int pty_write_room(struct tty_struct *tty)
{
	if (tty->flow.stopped)
		return 0;
	return tty_buffer_space_avail(tty->link->port);
}

int pty_set_lock(struct tty_struct *tty, void *arg)
{
	u32 val;
	if (get_user_u32(&val, arg))
		return -EFAULT;
	if (val)
		tty_flag_set(tty, TTY_PTY_LOCK);
	else
		tty_flag_clear(tty, TTY_PTY_LOCK);
	return 0;
}

int pty_get_lock(struct tty_struct *tty, void *arg)
{
	u32 locked = tty_flag_test(tty, TTY_PTY_LOCK);
	return put_user_u32(locked, arg) ? -EFAULT : 0;
}

int pty_set_pktmode(struct tty_struct *tty, void *arg)
{
	u32 pktmode;
	if (get_user_u32(&pktmode, arg))
		return -EFAULT;
	spin_lock_irq(&tty->ctrl.lock);
	if (pktmode) {
		if (!tty->ctrl.packet) {
			tty->link->ctrl.pktstatus = 0;
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			tty->ctrl.packet = true;
		}
	} else {
		tty->ctrl.packet = false;
	}
	spin_unlock_irq(&tty->ctrl.lock);
	return 0;
}

int pty_get_pktmode(struct tty_struct *tty, void *arg)
{
	u32 pktmode = tty->ctrl.packet;
	return put_user_u32(pktmode, arg) ? -EFAULT : 0;
}

int pty_signal(struct tty_struct *tty, int sig)
{
	if (sig != SIGINT && sig != SIGQUIT && sig != SIGTSTP)
		return -EINVAL;
	if (tty->link) {
		struct pid *pgrp = tty_get_pgrp(tty->link);
		if (pgrp)
			kill_pgrp(pgrp, sig, 1);
		put_pid(pgrp);
	}
	return 0;
}

void pty_flush_buffer(struct tty_struct *tty)
{
	struct tty_struct *to = tty->link;
	if (!to)
		return;
	tty_buffer_flush(to, nullptr);
	if (to->ctrl.packet) {
		spin_lock_irq(&tty->ctrl.lock);
		tty->ctrl.pktstatus |= TIOCPKT_FLUSHWRITE;
		spin_unlock_irq(&tty->ctrl.lock);
		wake_up_interruptible(&to->read_wait);
	}
}

int pty_open(struct tty_struct *tty, struct file *filp)
{
	if (!tty || !tty->link)
		return -ENODEV;
	if (tty_flag_test(tty, TTY_OTHER_CLOSED))
		goto out;
	if (tty_flag_test(tty->link, TTY_PTY_LOCK))
		goto out;
	if (is_slave(tty) && tty->link->count != 1)
		goto out;
	tty_flag_clear(tty, TTY_IO_ERROR);
	tty_flag_clear(tty->link, TTY_OTHER_CLOSED);
	tty_flag_set(tty, TTY_THROTTLED);
	return 0;
out:
	tty_flag_set(tty, TTY_IO_ERROR);
	return -EIO;
}

void pty_set_termios(struct tty_struct *tty, const struct ktermios *old)
{
	/* See if packet mode change of state. */
	if (tty->link && tty->link->ctrl.packet) {
		bool extproc = (old->c_lflag & EXTPROC) || (tty->termios.c_lflag & EXTPROC);
		bool old_flow = (old->c_iflag & IXON) && old->c_cc[VSTOP] == '\023' && old->c_cc[VSTART] == '\021';
		bool new_flow = I_IXON(tty) && STOP_CHAR(tty) == '\023' && START_CHAR(tty) == '\021';
		if (old_flow != new_flow || extproc) {
			spin_lock_irq(&tty->ctrl.lock);
			if (old_flow != new_flow) {
				tty->ctrl.pktstatus &= ~(TIOCPKT_DOSTOP | TIOCPKT_NOSTOP);
				if (new_flow)
					tty->ctrl.pktstatus |= TIOCPKT_DOSTOP;
				else
					tty->ctrl.pktstatus |= TIOCPKT_NOSTOP;
			}
			if (extproc)
				tty->ctrl.pktstatus |= TIOCPKT_IOCTL;
			spin_unlock_irq(&tty->ctrl.lock);
			wake_up_interruptible(&tty->link->read_wait);
		}
	}
	tty->termios.c_cflag &= ~(CSIZE | PARENB);
	tty->termios.c_cflag |= (CS8 | CREAD);
}

int pty_resize(struct tty_struct *tty, struct winsize *ws)
{
	struct tty_struct *pty = tty->link;
	mutex_lock(&tty->winsize_mutex);
	if (memcmp(ws, &tty->winsize, sizeof(*ws))) {
		struct pid *pgrp = tty_get_pgrp(tty);
		struct pid *rpgrp = tty_get_pgrp(pty);
		if (pgrp)
			kill_pgrp(pgrp, SIGWINCH, 1);
		if (rpgrp != pgrp && rpgrp)
			kill_pgrp(rpgrp, SIGWINCH, 1);
		put_pid(pgrp);
		put_pid(rpgrp);
		tty->winsize = *ws;
		pty->winsize = *ws;
	}
	mutex_unlock(&tty->winsize_mutex);
	return 0;
}

void pty_start(struct tty_struct *tty)
{
	if (tty->link && tty->link->ctrl.packet) {
		unsigned long flags;
		spin_lock_irqsave(&tty->ctrl.lock, flags);
		tty->ctrl.pktstatus &= ~TIOCPKT_STOP;
		tty->ctrl.pktstatus |= TIOCPKT_START;
		spin_unlock_irqrestore(&tty->ctrl.lock, flags);
		__wake_up(&tty->link->read_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLIN);
	}
}

void pty_stop(struct tty_struct *tty)
{
	if (tty->link && tty->link->ctrl.packet) {
		unsigned long flags;
		spin_lock_irqsave(&tty->ctrl.lock, flags);
		tty->ctrl.pktstatus &= ~TIOCPKT_START;
		tty->ctrl.pktstatus |= TIOCPKT_STOP;
		spin_unlock_irqrestore(&tty->ctrl.lock, flags);
		__wake_up(&tty->link->read_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLIN);
	}
}

void pty_cleanup(struct tty_struct *tty)
{
	tty_port_put(tty->port);
}

/* Both drivers install through here; only a master is ever installed. */
int pty_unix98_install(struct tty_driver *driver, struct tty_struct *tty)
{
	if (driver->subtype != PTY_TYPE_MASTER)
		return -EIO;
	int idx = tty->index;
	auto *port0 = (struct tty_port *)kzalloc(sizeof(struct tty_port), GFP_KERNEL);
	auto *port1 = (struct tty_port *)kzalloc(sizeof(struct tty_port), GFP_KERNEL);
	struct tty_struct *o_tty = nullptr;
	if (!port0 || !port1)
		goto err;
	o_tty = alloc_tty_struct(driver->other, idx);
	if (!o_tty)
		goto err;
	tty_set_lock_subclass(o_tty);
	memset(&tty->termios_locked, 0, sizeof(tty->termios_locked));
	tty->termios = driver->init_termios;
	memset(&o_tty->termios_locked, 0, sizeof(o_tty->termios_locked));
	o_tty->termios = driver->other->init_termios;

	kref_get(&driver->other->kref);
	tty->link = o_tty;
	o_tty->link = tty;
	tty_port_init(port0);
	tty_port_init(port1);
	tty_buffer_set_limit(port0, 8192);
	tty_buffer_set_limit(port1, 8192);
	o_tty->port = port0;
	tty->port = port1;
	o_tty->port->itty = o_tty;

	kref_get(&driver->kref);
	tty->count++;
	o_tty->count++;
	return 0;
err:
	kfree(port0);
	kfree(port1);
	return -ENOMEM;
}

void pty_unix98_remove(struct tty_driver *driver, struct tty_struct *tty)
{
	struct pts_fs_info *fsi;
	if (tty->driver->subtype == PTY_TYPE_MASTER)
		fsi = (struct pts_fs_info *)tty->driver_data;
	else
		fsi = tty->link ? (struct pts_fs_info *)tty->link->driver_data : nullptr;
	if (fsi) {
		devpts_kill_index(fsi, tty->index);
		devpts_release(fsi);
	}
}

int pty_unix98_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCSPTLCK:
		return pty_set_lock(tty, (void *)arg);
	case TIOCGPTLCK:
		return pty_get_lock(tty, (void *)arg);
	case TIOCPKT:
		return pty_set_pktmode(tty, (void *)arg);
	case TIOCGPKT:
		return pty_get_pktmode(tty, (void *)arg);
	case TIOCGPTN: {
		return put_user_u32((u32)tty->index, (void *)arg) ? -EFAULT : 0;
	}
	case TIOCSIG:
		return pty_signal(tty, (int)arg);
	}
	return -ENOIOCTLCMD;
}

long pty_unix98_compat_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	/* The signal number is a plain value; every other argument is a
	 * 32-bit pointer. */
	if (cmd != TIOCSIG)
		arg = (unsigned long)(u32)arg;
	return pty_unix98_ioctl(tty, cmd, arg);
}

struct tty_struct *ptm_unix98_lookup(struct tty_driver *, struct file *, int)
{
	/* Masters are never found by number. */
	return (struct tty_struct *)ERR_PTR(-EIO);
}

struct tty_struct *pts_unix98_lookup(struct tty_driver *, struct file *file, int)
{
	mutex_lock(&devpts_mutex);
	auto *tty = (struct tty_struct *)devpts_get_priv(file->f_path.dentry);
	mutex_unlock(&devpts_mutex);
	if (!tty)
		tty = (struct tty_struct *)ERR_PTR(-EIO);
	return tty;
}

void pty_show_fdinfo(struct tty_struct *tty, struct seq_file *m)
{
	seq_printf(m, "tty-index:\t%d\n", tty->index);
}

const struct tty_driver_ops ptm_unix98_ops = {
	.lookup = ptm_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.ioctl = pty_unix98_ioctl,
	.compat_ioctl = pty_unix98_compat_ioctl,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
	.show_fdinfo = pty_show_fdinfo,
};

const struct tty_driver_ops pty_unix98_ops = {
	.lookup = pts_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.stop = pty_stop,
	.start = pty_start,
	.flush_buffer = pty_flush_buffer,
};

} // namespace

extern "C" int ptmx_open(struct inode *inode, struct file *filp)
{
	nonseekable_open(inode, filp);
	/* Change notifications for the shared multiplexer node say nothing. */
	filp->f_mode |= FMODE_NONOTIFY;
	int retval = tty_alloc_file(filp);
	if (retval)
		return retval;

	struct pts_fs_info *fsi = devpts_acquire(filp);
	if (IS_ERR(fsi)) {
		retval = (int)PTR_ERR(fsi);
		tty_free_file(filp);
		return retval;
	}

	mutex_lock(&devpts_mutex);
	int index = devpts_new_index(fsi);
	mutex_unlock(&devpts_mutex);
	if (index < 0) {
		devpts_release(fsi);
		tty_free_file(filp);
		return index;
	}

	mutex_lock(&tty_mutex);
	struct tty_struct *tty = tty_init_dev(ptm_driver, index);
	mutex_unlock(&tty_mutex);
	if (IS_ERR(tty)) {
		retval = (int)PTR_ERR(tty);
		devpts_kill_index(fsi, index);
		devpts_release(fsi);
		tty_free_file(filp);
		return retval;
	}

	/* The slave stays unopenable until the owner unlocks it. */
	tty_flag_set(tty, TTY_PTY_LOCK);
	tty->driver_data = fsi;
	tty_add_file(tty, filp);

	struct dentry *dentry = devpts_pty_new(fsi, index, tty->link);
	if (IS_ERR(dentry)) {
		retval = (int)PTR_ERR(dentry);
		goto err_release;
	}
	tty->link->driver_data = dentry;

	retval = ptm_driver->ops->open(tty, filp);
	if (retval)
		goto err_release;
	tty_unlock(tty);
	return 0;
err_release:
	tty_unlock(tty);
	/* Also frees the index and drops the instance. */
	tty_release(inode, filp);
	return retval;
}

namespace {
struct file_operations ptmx_fops;
struct cdev ptmx_cdev;
} // namespace

extern "C" int ptm_open_peer(struct file *master, struct tty_struct *tty, int flags)
{
	if (tty->driver != ptm_driver)
		return -EIO;
	int fd = get_unused_fd_flags((unsigned int)flags);
	if (fd < 0)
		return fd;
	struct vfsmount *mnt = devpts_mntget(master, (struct pts_fs_info *)tty->driver_data);
	if (IS_ERR(mnt)) {
		put_unused_fd((unsigned int)fd);
		return (int)PTR_ERR(mnt);
	}
	struct path path = { mnt, (struct dentry *)tty->link->driver_data };
	struct file *filp = dentry_open(&path, flags, current_cred());
	mntput(mnt);
	if (IS_ERR(filp)) {
		put_unused_fd((unsigned int)fd);
		return (int)PTR_ERR(filp);
	}
	fd_install((unsigned int)fd, filp);
	return fd;
}

extern "C" int __init pty_init(void)
{
	unsigned long flags = TTY_DRIVER_RESET_TERMIOS | TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV |
			      TTY_DRIVER_DEVPTS_MEM | TTY_DRIVER_DYNAMIC_ALLOC;
	ptm_driver = tty_alloc_driver(NR_UNIX98_PTY_MAX, flags);
	if (IS_ERR(ptm_driver))
		panic("Couldn't allocate Unix98 ptm driver");
	pts_driver = tty_alloc_driver(NR_UNIX98_PTY_MAX, flags);
	if (IS_ERR(pts_driver))
		panic("Couldn't allocate Unix98 pts driver");

	ptm_driver->driver_name = "pty_master";
	ptm_driver->name = "ptm";
	ptm_driver->major = UNIX98_PTY_MASTER_MAJOR;
	ptm_driver->minor_start = 0;
	ptm_driver->type = TTY_DRIVER_TYPE_PTY;
	ptm_driver->subtype = PTY_TYPE_MASTER;
	ptm_driver->init_termios = tty_std_termios;
	ptm_driver->init_termios.c_iflag = 0;
	ptm_driver->init_termios.c_oflag = 0;
	ptm_driver->init_termios.c_cflag = B38400 | CS8 | CREAD;
	ptm_driver->init_termios.c_lflag = 0;
	ptm_driver->init_termios.c_ispeed = 38400;
	ptm_driver->init_termios.c_ospeed = 38400;
	ptm_driver->other = pts_driver;
	tty_set_operations(ptm_driver, &ptm_unix98_ops);

	pts_driver->driver_name = "pty_slave";
	pts_driver->name = "pts";
	pts_driver->major = UNIX98_PTY_SLAVE_MAJOR;
	pts_driver->minor_start = 0;
	pts_driver->type = TTY_DRIVER_TYPE_PTY;
	pts_driver->subtype = PTY_TYPE_SLAVE;
	pts_driver->init_termios = tty_std_termios;
	pts_driver->init_termios.c_cflag = B38400 | CS8 | CREAD;
	pts_driver->init_termios.c_ispeed = 38400;
	pts_driver->init_termios.c_ospeed = 38400;
	pts_driver->other = ptm_driver;
	tty_set_operations(pts_driver, &pty_unix98_ops);

	if (tty_register_driver(ptm_driver))
		panic("Couldn't register Unix98 ptm driver");
	if (tty_register_driver(pts_driver))
		panic("Couldn't register Unix98 pts driver");

	tty_default_fops(&ptmx_fops);
	ptmx_fops.open = ptmx_open;
	cdev_init(&ptmx_cdev, &ptmx_fops);
	if (cdev_add(&ptmx_cdev, MKDEV(TTYAUX_MAJOR, 2), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, 2), 1, "/dev/ptmx") < 0)
		panic("Couldn't register /dev/ptmx driver");
	tty_class_node_create(MKDEV(TTYAUX_MAJOR, 2), "ptmx");
	return 0;
}
device_initcall(pty_init);
