/* The terminal core: driver registration with character devices and class
 * devices, terminal objects from first open to the last reference, the
 * file operations every terminal node uses, /dev/tty and /dev/console with
 * its redirection, in-kernel opens, hang-up and the secure attention key. */
#include "tty_internal.h"

#include <vemar/capability.h>
#include <vemar/cdev.h>
#include <vemar/console.h>
#include <vemar/device.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/init.h>
#include <vemar/ktime.h>
#include <vemar/panic.h>
#include <vemar/poll.h>
#include <vemar/ratelimit.h>
#include <vemar/sched.h>
#include <vemar/signal_group.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/task.h>
#include <vemar/uaccess.h>
#include <vemar/uio.h>

struct ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_line = 0,
	.c_cc = { 0x03, 0x1c, 0x7f, 0x15, 0x04, 0, 1, 0, 0x11, 0x13, 0x1a, 0, 0x12, 0x0f, 0x17, 0x16, 0 },
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};
static_assert((ICRNL | IXON) == 0x500);

LIST_HEAD(tty_drivers);
DEFINE_MUTEX(tty_mutex);
struct class_ *tty_class;

DEFINE_SPINLOCK(redirect_lock);
struct file *redirect;

namespace {

/* The class devices of terminal lines, found again by device number. */
struct tty_node {
	struct device dev;
	struct list_head link;
};
LIST_HEAD(tty_nodes);
DEFINE_SPINLOCK(tty_nodes_lock);

void tty_node_release(struct device *dev)
{
	kfree(container_of(dev, struct tty_node, dev));
}

struct device *tty_node_find(dev_t devt)
{
	struct device *found = nullptr;
	spin_lock(&tty_nodes_lock);
	struct tty_node *n;
	list_for_each_entry(n, &tty_nodes, link) {
		if (n->dev.devt == devt) {
			found = get_device(&n->dev);
			break;
		}
	}
	spin_unlock(&tty_nodes_lock);
	return found;
}

char *tty_devnode(struct device *dev, umode_t *mode)
{
	if (mode && (dev->devt == MKDEV(5, 0) || dev->devt == MKDEV(5, 2)))
		*mode = 0666;
	return nullptr;
}

struct class_ tty_class_record = {
	.name = "tty",
	.devnode = tty_devnode,
};

/* Name of a pseudo-terminal line: stem, row letter, hexadecimal digit. */
void pty_line_name(struct tty_driver *driver, int index, char *p)
{
	static const char ptychar[] = "pqrstuvwxyzabcde";
	int i = index + driver->name_base;
	snprintf(p, 64, "%s%c%x", driver->subtype == PTY_TYPE_SLAVE ? "tty" : driver->name, ptychar[(i >> 4) & 0xf],
		 i & 0xf);
}

void tty_line_name(struct tty_driver *driver, int index, char *p)
{
	if (driver->flags & TTY_DRIVER_UNNUMBERED_NODE)
		snprintf(p, 64, "%s", driver->name);
	else
		snprintf(p, 64, "%s%d", driver->name, index + driver->name_base);
}

int tty_cdev_add(struct tty_driver *driver, dev_t dev, unsigned int index, unsigned int count)
{
	/* Not expected to be called twice for one index. */
	WARN_ON(driver->cdevs[index]);
	struct cdev *c = cdev_alloc();
	if (!c)
		return -ENOMEM;
	c->ops = &tty_fops;
	c->owner = driver->owner;
	int err = cdev_add(c, dev, count);
	if (err)
		cdev_put(c);
	else
		driver->cdevs[index] = c;
	return err;
}

void destruct_tty_driver(struct kref *kref)
{
	struct tty_driver *driver = container_of(kref, struct tty_driver, kref);
	if (driver->flags & TTY_DRIVER_INSTALLED) {
		for (unsigned int i = 0; i < driver->num; i++) {
			if (driver->termios) {
				kfree(driver->termios[i]);
				driver->termios[i] = nullptr;
			}
			if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV))
				tty_unregister_device(driver, i);
		}
		if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC)
			cdev_del(driver->cdevs[0]);
	}
	kfree(driver->cdevs);
	kfree(driver->ports);
	kfree(driver->termios);
	kfree(driver->ttys);
	kfree(driver);
}

struct tty_driver *get_tty_driver(dev_t device, int *index)
{
	struct tty_driver *p;
	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		dev_t base = MKDEV(p->major, p->minor_start);
		if (device < base || device >= base + p->num)
			continue;
		*index = (int)(device - base);
		kref_get(&p->kref);
		return p;
	}
	return nullptr;
}

struct tty_driver *tty_lookup_driver(dev_t device, struct file *filp, int *index)
{
	struct tty_driver *driver = nullptr;
	if (device == MKDEV(5, 1)) {
		struct tty_driver *console_driver = console_device(index);
		if (console_driver) {
			kref_get(&console_driver->kref);
			driver = console_driver;
			if (driver && filp) {
				/* Opening the console never blocks. */
				filp->f_flags |= O_NONBLOCK_BIT;
				return driver;
			}
			tty_driver_kref_put(driver);
		}
		return (struct tty_driver *)ERR_PTR(-ENODEV);
	}
	/* (4, 0), the foreground virtual console, waits for the consoles. */
	driver = get_tty_driver(device, index);
	if (!driver)
		return (struct tty_driver *)ERR_PTR(-ENODEV);
	return driver;
}

struct tty_struct *tty_driver_lookup_tty(struct tty_driver *driver, struct file *file, int idx)
{
	struct tty_struct *tty;
	if (driver->ops->lookup) {
		if (!file)
			tty = (struct tty_struct *)ERR_PTR(-EIO);
		else
			tty = driver->ops->lookup(driver, file, idx);
	} else {
		if ((unsigned)idx >= driver->num)
			return (struct tty_struct *)ERR_PTR(-EINVAL);
		tty = driver->ttys[idx];
	}
	if (!IS_ERR(tty))
		tty_kref_get(tty);
	return tty;
}

void tty_driver_remove_tty(struct tty_driver *driver, struct tty_struct *tty)
{
	if (driver->ops->remove)
		driver->ops->remove(driver, tty);
	else
		driver->ttys[tty->index] = nullptr;
}

