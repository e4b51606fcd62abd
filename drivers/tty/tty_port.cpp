/* Terminal ports: the per-line object drivers embed, with the generic
 * open (activate, wait for carrier), close (drain, shut down) and hang-up
 * that most drivers use as they stand. */
#include "tty_internal.h"
#include <vemar/tty_flip.h>
#include <vemar/delay.h>
#include <vemar/errno.h>
#include <vemar/gfp.h>
#include <vemar/jiffies.h>
#include <vemar/printk.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/file.h>

extern "C" size_t tty_port_default_receive_buf(struct tty_port *port, const u8 *p, const u8 *f, size_t count)
{
	struct tty_struct *tty = __atomic_load_n(&port->itty, __ATOMIC_ACQUIRE);
	if (!tty)
		return 0;
	struct tty_ldisc *disc = tty_ldisc_ref(tty);
	if (!disc)
		return 0;
	size_t ret = tty_ldisc_receive_buf(disc, p, f, count);
	tty_ldisc_deref(disc);
	return ret;
}

extern "C" void tty_port_default_wakeup(struct tty_port *port)
{
	struct tty_struct *tty = tty_port_tty_get(port);
	if (tty) {
		tty_wakeup(tty);
		tty_kref_put(tty);
	}
}

const struct tty_port_client_operations tty_port_default_client_ops = {
	.receive_buf = tty_port_default_receive_buf,
	.write_wakeup = tty_port_default_wakeup,
};

extern "C" void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof(*port));
	tty_buffer_init(port);
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	spin_lock_init(&port->lock);
	port->close_delay = (50 * HZ) / 100;
	port->closing_wait = (3000 * HZ) / 100;
	port->client_ops = &tty_port_default_client_ops;
	kref_init(&port->kref);
}

extern "C" void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (WARN_ON(index >= driver->num))
		return;
	driver->ports[index] = port;
}

extern "C" struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver,
							unsigned index, struct device *device, void *drvdata,
							const struct attribute_group **attr_grp)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device_attr(driver, index, device, drvdata, attr_grp);
}

extern "C" struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver, unsigned index,
						   struct device *device)
{
	return tty_port_register_device_attr(port, driver, index, device, nullptr, nullptr);
}

/* No serial-device bus exists: the serdev forms are the plain ones. */
extern "C" struct device *tty_port_register_device_attr_serdev(struct tty_port *port, struct tty_driver *driver,
							       unsigned index, struct device *device,
							       void *drvdata, const struct attribute_group **attr_grp)
{
	return tty_port_register_device_attr(port, driver, index, device, drvdata, attr_grp);
}

extern "C" struct device *tty_port_register_device_serdev(struct tty_port *port, struct tty_driver *driver,
							  unsigned index, struct device *device)
{
	return tty_port_register_device_attr(port, driver, index, device, nullptr, nullptr);
}

extern "C" void tty_port_unregister_device(struct tty_port *, struct tty_driver *driver, unsigned index)
{
	tty_unregister_device(driver, index);
}

extern "C" int tty_port_alloc_xmit_buf(struct tty_port *port)
{
	mutex_lock(&port->buf_mutex);
	if (port->xmit_buf == nullptr)
		port->xmit_buf = (unsigned char *)get_zeroed_page(GFP_KERNEL);
	mutex_unlock(&port->buf_mutex);
	return port->xmit_buf ? 0 : -ENOMEM;
}

extern "C" void tty_port_free_xmit_buf(struct tty_port *port)
{
	mutex_lock(&port->buf_mutex);
	if (port->xmit_buf) {
		free_page((unsigned long)port->xmit_buf);
		port->xmit_buf = nullptr;
	}
	mutex_unlock(&port->buf_mutex);
}

extern "C" void tty_port_destroy(struct tty_port *port)
{
	tty_buffer_cancel_work(port);
	tty_buffer_free_all(port);
}

namespace {

void tty_port_destructor(struct kref *kref)
{
	struct tty_port *port = container_of(kref, struct tty_port, kref);
	/* A terminal still pointing here would read freed memory. */
	if (WARN_ON(port->itty))
		return;
	if (port->xmit_buf)
		free_page((unsigned long)port->xmit_buf);
	tty_port_destroy(port);
	if (port->ops && port->ops->destruct)
		port->ops->destruct(port);
	else
		kfree(port);
}

void tty_port_shutdown(struct tty_port *port, struct tty_struct *tty)
{
	mutex_lock(&port->mutex);
	if (port->console)
		goto out;
	if (tty_port_initialized(port)) {
		tty_port_set_initialized(port, false);
		/* A modem hangs up when DTR drops. */
		if (tty && C_HUPCL(tty))
			tty_port_lower_dtr_rts(port);
		if (port->ops && port->ops->shutdown)
			port->ops->shutdown(port);
	}
out:
	mutex_unlock(&port->mutex);
}

} // namespace

extern "C" void tty_port_put(struct tty_port *port)
{
	if (port)
		kref_put(&port->kref, tty_port_destructor);
}

extern "C" struct tty_struct *tty_port_tty_get(struct tty_port *port)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	struct tty_struct *tty = tty_kref_get(port->tty);
	spin_unlock_irqrestore(&port->lock, flags);
	return tty;
}

extern "C" void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	struct tty_struct *old = port->tty;
	port->tty = tty_kref_get(tty);
	spin_unlock_irqrestore(&port->lock, flags);
	tty_kref_put(old);
}

extern "C" void tty_port_hangup(struct tty_port *port)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	port->count = 0;
	struct tty_struct *tty = port->tty;
	if (tty)
		tty_flag_set(tty, TTY_IO_ERROR);
	port->tty = nullptr;
	spin_unlock_irqrestore(&port->lock, flags);
	tty_port_set_active(port, false);
	tty_port_shutdown(port, tty);
	tty_kref_put(tty);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
}