void release_one_tty(struct work_item *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);
	struct tty_driver *driver = tty->driver;
	if (tty->ops->cleanup)
		tty->ops->cleanup(tty);
	tty->magic = 0;
	tty_driver_kref_put(driver);
	spin_lock(&tty->files_lock);
	list_del_init(&tty->tty_files);
	spin_unlock(&tty->files_lock);
	put_pid(tty->ctrl.pgrp);
	put_pid(tty->ctrl.session);
	tty_ldisc_deinit(tty);
	if (tty->dev)
		put_device(tty->dev);
	kfree(tty->write_buf);
	tty->magic = (int)0xDEADDEAD;
	kfree(tty);
}

void queue_release_one_tty(struct kref *kref)
{
	struct tty_struct *tty = container_of(kref, struct tty_struct, kref);
	/* The memory is never freed in the caller's context. */
	INIT_WORK(&tty->hangup_work, release_one_tty);
	schedule_work(&tty->hangup_work);
}

void free_tty_struct(struct tty_struct *tty)
{
	tty_ldisc_deinit(tty);
	if (tty->dev)
		put_device(tty->dev);
	kfree(tty->write_buf);
	kfree(tty);
}

int tty_reopen(struct tty_struct *tty)
{
	struct tty_driver *driver = tty->driver;
	if (driver->type == TTY_DRIVER_TYPE_PTY && driver->subtype == PTY_TYPE_MASTER)
		return -EIO;
	if (!tty->count)
		return -EAGAIN;
	if (tty_flag_test(tty, TTY_EXCLUSIVE) && !capable(CAP_SYS_ADMIN))
		return -EBUSY;

	int retval = 0;
	if (!tty->ldisc) {
		if (!ldsem_down_write(&tty->ldisc_sem, TTY_LDISC_TIMEOUT))
			return -EBUSY;
		if (!tty->ldisc)
			retval = tty_ldisc_reinit(tty, tty->termios.c_line);
		ldsem_up_write(&tty->ldisc_sem);
	}
	if (retval == 0)
		tty->count++;
	return retval;
}

void tty_update_time(struct timespec64 *time)
{
	time64_t sec = ktime_get_real_seconds();
	/* Only every 8 seconds: a terminal's times need not be exact. */
	if ((sec ^ time->tv_sec) & ~(time64_t)7)
		time->tv_sec = sec;
}

ssize_t iterate_tty_read(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file, struct iov_iter *to)
{
	void *cookie = nullptr;
	unsigned long offset = 0;
	u8 kernel_buf[64];
	ssize_t retval = 0;
	size_t copied, count = iov_iter_count(to);

	do {
		ssize_t size = (ssize_t)min_t(size_t, count, sizeof(kernel_buf));
		size = ld->ops->read(tty, file, kernel_buf, (size_t)size, &cookie, offset);
		if (!size)
			break;
		if (size < 0) {
			if (retval)
				break;
			retval = size;
			/* An overflow report means nothing of this call counts. */
			if (retval == -EOVERFLOW)
				offset = 0;
			break;
		}
		copied = copy_to_iter(kernel_buf, (size_t)size, to);
		offset += copied;
		count -= copied;
		if (copied != (size_t)size) {
			/* The discipline still holds state: let it finish. */
			count = 0;
			retval = -EFAULT;
			if (cookie)
				continue;
			break;
		}
	} while (cookie);

	/* The buffer may have held a password. */
	memset(kernel_buf, 0, sizeof(kernel_buf));
	__asm__ volatile("" : : "r"(kernel_buf) : "memory");
	return offset ? (ssize_t)offset : retval;
}

ssize_t iterate_tty_write(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file, struct iov_iter *from)
{
	size_t chunk = TTY_WRITE_CHUNK;
	ssize_t ret, written = 0;
	size_t count = iov_iter_count(from);

	ret = tty_write_lock(tty, file->f_flags & O_NONBLOCK_BIT);
	if (ret < 0)
		return ret;

	if (tty_flag_test(tty, TTY_NO_WRITE_SPLIT))
		chunk = TTY_NOSPLIT_CHUNK;
	if (count < chunk)
		chunk = count;
	if (tty->write_cnt < (int)chunk) {
		if (chunk < 1024)
			chunk = 1024;
		u8 *buf_chunk = (u8 *)kmalloc(chunk, GFP_KERNEL);
		if (!buf_chunk) {
			ret = -ENOMEM;
			goto out;
		}
		kfree(tty->write_buf);
		tty->write_cnt = (int)chunk;
		tty->write_buf = buf_chunk;
	}

	for (;;) {
		size_t size = min_t(size_t, chunk, count);
		ret = -EFAULT;
		if (copy_from_iter(tty->write_buf, size, from) != size)
			break;
		ret = ld->ops->write(tty, file, tty->write_buf, size);
		if (ret <= 0)
			break;
		written += ret;
		if ((size_t)ret > size)
			break;
		if ((size_t)ret != size)
			iov_iter_revert(from, size - (size_t)ret);
		count -= (size_t)ret;
		if (!count)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(current))
			break;
		cond_resched();
	}
	if (written) {
		tty_update_time(&file_inode(file)->i_mtime);
		ret = written;
	}
out:
	tty_write_unlock(tty);
	return ret;
}

ssize_t file_tty_write(struct file *file, struct kiocb *, struct iov_iter *from)
{
	struct tty_struct *tty = file_tty(file);
	if (tty_paranoia_check(tty, file_inode(file), "tty_write"))
		return -EIO;
	if (!tty || !tty->ops->write || tty_io_error(tty))
		return -EIO;
	if (tty->ops->write_room == nullptr)
		tty_err(tty, "missing write_room method\n");
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	ssize_t ret;
	if (!ld->ops->write)
		ret = -EIO;
	else
		ret = iterate_tty_write(ld, tty, file, from);
	tty_ldisc_deref(ld);
	return ret;
}

ssize_t tty_read(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file_inode(file);
	struct tty_struct *tty = file_tty(file);

	if (tty_paranoia_check(tty, inode, "tty_read"))
		return -EIO;
	if (!tty || tty_io_error(tty))
		return -EIO;
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return 0;
	ssize_t ret = -EIO;
	if (ld->ops->read)
		ret = iterate_tty_read(ld, tty, file, to);
	tty_ldisc_deref(ld);
	if (ret > 0)
		tty_update_time(&inode->i_atime);
	return ret;
}

ssize_t tty_write(struct kiocb *iocb, struct iov_iter *from)
{
	return file_tty_write(iocb->ki_filp, iocb, from);
}

unsigned int tty_poll(struct file *filp, poll_table *wait)
{
	struct tty_struct *tty = file_tty(filp);
	if (tty_paranoia_check(tty, file_inode(filp), "tty_poll"))
		return 0;
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLRDNORM | EPOLLWRNORM;
	unsigned int ret = 0;
	if (ld->ops->poll)
		ret = ld->ops->poll(tty, filp, wait);
	tty_ldisc_deref(ld);
	return ret;
}

int tty_fasync(int, struct file *filp, int)
{
	struct tty_struct *tty = file_tty(filp);
	int retval = 0;
	tty_lock(tty);
	/* Interim: asynchronous notification lists arrive with the signal
	 * core's owner records; until then adding or removing succeeds and
	 * records nothing. */
	if (tty_hung_up_p(filp))
		retval = -ENOTTY;
	tty_unlock(tty);
	return retval;
}

void tty_show_fdinfo(struct seq_file *m, struct file *file)
{
	struct tty_struct *tty = file_tty(file);
	if (tty && tty->ops && tty->ops->show_fdinfo)
		tty->ops->show_fdinfo(tty, m);
}

ssize_t hung_up_tty_read(struct kiocb *, struct iov_iter *)
{
	return 0;
}
ssize_t hung_up_tty_write(struct kiocb *, struct iov_iter *)
{
	return -EIO;
}
unsigned int hung_up_tty_poll(struct file *, poll_table *)
{
	return EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLRDNORM | EPOLLWRNORM;
}
long hung_up_tty_ioctl(struct file *, unsigned int cmd, unsigned long)
{
	return cmd == TIOCSPGRP ? -ENOTTY : -EIO;
}
long hung_up_tty_compat_ioctl(struct file *, unsigned int cmd, unsigned long)
{
	return cmd == TIOCSPGRP ? -ENOTTY : -EIO;
}
int hung_up_tty_fasync(int, struct file *, int)
{
	return -ENOTTY;
}

struct tty_struct *tty_kopen(dev_t device, int shared)
{
	struct tty_struct *tty;
	int index = -1;
	mutex_lock(&tty_mutex);
	struct tty_driver *driver = tty_lookup_driver(device, nullptr, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return (struct tty_struct *)driver;
	}
	tty = tty_driver_lookup_tty(driver, nullptr, index);
	if (IS_ERR(tty) || shared)
		goto out;
	if (tty) {
		tty_kref_put(tty);
		tty = (struct tty_struct *)ERR_PTR(-EBUSY);
	} else {
		tty = tty_init_dev(driver, index);
		if (IS_ERR(tty))
			goto out;
		tty_port_set_kopened(tty->port, true);
	}
out:
	mutex_unlock(&tty_mutex);
	tty_driver_kref_put(driver);
	return tty;
}

struct tty_struct *tty_open_current_tty(dev_t device, struct file *filp)
{
	if (device != MKDEV(5, 0))
		return nullptr;
	struct tty_struct *tty = get_current_tty();
	if (!tty)
		return (struct tty_struct *)ERR_PTR(-ENXIO);
	/* /dev/tty never blocks, whatever the line waits for. */
	filp->f_flags |= O_NONBLOCK_BIT;
	tty_lock(tty);
	tty_kref_put(tty);
	int retval = tty_reopen(tty);
	if (retval < 0) {
		tty_unlock(tty);
		tty = (struct tty_struct *)ERR_PTR(retval);
	}
	return tty;
}

struct tty_struct *tty_open_by_driver(dev_t device, struct file *filp)
{
	struct tty_struct *tty;
	struct tty_driver *driver;
	int index = -1, retval;

	mutex_lock(&tty_mutex);
	driver = tty_lookup_driver(device, filp, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return (struct tty_struct *)driver;
	}
	tty = tty_driver_lookup_tty(driver, filp, index);
	if (IS_ERR(tty)) {
		mutex_unlock(&tty_mutex);
		goto out;
	}
	if (tty) {
		if (tty_port_kopened(tty->port)) {
			tty_kref_put(tty);
			mutex_unlock(&tty_mutex);
			tty = (struct tty_struct *)ERR_PTR(-EBUSY);
			goto out;
		}
		mutex_unlock(&tty_mutex);
		retval = tty_lock_interruptible(tty);
		tty_kref_put(tty);
		if (retval) {
			if (retval == -EINTR)
				retval = -ERESTARTSYS;
			tty = (struct tty_struct *)ERR_PTR(retval);
			goto out;
		}
		retval = tty_reopen(tty);
		if (retval < 0) {
			tty_unlock(tty);
			tty = (struct tty_struct *)ERR_PTR(retval);
		}
	} else {
		tty = tty_init_dev(driver, index);
		mutex_unlock(&tty_mutex);
	}
out:
	tty_driver_kref_put(driver);
	return tty;
}

ssize_t show_cons_active(struct device *, struct device_attribute *, char *buf)
{
	struct console *cs[16];
	int i = 0;
	struct console *c;
	ssize_t count = 0;

	console_lock();
	for_each_console(c) {
		if (!c->device || !c->write)
			continue;
		if (!(c->flags & 4 /* CON_ENABLED */))
			continue;
		cs[i++] = c;
		if (i >= (int)ARRAY_SIZE(cs))
			break;
	}
	while (i--) {
		int index = cs[i]->index;
		struct tty_driver *drv = cs[i]->device(cs[i], &index);
		if (drv && (cs[i]->index > 0 || drv->major != 4)) {
			char name[64];
			tty_line_name(drv, index, name);
			count += snprintf(buf + count, PAGE_SIZE - (size_t)count, "%s%c", name, i ? ' ' : '\n');
		} else {
			count += snprintf(buf + count, PAGE_SIZE - (size_t)count, "%s%d%c", cs[i]->name, cs[i]->index,
					  i ? ' ' : '\n');
		}
	}
	console_unlock();
	return count;
}
DEVICE_ATTR(active, 0444, show_cons_active, nullptr);

struct attribute *cons_dev_attrs[] = { &dev_attr_active.attr, nullptr };
const struct attribute_group cons_dev_group = { .attrs = cons_dev_attrs };
const struct attribute_group *cons_dev_groups[] = { &cons_dev_group, nullptr };

struct cdev tty_cdev, console_cdev;
struct device *consdev;