extern "C" void tty_port_tty_hangup(struct tty_port *port, bool check_clocal)
{
	struct tty_struct *tty = tty_port_tty_get(port);
	if (tty && (!check_clocal || !C_CLOCAL(tty)))
		tty_hangup(tty);
	tty_kref_put(tty);
}

extern "C" void tty_port_tty_wakeup(struct tty_port *port)
{
	port->client_ops->write_wakeup(port);
}

extern "C" bool tty_port_carrier_raised(struct tty_port *port)
{
	if (!port->ops || !port->ops->carrier_raised)
		return true;
	return port->ops->carrier_raised(port);
}

extern "C" void tty_port_raise_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, true);
}

extern "C" void tty_port_lower_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, false);
}

extern "C" int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	int do_clocal = 0, retval = 0;
	unsigned long flags;
	struct wait_entry wait;

	if (tty_io_error(tty)) {
		tty_port_set_active(port, true);
		return 0;
	}
	if (filp == nullptr || (filp->f_flags & O_NONBLOCK_BIT)) {
		/* Without carrier wait, a set speed still raises the lines. */
		if (C_BAUD(tty))
			tty_port_raise_dtr_rts(port);
		tty_port_set_active(port, true);
		return 0;
	}
	if (C_CLOCAL(tty))
		do_clocal = 1;

	retval = 0;
	init_wait_entry(&wait, 0);
	spin_lock_irqsave(&port->lock, flags);
	port->count--;
	port->blocked_opens++;
	spin_unlock_irqrestore(&port->lock, flags);

	while (1) {
		if (C_BAUD(tty) && tty_port_initialized(port))
			tty_port_raise_dtr_rts(port);
		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		if (tty_hung_up_p(filp) || !tty_port_initialized(port)) {
			retval = (port->flags & ASYNC_HUP_NOTIFY) ? -EAGAIN : -ERESTARTSYS;
			break;
		}
		/* The driver's carrier is never asked under CLOCAL. */
		if (do_clocal || tty_port_carrier_raised(port))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		tty_unlock(tty);
		schedule();
		tty_lock(tty);
	}
	finish_wait(&port->open_wait, &wait);

	spin_lock_irqsave(&port->lock, flags);
	if (!tty_hung_up_p(filp))
		port->count++;
	port->blocked_opens--;
	spin_unlock_irqrestore(&port->lock, flags);
	if (retval == 0)
		tty_port_set_active(port, true);
	return retval;
}

namespace {

void tty_port_drain_delay(struct tty_port *port, struct tty_struct *tty)
{
	unsigned int bps = tty_termios_baud_rate(&tty->termios);
	long timeout;
	if (bps > 1200) {
		timeout = (HZ * 10 * port->drain_delay) / bps;
		timeout = max_t(long, timeout, HZ / 10);
	} else {
		timeout = 2 * HZ;
	}
	schedule_timeout_interruptible(timeout);
}

} // namespace

extern "C" int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	unsigned long flags;
	if (tty_hung_up_p(filp))
		return 0;

	spin_lock_irqsave(&port->lock, flags);
	if (tty->count == 1 && port->count != 1) {
		pr_warn("%s %s: %s: tty->count = 1 port count = %d\n", tty_driver_name(tty), tty_name(tty),
			__func__, port->count);
		port->count = 1;
	}
	if (--port->count < 0) {
		pr_warn("%s %s: %s: bad port count (%d)\n", tty_driver_name(tty), tty_name(tty), __func__,
			port->count);
		port->count = 0;
	}
	if (port->count) {
		spin_unlock_irqrestore(&port->lock, flags);
		return 0;
	}
	spin_unlock_irqrestore(&port->lock, flags);

	tty->closing = 1;
	if (tty_port_initialized(port)) {
		/* A port stopped by TCOOFF must not hold the close forever. */
		if (tty->flow.tco_stopped)
			tty_driver_flush_buffer(tty);
		if (port->closing_wait != ASYNC_CLOSING_WAIT_NONE)
			tty_wait_until_sent(tty, port->closing_wait);
		if (port->drain_delay)
			tty_port_drain_delay(port, tty);
	}
	tty_ldisc_flush(tty);
	return 1;
}

extern "C" void tty_port_close_end(struct tty_port *port, struct tty_struct *tty)
{
	tty_ldisc_flush(tty);
	tty->closing = 0;
	if (port->blocked_opens) {
		if (port->close_delay)
			msleep_interruptible(port->close_delay * 1000 / HZ);
		wake_up_interruptible(&port->open_wait);
	}
	tty_port_set_active(port, false);
}

extern "C" void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	if (tty_port_close_start(port, tty, filp) == 0)
		return;
	tty_port_shutdown(port, tty);
	if (!port->console)
		tty_flag_set(tty, TTY_IO_ERROR);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}

extern "C" int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty)
{
	tty->port = port;
	return tty_standard_install(driver, tty);
}

extern "C" int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	spin_lock_irq(&port->lock);
	++port->count;
	spin_unlock_irq(&port->lock);
	tty_port_tty_set(port, tty);

	mutex_lock(&port->mutex);
	if (!tty_port_initialized(port)) {
		tty_flag_clear(tty, TTY_IO_ERROR);
		if (port->ops && port->ops->activate) {
			int retval = port->ops->activate(port, tty);
			if (retval) {
				mutex_unlock(&port->mutex);
				return retval;
			}
		}
		tty_port_set_initialized(port, true);
	}
	mutex_unlock(&port->mutex);
	return tty_port_block_til_ready(port, tty, filp);
}