struct device *tty_node_create(struct device *parent, dev_t devt, void *drvdata,
			       const struct attribute_group **groups, const char *name)
{
	auto *node = (struct tty_node *)kzalloc(sizeof(struct tty_node), GFP_KERNEL);
	if (!node)
		return (struct device *)ERR_PTR(-ENOMEM);
	struct device *dev = &node->dev;
	device_initialize(dev);
	dev->devt = devt;
	dev->class_ = tty_class;
	dev->parent = parent;
	dev->release = tty_node_release;
	dev->groups = groups;
	dev_set_drvdata(dev, drvdata);
	INIT_LIST_HEAD(&node->link);
	int retval = dev_set_name(dev, "%s", name);
	if (retval) {
		put_device(dev);
		return (struct device *)ERR_PTR(retval);
	}
	/* The add event waits until the caller's character device exists. */
	dev->kobj.uevent_suppress = 1;
	retval = device_add(dev);
	if (retval) {
		put_device(dev);
		return (struct device *)ERR_PTR(retval);
	}
	spin_lock(&tty_nodes_lock);
	list_add_tail(&node->link, &tty_nodes);
	spin_unlock(&tty_nodes_lock);
	return dev;
}

void tty_node_destroy(dev_t devt)
{
	struct device *dev = tty_node_find(devt);
	if (!dev)
		return;
	struct tty_node *node = container_of(dev, struct tty_node, dev);
	spin_lock(&tty_nodes_lock);
	list_del_init(&node->link);
	spin_unlock(&tty_nodes_lock);
	put_device(dev);
	device_unregister(dev);
}

void tty_node_release_event(struct device *dev)
{
	dev->kobj.uevent_suppress = 0;
	kobject_uevent(&dev->kobj, KOBJ_ADD);
}

} // namespace

const struct file_operations tty_fops = {
	.llseek = no_llseek,
	.read_iter = tty_read,
	.write_iter = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_compat_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
	.show_fdinfo = tty_show_fdinfo,
};

const struct file_operations console_fops = {
	.llseek = no_llseek,
	.read_iter = tty_read,
	.write_iter = redirected_tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_compat_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

const struct file_operations hung_up_tty_fops = {
	.llseek = no_llseek,
	.read_iter = hung_up_tty_read,
	.write_iter = hung_up_tty_write,
	.poll = hung_up_tty_poll,
	.unlocked_ioctl = hung_up_tty_ioctl,
	.compat_ioctl = hung_up_tty_compat_ioctl,
	.release = tty_release,
	.fasync = hung_up_tty_fasync,
};

/* ---- small operations ---- */

extern "C" int tty_paranoia_check(struct tty_struct *tty, struct inode *inode, const char *routine)
{
	if (!tty) {
		pr_warn("(%d:%d): %s: NULL tty\n", inode ? MAJOR(inode->i_rdev) : 0, inode ? MINOR(inode->i_rdev) : 0,
			routine);
		return 1;
	}
	if (tty->magic != TTY_MAGIC) {
		pr_warn("(%d:%d): %s: bad magic number\n", inode ? MAJOR(inode->i_rdev) : 0,
			inode ? MINOR(inode->i_rdev) : 0, routine);
		return 1;
	}
	return 0;
}

extern "C" const char *tty_name(const struct tty_struct *tty)
{
	if (!tty)
		return "NULL tty";
	return tty->name;
}

extern "C" const char *tty_driver_name(const struct tty_struct *tty)
{
	if (!tty || !tty->driver)
		return "";
	return tty->driver->name;
}

extern "C" dev_t tty_devnum(struct tty_struct *tty)
{
	return MKDEV(tty->driver->major, tty->driver->minor_start) + tty->index;
}

extern "C" int tty_put_char(struct tty_struct *tty, u8 ch)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, ch);
	return (int)tty->ops->write(tty, &ch, 1);
}

extern "C" void tty_wakeup(struct tty_struct *tty)
{
	if (tty_flag_test(tty, TTY_DO_WRITE_WAKEUP)) {
		struct tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	__wake_up(&tty->write_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLOUT);
}

extern "C" void __stop_tty(struct tty_struct *tty)
{
	if (tty->flow.stopped)
		return;
	tty->flow.stopped = true;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

extern "C" void stop_tty(struct tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->flow.lock, flags);
	__stop_tty(tty);
	spin_unlock_irqrestore(&tty->flow.lock, flags);
}

extern "C" void __start_tty(struct tty_struct *tty)
{
	if (!tty->flow.stopped || tty->flow.tco_stopped)
		return;
	tty->flow.stopped = false;
	if (tty->ops->start)
		tty->ops->start(tty);
	tty_wakeup(tty);
}

extern "C" void start_tty(struct tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->flow.lock, flags);
	__start_tty(tty);
	spin_unlock_irqrestore(&tty->flow.lock, flags);
}

extern "C" void tty_write_unlock(struct tty_struct *tty)
{
	mutex_unlock(&tty->atomic_write_lock);
	__wake_up(&tty->write_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLOUT);
}

extern "C" int tty_write_lock(struct tty_struct *tty, bool ndelay)
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

extern "C" int tty_send_xchar(struct tty_struct *tty, u8 ch)
{
	if (tty->ops->send_xchar) {
		down_read(&tty->termios_rwsem);
		tty->ops->send_xchar(tty, ch);
		up_read(&tty->termios_rwsem);
		return 0;
	}
	if (tty_write_lock(tty, false) < 0)
		return -ERESTARTSYS;
	down_read(&tty->termios_rwsem);
	bool was_stopped = tty->flow.stopped;
	if (was_stopped)
		start_tty(tty);
	tty->ops->write(tty, &ch, 1);
	if (was_stopped)
		stop_tty(tty);
	up_read(&tty->termios_rwsem);
	tty_write_unlock(tty);
	return 0;
}

extern "C" void tty_write_message(struct tty_struct *tty, char *msg)
{
	if (tty) {
		mutex_lock(&tty->atomic_write_lock);
		tty_lock(tty);
		if (tty->ops->write && tty->count > 0)
			tty->ops->write(tty, (const u8 *)msg, strlen(msg));
		tty_unlock(tty);
		tty_write_unlock(tty);
	}
}

extern "C" int tty_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount)
{
	memset(icount, 0, sizeof(*icount));
	if (tty->ops->get_icount)
		return tty->ops->get_icount(tty, icount);
	return -ENOTTY;
}

/* ---- drivers ---- */

extern "C" struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags)
{
	struct tty_driver *driver;
	unsigned int cdevs = 1;
	int err;

	if (!lines || (flags & TTY_DRIVER_UNNUMBERED_NODE && lines > 1))
		return (struct tty_driver *)ERR_PTR(-EINVAL);
	driver = (struct tty_driver *)kzalloc(sizeof(*driver), GFP_KERNEL);
	if (!driver)
		return (struct tty_driver *)ERR_PTR(-ENOMEM);
	kref_init(&driver->kref);
	driver->magic = TTY_DRIVER_MAGIC;
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;
	INIT_LIST_HEAD(&driver->tty_drivers);

	if (!(flags & TTY_DRIVER_DEVPTS_MEM)) {
		driver->ttys = (struct tty_struct **)kcalloc(lines, sizeof(*driver->ttys), GFP_KERNEL);
		driver->termios = (struct ktermios **)kcalloc(lines, sizeof(*driver->termios), GFP_KERNEL);
		if (!driver->ttys || !driver->termios) {
			err = -ENOMEM;
			goto err_free_all;
		}
	}
	if (!(flags & TTY_DRIVER_DYNAMIC_ALLOC)) {
		driver->ports = (struct tty_port **)kcalloc(lines, sizeof(*driver->ports), GFP_KERNEL);
		if (!driver->ports) {
			err = -ENOMEM;
			goto err_free_all;
		}
		cdevs = lines;
	}
	driver->cdevs = (struct cdev **)kcalloc(cdevs, sizeof(*driver->cdevs), GFP_KERNEL);
	if (!driver->cdevs) {
		err = -ENOMEM;
		goto err_free_all;
	}
	return driver;
err_free_all:
	kfree(driver->ports);
	kfree(driver->ttys);
	kfree(driver->termios);
	kfree(driver->cdevs);
	kfree(driver);
	return (struct tty_driver *)ERR_PTR(err);
}

extern "C" void tty_driver_kref_put(struct tty_driver *driver)
{
	kref_put(&driver->kref, destruct_tty_driver);
}

extern "C" int tty_register_driver(struct tty_driver *driver)
{
	int error;
	unsigned int i;
	dev_t dev;
	struct device *d;

	if (!driver->major) {
		error = alloc_chrdev_region(&dev, (unsigned)driver->minor_start, driver->num, driver->name);
		if (!error) {
			driver->major = (int)MAJOR(dev);
			driver->minor_start = (int)MINOR(dev);
		}
	} else {
		dev = MKDEV(driver->major, driver->minor_start);
		error = register_chrdev_region(dev, driver->num, driver->name);
	}
	if (error < 0)
		goto err;

	if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC) {
		error = tty_cdev_add(driver, dev, 0, driver->num);
		if (error)
			goto err_unreg_char;
	}

	mutex_lock(&tty_mutex);
	list_add(&driver->tty_drivers, &tty_drivers);
	mutex_unlock(&tty_mutex);

	if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV)) {
		for (i = 0; i < driver->num; i++) {
			d = tty_register_device(driver, i, nullptr);
			if (IS_ERR(d)) {
				error = (int)PTR_ERR(d);
				goto err_unreg_devs;
			}
		}
	}
	/* The /proc/tty/driver entry waits for a proc directory of its own. */
	driver->flags |= TTY_DRIVER_INSTALLED;
	return 0;

err_unreg_devs:
	while (i-- > 0)
		tty_unregister_device(driver, i);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
	if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC) {
		cdev_del(driver->cdevs[0]);
		driver->cdevs[0] = nullptr;
	}
err_unreg_char:
	unregister_chrdev_region(dev, driver->num);
err:
	return error;
}

extern "C" void tty_unregister_driver(struct tty_driver *driver)
{
	unregister_chrdev_region(MKDEV(driver->major, driver->minor_start), driver->num);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
}

extern "C" struct device *tty_register_device_attr(struct tty_driver *driver, unsigned index, struct device *device,
						   void *drvdata, const struct attribute_group **attr_grp)
{
	char name[64];
	dev_t devt = MKDEV(driver->major, driver->minor_start) + index;

	if (index >= driver->num) {
		pr_err("%s: Attempt to register invalid tty line number (%d)\n", driver->name, index);
		return (struct device *)ERR_PTR(-EINVAL);
	}
	if (driver->type == TTY_DRIVER_TYPE_PTY)
		pty_line_name(driver, (int)index, name);
	else
		tty_line_name(driver, (int)index, name);

	struct device *dev = tty_node_create(device, devt, drvdata, attr_grp, name);
	if (IS_ERR(dev))
		return dev;

	if (!(driver->flags & TTY_DRIVER_DYNAMIC_ALLOC)) {
		/* A reused minor starts from init_termios again. */
		if (driver->termios) {
			kfree(driver->termios[index]);
			driver->termios[index] = nullptr;
		}
		int retval = tty_cdev_add(driver, devt, index, 1);
		if (retval) {
			tty_node_destroy(devt);
			return (struct device *)ERR_PTR(retval);
		}
	}
	tty_node_release_event(dev);
	return dev;
}

extern "C" struct device *tty_register_device(struct tty_driver *driver, unsigned index, struct device *device)
{
	return tty_register_device_attr(driver, index, device, nullptr, nullptr);
}

extern "C" void tty_unregister_device(struct tty_driver *driver, unsigned index)
{
	tty_node_destroy(MKDEV(driver->major, driver->minor_start) + index);
	if (!(driver->flags & TTY_DRIVER_DYNAMIC_ALLOC) && driver->cdevs[index]) {
		cdev_del(driver->cdevs[index]);
		driver->cdevs[index] = nullptr;
	}
}

extern "C" int tty_dev_name_to_number(const char *name, dev_t *number)
{
	struct tty_driver *p;
	int ret;
	int index, prefix_length = 0;
	const char *str;

	for (str = name; *str && !(*str >= '0' && *str <= '9'); str++)
		;
	if (!*str)
		return -EINVAL;
	ret = kstrtoint(str, 10, &index);
	if (ret)
		return ret;
	prefix_length = (int)(str - name);

	mutex_lock(&tty_mutex);
	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		if (prefix_length == (int)strlen(p->name) && strncmp(name, p->name, (size_t)prefix_length) == 0) {
			if (index < (int)p->num) {
				*number = MKDEV(p->major, p->minor_start) + index;
				goto out;
			}
		}
	}
	ret = -ENODEV;
out:
	mutex_unlock(&tty_mutex);
	return ret;
}

/* ---- terminal objects ---- */

extern "C" void tty_init_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;
	if (tty->driver->flags & TTY_DRIVER_RESET_TERMIOS) {
		tty->termios = tty->driver->init_termios;
	} else {
		tp = tty->driver->termios ? tty->driver->termios[idx] : nullptr;
		if (tp != nullptr) {
			tty->termios = *tp;
			tty->termios.c_line = tty->driver->init_termios.c_line;
		} else {
			tty->termios = tty->driver->init_termios;
		}
	}
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
}

extern "C" void tty_save_termios(struct tty_struct *tty)
{
	int idx = tty->index;
	if (tty->driver->flags & TTY_DRIVER_RESET_TERMIOS || !tty->driver->termios)
		return;
	struct ktermios *tp = tty->driver->termios[idx];
	if (tp == nullptr) {
		tp = (struct ktermios *)kmalloc(sizeof(*tp), GFP_KERNEL);
		if (tp == nullptr)
			return;
		tty->driver->termios[idx] = tp;
	}
	*tp = tty->termios;
}

extern "C" int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty)
{
	tty_init_termios(tty);
	kref_get(&driver->kref);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

extern "C" struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx)
{
	auto *tty = (struct tty_struct *)kzalloc(sizeof(struct tty_struct), GFP_KERNEL);
	if (!tty)
		return nullptr;
	kref_init(&tty->kref);
	tty->magic = TTY_MAGIC;
	init_ldsem(&tty->ldisc_sem);
	if (tty_ldisc_init(tty)) {
		kfree(tty);
		return nullptr;
	}
	tty->ctrl.session = nullptr;
	tty->ctrl.pgrp = nullptr;
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->throttle_mutex);
	init_rwsem(&tty->termios_rwsem);
	mutex_init(&tty->winsize_mutex);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	INIT_WORK(&tty->hangup_work, tty_vhangup_work);
	mutex_init(&tty->atomic_write_lock);
	spin_lock_init(&tty->ctrl.lock);
	spin_lock_init(&tty->flow.lock);
	spin_lock_init(&tty->files_lock);
	INIT_LIST_HEAD(&tty->tty_files);
	INIT_WORK(&tty->SAK_work, do_SAK_work);

	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	tty_line_name(driver, idx, tty->name);
	tty->dev = tty_node_find(tty_devnum(tty));
	return tty;
}

extern "C" void release_tty(struct tty_struct *tty, int idx)
{
	WARN_ON(tty->index != idx);
	if (tty->ops->shutdown)
		tty->ops->shutdown(tty);
	tty_save_termios(tty);
	tty_driver_remove_tty(tty->driver, tty);
	if (tty->port)
		tty->port->itty = nullptr;
	if (tty->link && tty->link->port)
		tty->link->port->itty = nullptr;
	if (tty->port)
		tty_buffer_cancel_work(tty->port);
	if (tty->link && tty->link->port)
		tty_buffer_cancel_work(tty->link->port);
	tty_kref_put(tty->link);
	tty_kref_put(tty);
}

extern "C" struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx)
{
	static DEFINE_RATELIMIT_STATE(port_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	static DEFINE_RATELIMIT_STATE(ldisc_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	struct tty_struct *tty;
	int retval;

	tty = alloc_tty_struct(driver, idx);
	if (!tty)
		return (struct tty_struct *)ERR_PTR(-ENOMEM);

	tty_lock(tty);
	if (driver->ops->install)
		retval = driver->ops->install(driver, tty);
	else
		retval = tty_standard_install(driver, tty);
	if (retval < 0) {
		tty_unlock(tty);
		free_tty_struct(tty);
		return (struct tty_struct *)ERR_PTR(retval);
	}

	if (!tty->port && driver->ports)
		tty->port = driver->ports[idx];
	if (!tty->port) {
		if (__ratelimit(&port_rs))
			pr_warn("%s: %s driver does not set tty->port. This would crash the kernel. Fix the driver!\n",
				__func__, tty->driver->name);
		retval = -EINVAL;
		goto err_release_lock;
	}

	if (!ldsem_down_write(&tty->ldisc_sem, TTY_LDISC_TIMEOUT)) {
		retval = -EBUSY;
		goto err_release_lock;
	}
	tty->port->itty = tty;
	retval = tty_ldisc_setup(tty, tty->link);
	ldsem_up_write(&tty->ldisc_sem);
	if (retval) {
		if (__ratelimit(&ldisc_rs))
			tty_info(tty, "ldisc open failed (%d), clearing slot %d\n", retval, idx);
		goto err_release_tty;
	}
	return tty;

err_release_lock:
err_release_tty:
	tty_unlock(tty);
	release_tty(tty, idx);
	return (struct tty_struct *)ERR_PTR(retval);
}

extern "C" void tty_kref_put(struct tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, queue_release_one_tty);
}

extern "C" void tty_release_struct(struct tty_struct *tty, int idx)
{
	tty_ldisc_release(tty);
	flush_work(&tty->SAK_work);
	flush_work(&tty->hangup_work);
	if (tty->link) {
		flush_work(&tty->link->SAK_work);
		flush_work(&tty->link->hangup_work);
	}
	mutex_lock(&tty_mutex);
	release_tty(tty, idx);
	mutex_unlock(&tty_mutex);
}

extern "C" void tty_kclose(struct tty_struct *tty)
{
	tty_ldisc_release(tty);
	flush_work(&tty->SAK_work);
	flush_work(&tty->hangup_work);
	if (tty->link) {
		flush_work(&tty->link->SAK_work);
		flush_work(&tty->link->hangup_work);
	}
	mutex_lock(&tty_mutex);
	tty_port_set_kopened(tty->port, false);
	release_tty(tty, tty->index);
	mutex_unlock(&tty_mutex);
}

extern "C" struct tty_struct *tty_kopen_exclusive(dev_t device)
{
	return tty_kopen(device, 0);
}

extern "C" struct tty_struct *tty_kopen_shared(dev_t device)
{
	return tty_kopen(device, 1);
}

/* ---- files ---- */

extern "C" void tty_default_fops(struct file_operations *fops)
{
	*fops = tty_fops;
}

extern "C" bool tty_hung_up_p(struct file *filp)
{
	return filp && filp->f_op == &hung_up_tty_fops;
}

extern "C" int tty_alloc_file(struct file *file)
{
	auto *priv = (struct tty_file_private *)kmalloc(sizeof(struct tty_file_private), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	file->private_data = priv;
	return 0;
}

extern "C" void tty_add_file(struct tty_struct *tty, struct file *file)
{
	auto *priv = (struct tty_file_private *)file->private_data;
	priv->tty = tty;
	priv->file = file;
	spin_lock(&tty->files_lock);
	list_add(&priv->list, &tty->tty_files);
	spin_unlock(&tty->files_lock);
}

extern "C" void tty_free_file(struct file *file)
{
	auto *priv = (struct tty_file_private *)file->private_data;
	file->private_data = nullptr;
	kfree(priv);
}

namespace {

void tty_del_file(struct file *file)
{
	auto *priv = (struct tty_file_private *)file->private_data;
	struct tty_struct *tty = priv->tty;
	spin_lock(&tty->files_lock);
	list_del(&priv->list);
	spin_unlock(&tty->files_lock);
	tty_free_file(file);
}

int tty_release_checks(struct tty_struct *tty, int idx)
{
	if (idx < 0 || (unsigned)idx >= tty->driver->num)
		return -1;
	if (tty->driver->flags & TTY_DRIVER_DEVPTS_MEM)
		return 0;
	if (tty != tty->driver->ttys[idx])
		return -1;
	if (tty->driver->other) {
		struct tty_struct *o_tty = tty->link;
		if (o_tty != tty->driver->other->ttys[idx])
			return -1;
		if (o_tty->link != tty)
			return -1;
	}
	return 0;
}

} // namespace

extern "C" int tty_check_count(struct tty_struct *tty, const char *routine)
{
	struct list_head *p;
	int count = 0, kopen_count = 0;
	spin_lock(&tty->files_lock);
	list_for_each(p, &tty->tty_files)
		count++;
	spin_unlock(&tty->files_lock);
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_SLAVE && tty->link &&
	    tty->link->count)
		count++;
	if (tty_port_kopened(tty->port))
		kopen_count++;
	if (tty->count != (count + kopen_count)) {
		tty_warn(tty, "%s: tty->count(%d) != (#fd's(%d) + #kopen's(%d))\n", routine, tty->count, count,
			 kopen_count);
		return count + kopen_count;
	}
	return 0;
}

extern "C" int tty_open(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty;
	int noctty, retval;
	dev_t device = inode->i_rdev;
	unsigned saved_flags = filp->f_flags;

	nonseekable_open(inode, filp);
retry_open:
	retval = tty_alloc_file(filp);
	if (retval)
		return -ENOMEM;

	tty = tty_open_current_tty(device, filp);
	if (!tty)
		tty = tty_open_by_driver(device, filp);

	if (IS_ERR(tty)) {
		tty_free_file(filp);
		retval = (int)PTR_ERR(tty);
		if (retval != -EAGAIN || signal_pending(current))
			return retval;
		schedule();
		goto retry_open;
	}

	tty_add_file(tty, filp);
	tty_check_count(tty, __func__);

	if (tty->ops->open)
		retval = tty->ops->open(tty, filp);
	else
		retval = -ENODEV;
	filp->f_flags = saved_flags;

	if (retval) {
		tty_unlock(tty);
		tty_release(inode, filp);
		if (retval != -ERESTARTSYS)
			return retval;
		if (signal_pending(current))
			return retval;
		schedule();
		/* A hang-up may have swapped the operations meanwhile. */
		if (tty_hung_up_p(filp))
			filp->f_op = &tty_fops;
		goto retry_open;
	}
	tty_flag_clear(tty, TTY_HUPPED);

	noctty = (filp->f_flags & O_NOCTTY_BIT) || device == MKDEV(4, 0) || device == MKDEV(5, 1) ||
		 (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER);
	if (!noctty)
		tty_open_proc_set_tty(filp, tty);
	tty_unlock(tty);
	return 0;
}

extern "C" int tty_release(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty = file_tty(filp);
	struct tty_struct *o_tty = nullptr;
	int do_sleep, final;
	int idx;
	long timeout = 0;
	int once = 1;

	if (tty_paranoia_check(tty, inode, __func__))
		return 0;

	tty_lock(tty);
	tty_check_count(tty, __func__);

	idx = tty->index;
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		o_tty = tty->link;

	if (tty_release_checks(tty, idx)) {
		tty_unlock(tty);
		return 0;
	}

	if (tty->ops->close)
		tty->ops->close(tty, filp);

	/* The slave after its master. */
	tty_lock_slave(o_tty);

	while (1) {
		do_sleep = 0;
		if (tty->count <= 1) {
			if (waitqueue_active(&tty->read_wait)) {
				__wake_up(&tty->read_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLIN);
				do_sleep++;
			}
			if (waitqueue_active(&tty->write_wait)) {
				__wake_up(&tty->write_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLOUT);
				do_sleep++;
			}
		}
		if (o_tty && o_tty->count <= 1) {
			if (waitqueue_active(&o_tty->read_wait)) {
				__wake_up(&o_tty->read_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLIN);
				do_sleep++;
			}
			if (waitqueue_active(&o_tty->write_wait)) {
				__wake_up(&o_tty->write_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLOUT);
				do_sleep++;
			}
		}
		if (!do_sleep)
			break;
		if (once) {
			once = 0;
			tty_warn(tty, "read/write wait queue active!\n");
		}
		schedule_timeout_killable(timeout);
		if (timeout < 120 * HZ)
			timeout = 2 * timeout + 1;
		else
			timeout = MAX_SCHEDULE_TIMEOUT;
	}

	if (o_tty) {
		if (--o_tty->count < 0) {
			tty_warn(tty, "bad slave count (%d)\n", o_tty->count);
			o_tty->count = 0;
		}
	}
	if (--tty->count < 0) {
		tty_warn(tty, "bad tty->count (%d)\n", tty->count);
		tty->count = 0;
	}

	tty_del_file(filp);

	if (!tty->count) {
		read_lock(&tasklist_lock);
		session_clear_tty(tty->ctrl.session);
		if (o_tty)
			session_clear_tty(o_tty->ctrl.session);
		read_unlock(&tasklist_lock);
	}

	final = !tty->count && !(o_tty && o_tty->count);

	tty_unlock_slave(o_tty);
	tty_unlock(tty);

	if (!final)
		return 0;
	tty_release_struct(tty, idx);
	return 0;
}

extern "C" ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *iter)
{
	struct file *p = nullptr;
	spin_lock(&redirect_lock);
	if (redirect)
		p = get_file(redirect);
	spin_unlock(&redirect_lock);

	if (p) {
		ssize_t res = file_tty_write(p, iocb, iter);
		fput(p);
		return res;
	}
	return tty_write(iocb, iter);
}

extern "C" void console_sysfs_notify(void)
{
	if (consdev)
		sysfs_notify(&consdev->kobj, nullptr, "active");
}

/* ---- hang-up and SAK ---- */

extern "C" void __tty_hangup(struct tty_struct *tty, int exit_session)
{
	struct file *cons_filp = nullptr;
	struct file *filp, *f = nullptr;
	struct tty_file_private *priv;
	int closecount = 0, n;
	int refs;

	if (!tty)
		return;

	spin_lock(&redirect_lock);
	if (redirect && file_tty(redirect) == tty) {
		f = redirect;
		redirect = nullptr;
	}
	spin_unlock(&redirect_lock);

	tty_lock(tty);
	if (tty_flag_test(tty, TTY_HUPPED)) {
		tty_unlock(tty);
		if (f)
			fput(f);
		return;
	}

	/* Readers in N_TTY see this and stop waiting. */
	tty_flag_set(tty, TTY_HUPPING);

	tty_check_count(tty, "tty_hangup");

	spin_lock(&tty->files_lock);
	list_for_each_entry(priv, &tty->tty_files, list) {
		filp = priv->file;
		if (filp->f_op->write_iter == redirected_tty_write)
			cons_filp = filp;
		if (filp->f_op->write_iter != tty_write)
			continue;
		closecount++;
		filp->f_op = &hung_up_tty_fops;
	}
	spin_unlock(&tty->files_lock);

	refs = tty_signal_session_leader(tty, exit_session);
	while (refs--)
		tty_kref_put(tty);

	tty_ldisc_hangup(tty, cons_filp != nullptr);

	spin_lock_irq(&tty->ctrl.lock);
	tty_flag_clear(tty, TTY_THROTTLED);
	tty_flag_clear(tty, TTY_DO_WRITE_WAKEUP);
	put_pid(tty->ctrl.session);
	put_pid(tty->ctrl.pgrp);
	tty->ctrl.session = nullptr;
	tty->ctrl.pgrp = nullptr;
	tty->ctrl.pktstatus = 0;
	spin_unlock_irq(&tty->ctrl.lock);

	/* The console keeps its line: close the other files instead of
	 * hanging the driver up. */
	if (cons_filp) {
		if (tty->ops->close)
			for (n = 0; n < closecount; n++)
				tty->ops->close(tty, cons_filp);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}

	tty_flag_set(tty, TTY_HUPPED);
	tty_flag_clear(tty, TTY_HUPPING);
	tty_unlock(tty);

	if (f)
		fput(f);
}

extern "C" void tty_vhangup_work(struct work_item *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);
	__tty_hangup(tty, 0);
}

extern "C" void tty_hangup(struct tty_struct *tty)
{
	schedule_work(&tty->hangup_work);
}

extern "C" void tty_vhangup(struct tty_struct *tty)
{
	__tty_hangup(tty, 0);
}

extern "C" void tty_vhangup_self(void)
{
	struct tty_struct *tty = get_current_tty();
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
}

extern "C" void tty_vhangup_session(struct tty_struct *tty)
{
	__tty_hangup(tty, 1);
}

namespace {

struct sak_match {
	struct tty_struct *tty;
};

int this_tty(const void *t, struct file *file, unsigned fd)
{
	if (likely(file->f_op->read_iter != tty_read))
		return 0;
	return file_tty(file) != t ? 0 : (int)fd + 1;
}

void sak_kill(struct tty_struct *tty, struct task_struct *p, const char *why, int fd)
{
	if (fd >= 0)
		tty_notice(tty, "SAK: killed process %d (%s): by fd#%d\n", task_pid_nr_ns(p, nullptr), p->comm, fd);
	else
		tty_notice(tty, "SAK: killed process %d (%s): by %s\n", task_pid_nr_ns(p, nullptr), p->comm, why);
	kill_pid(p->signal->pids[PIDTYPE_TGID], SIGKILL, 1);
}

} // namespace

extern "C" void __do_SAK(struct tty_struct *tty)
{
	if (!tty)
		return;
	spin_lock_irq(&tty->ctrl.lock);
	struct pid *session = get_pid(tty->ctrl.session);
	spin_unlock_irq(&tty->ctrl.lock);

	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);

	read_lock(&tasklist_lock);
	struct task_struct *p;
	if (session) {
		hlist_for_each_entry(p, &session->tasks[PIDTYPE_SID], pid_links[PIDTYPE_SID])
			sak_kill(tty, p, "session", -1);
	}
	struct task_struct *g;
	list_for_each_entry(g, &init_task.tasks, tasks) {
		list_for_each_entry(p, &g->signal->thread_head, thread_node) {
			if (p->signal->tty == tty) {
				sak_kill(tty, p, "controlling tty", -1);
				continue;
			}
			task_lock(p);
			int i = p->files ? iterate_fd(p->files, 0, this_tty, tty) : 0;
			if (i != 0)
				sak_kill(tty, p, nullptr, i - 1);
			task_unlock(p);
		}
	}
	read_unlock(&tasklist_lock);
	put_pid(session);
}

extern "C" void do_SAK_work(struct work_item *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, SAK_work);
	__do_SAK(tty);
}

extern "C" struct device *tty_class_node_create(dev_t devt, const char *name)
{
	if (!tty_class)
		return (struct device *)ERR_PTR(-ENODEV);
	return tty_node_create(nullptr, devt, nullptr, nullptr, name);
}

extern "C" void do_SAK(struct tty_struct *tty)
{
	if (!tty)
		return;
	schedule_work(&tty->SAK_work);
}

/* ---- start-up ---- */

extern "C" int __init tty_class_init(void)
{
	int err = class_register(&tty_class_record);
	if (err)
		return err;
	tty_class = &tty_class_record;
	return 0;
}
postcore_initcall(tty_class_init);

extern "C" int __init tty_init(void)
{
	tty_ldisc_begin();
	cdev_init(&tty_cdev, &tty_fops);
	if (cdev_add(&tty_cdev, MKDEV(5, 0), 1) || register_chrdev_region(MKDEV(5, 0), 1, "/dev/tty") < 0)
		panic("Couldn't register /dev/tty driver\n");
	if (tty_class)
		tty_node_create(nullptr, MKDEV(5, 0), nullptr, nullptr, "tty");

	cdev_init(&console_cdev, &console_fops);
	if (cdev_add(&console_cdev, MKDEV(5, 1), 1) || register_chrdev_region(MKDEV(5, 1), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	if (tty_class) {
		consdev = tty_node_create(nullptr, MKDEV(5, 1), nullptr, cons_dev_groups, "console");
		if (IS_ERR(consdev))
			consdev = nullptr;
	}
	return 0;
}
fs_initcall(tty_init);
