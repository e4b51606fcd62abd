/* The serial core: one terminal driver per UART driver, one uart_state per
 * line with the transmit ring and the power state, the terminal operations
 * in uart_ops and the port operations in uart_port_ops, and the routines
 * UART drivers call from their interrupt handlers.  Lock order: the global
 * port mutex (add and remove only), the line's tty_port mutex, the port
 * spinlock. */
#include <vemar/serial_core.h>
#include <vemar/tty.h>
#include <vemar/tty_flip.h>
#include <vemar/tty_port.h>
#include <vemar/termios.h>
#include <vemar/console.h>
#include <vemar/device.h>
#include <vemar/slab.h>
#include <vemar/gfp.h>
#include <vemar/mm.h>
#include <vemar/sched.h>
#include <vemar/delay.h>
#include <vemar/jiffies.h>
#include <vemar/capability.h>
#include <vemar/uaccess.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/bug.h>
#include <vemar/kernel.h>
#include <vemar/mutex.h>
#include <vemar/wait.h>
#include <vemar/of.h>
#include <vemar/irqdesc.h>
#include <vemar/interrupt.h>
#include <vemar/kstrtox.h>

namespace {

DEFINE_MUTEX(port_mutex);

/* ---- port references for paths without the line mutex ---------------- */

struct uart_port *uart_port_ref(struct uart_state *state)
{
	if (atomic_inc_not_zero(&state->refcount))
		return state->uart_port;
	return nullptr;
}

void uart_port_deref(struct uart_port *uport)
{
	if (atomic_dec_and_test(&uport->state->refcount))
		wake_up(&uport->state->remove_wait);
}

/* The port under the port lock, with a reference; nullptr when none. */
struct uart_port *uart_port_lock(struct uart_state *state, unsigned long *flags)
{
	struct uart_port *uport = uart_port_ref(state);
	if (uport)
		spin_lock_irqsave(&uport->lock, *flags);
	return uport;
}

void uart_port_unlock(struct uart_port *uport, unsigned long flags)
{
	if (uport) {
		spin_unlock_irqrestore(&uport->lock, flags);
		uart_port_deref(uport);
	}
}

/* Under the line mutex the bound port can be read directly. */
inline struct uart_port *uart_port_check(struct uart_state *state)
{
	return state->uart_port;
}

void uart_stop(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned long flags;
	struct uart_port *port = uart_port_lock(state, &flags);
	if (port)
		port->ops->stop_tx(port);
	uart_port_unlock(port, flags);
}

void __uart_start(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port = state->uart_port;
	if (port && !uart_tx_stopped(port))
		port->ops->start_tx(port);
}

void uart_start(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned long flags;
	struct uart_port *port = uart_port_lock(state, &flags);
	__uart_start(tty);
	uart_port_unlock(port, flags);
}

void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear)
{
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	unsigned int old = port->mctrl;
	port->mctrl = (old & ~clear) | set;
	if (old != port->mctrl && !(port->rs485.flags & SER_RS485_ENABLED))
		port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);
}

#define uart_set_mctrl(port, set) uart_update_mctrl(port, set, 0)
#define uart_clear_mctrl(port, clear) uart_update_mctrl(port, 0, clear)

void uart_port_dtr_rts(struct uart_port *uport, bool raise)
{
	if (raise)
		uart_set_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
	else
		uart_clear_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
}

void uart_change_pm(struct uart_state *state, int pm_state)
{
	struct uart_port *port = uart_port_check(state);
	if (state->pm_state != pm_state) {
		if (port && port->ops->pm)
			port->ops->pm(port, (unsigned)pm_state, (unsigned)state->pm_state);
		state->pm_state = pm_state;
	}
}

void uart_change_speed(struct tty_struct *tty, struct uart_state *state, const struct ktermios *old_termios)
{
	struct uart_port *uport = uart_port_check(state);
	if (!tty || !uport || uport->type == PORT_UNKNOWN)
		return;
	struct ktermios *termios = &tty->termios;
	int hw_stopped;

	uport->ops->set_termios(uport, termios, old_termios);

	spin_lock_irq(&uport->lock);
	if (termios->c_cflag & CRTSCTS)
		uport->status |= UPSTAT_CTS_ENABLE;
	else
		uport->status &= ~UPSTAT_CTS_ENABLE;
	if (termios->c_cflag & CLOCAL)
		uport->status &= ~UPSTAT_DCD_ENABLE;
	else
		uport->status |= UPSTAT_DCD_ENABLE;
	hw_stopped = uport->hw_stopped;
	uport->hw_stopped = uart_softcts_mode(uport) && !(uport->ops->get_mctrl(uport) & TIOCM_CTS);
	if (uport->hw_stopped) {
		if (!hw_stopped)
			uport->ops->stop_tx(uport);
	} else {
		if (hw_stopped)
			__uart_start(tty);
	}
	spin_unlock_irq(&uport->lock);
}

/* Starts the hardware: 0, 1 (no usable hardware, or a failure hidden from
 * an administrator) or an error. */
int uart_port_startup(struct tty_struct *tty, struct uart_state *state, int init_hw)
{
	struct uart_port *uport = uart_port_check(state);
	if (uport->type == PORT_UNKNOWN)
		return 1;

	uart_change_pm(state, UART_PM_STATE_ON);

	unsigned long page = get_zeroed_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	spin_lock_irq(&uport->lock);
	if (!state->xmit.buf) {
		state->xmit.buf = (char *)page;
		uart_circ_clear(&state->xmit);
		spin_unlock_irq(&uport->lock);
	} else {
		spin_unlock_irq(&uport->lock);
		free_page(page);
	}

	int retval = uport->ops->startup(uport);
	if (retval == 0) {
		if (uart_console(uport) && uport->cons->cflag) {
			tty->termios.c_cflag = (u32)uport->cons->cflag;
			tty->termios.c_ispeed = uport->cons->input_speed;
			tty->termios.c_ospeed = uport->cons->output_speed;
			uport->cons->cflag = 0;
			uport->cons->input_speed = uport->cons->output_speed = 0;
		}
		uart_change_speed(tty, state, nullptr);
		if (init_hw && C_BAUD(tty))
			uart_port_dtr_rts(uport, true);
	}
	/* An administrator may still fix the port up with TIOCSSERIAL. */
	if (retval && capable(CAP_SYS_ADMIN))
		return 1;
	return retval;
}

int uart_startup(struct tty_struct *tty, struct uart_state *state, int init_hw)
{
	if (tty_port_initialized(&state->port))
		return 0;
	int retval = uart_port_startup(tty, state, init_hw);
	if (retval)
		tty_flag_set(tty, TTY_IO_ERROR);
	return retval;
}

void uart_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);
	wake_up_interruptible(&port->delta_msr_wait);
	if (uport) {
		uport->ops->shutdown(uport);
		synchronize_irq(uport->irq);
	}
}

void uart_free_xmit(struct uart_state *state, struct uart_port *uport)
{
	unsigned long flags;
	char *xmit_buf = nullptr;
	if (uport)
		spin_lock_irqsave(&uport->lock, flags);
	xmit_buf = state->xmit.buf;
	state->xmit.buf = nullptr;
	if (uport)
		spin_unlock_irqrestore(&uport->lock, flags);
	if (xmit_buf)
		free_page((unsigned long)xmit_buf);
}

void uart_shutdown(struct tty_struct *tty, struct uart_state *state)
{
	struct uart_port *uport = uart_port_check(state);
	struct tty_port *port = &state->port;
	if (tty)
		tty_flag_set(tty, TTY_IO_ERROR);
	if (tty_port_initialized(port)) {
		tty_port_set_initialized(port, false);
		/* The console keeps the settings the terminal had. */
		if (uport && uart_console(uport) && tty) {
			uport->cons->cflag = (int)tty->termios.c_cflag;
			uport->cons->input_speed = tty->termios.c_ispeed;
			uport->cons->output_speed = tty->termios.c_ospeed;
		}
		if (!tty || C_HUPCL(tty))
			uart_port_dtr_rts(uport, false);
		uart_port_shutdown(port);
	}
	tty_port_set_suspended(port, false);
	uart_free_xmit(state, uport);
}

/* ---- terminal operations -------------------------------------------- */

int uart_install(struct tty_driver *driver, struct tty_struct *tty)
{
	struct uart_driver *drv = (struct uart_driver *)driver->driver_state;
	struct uart_state *state = drv->state + tty->index;
	tty->driver_data = state;
	return tty_standard_install(driver, tty);
}

int uart_open(struct tty_struct *tty, struct file *filp)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	int retval = tty_port_open(&state->port, tty, filp);
	return retval > 0 ? 0 : retval;
}

int uart_port_activate(struct tty_port *port, struct tty_struct *tty)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);
	if (!uport || (uport->flags & UPF_DEAD))
		return -ENXIO;
	/* tty_port_open only calls this while the port is uninitialised. */
	int ret = uart_startup(tty, state, 0);
	if (ret > 0)
		tty_port_set_active(port, true);
	return ret;
}

void uart_close(struct tty_struct *tty, struct file *filp)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	if (!state) {
		struct uart_driver *drv = (struct uart_driver *)tty->driver->driver_state;
		struct tty_port *port = &drv->state[tty->index].port;
		spin_lock_irq(&port->lock);
		--port->count;
		spin_unlock_irq(&port->lock);
		return;
	}
	tty_port_close(tty->port, tty, filp);
}

void uart_tty_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);
	if (WARN(!uport, "detached port still initialized!\n"))
		return;
	spin_lock_irq(&uport->lock);
	if (uport->ops->halt_receive)
		uport->ops->halt_receive(uport);
	spin_unlock_irq(&uport->lock);
	uart_port_shutdown(port);
	/* A hangup can race with suspend. */
	tty_port_set_suspended(port, false);
	uart_free_xmit(state, uport);
	uart_change_pm(state, UART_PM_STATE_OFF);
}

ssize_t uart_write(struct tty_struct *tty, const u8 *buf, size_t count)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned long flags;
	ssize_t ret = 0;
	struct uart_port *port = uart_port_lock(state, &flags);
	struct circ_buf *circ = &state->xmit;
	if (!circ->buf) {
		if (port)
			port->ops->start_tx(port);
		uart_port_unlock(port, flags);
		return 0;
	}
	while (port) {
		int c = (int)(UART_XMIT_SIZE - circ->head);
		int space = uart_circ_chars_free(circ);
		if (space < c)
			c = space;
		if ((size_t)c > count)
			c = (int)count;
		if (c <= 0)
			break;
		memcpy(circ->buf + circ->head, buf, (size_t)c);
		circ->head = (circ->head + c) & (UART_XMIT_SIZE - 1);
		buf += c;
		count -= (size_t)c;
		ret += c;
	}
	__uart_start(tty);
	uart_port_unlock(port, flags);
	return ret;
}

int uart_put_char(struct tty_struct *tty, u8 c)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned long flags;
	int ret = 0;
	struct uart_port *port = uart_port_lock(state, &flags);
	struct circ_buf *circ = &state->xmit;
	if (!circ->buf) {
		uart_port_unlock(port, flags);
		return 0;
	}
	if (port && uart_circ_chars_free(circ) != 0) {
		circ->buf[circ->head] = (char)c;
		circ->head = (circ->head + 1) & (UART_XMIT_SIZE - 1);
		ret = 1;
	}
	uart_port_unlock(port, flags);
	return ret;
}

void uart_flush_chars(struct tty_struct *tty)
{
	uart_start(tty);
}

unsigned int uart_write_room(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned long flags;
	struct uart_port *port = uart_port_lock(state, &flags);
	unsigned int ret = state->xmit.buf ? (unsigned)uart_circ_chars_free(&state->xmit) : 0;
	uart_port_unlock(port, flags);
	return ret;
}

unsigned int uart_chars_in_buffer(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned long flags;
	struct uart_port *port = uart_port_lock(state, &flags);
	unsigned int ret = state->xmit.buf ? (unsigned)uart_circ_chars_pending(&state->xmit) : 0;
	uart_port_unlock(port, flags);
	return ret;
}

void uart_flush_buffer(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	BUG_ON(!state);
	unsigned long flags;
	struct uart_port *port = uart_port_lock(state, &flags);
	if (!port)
		return;
	uart_circ_clear(&state->xmit);
	if (port->ops->flush_buffer)
		port->ops->flush_buffer(port);
	uart_port_unlock(port, flags);
	tty_port_tty_wakeup(&state->port);
}

void uart_send_xchar(struct tty_struct *tty, u8 ch)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port = uart_port_ref(state);
	if (!port)
		return;
	if (port->ops->push_xchar) {
		port->ops->push_xchar(port, (char)ch);
	} else {
		unsigned long flags;
		spin_lock_irqsave(&port->lock, flags);
		port->x_char = ch;
		if (ch)
			port->ops->start_tx(port);
		spin_unlock_irqrestore(&port->lock, flags);
	}
	uart_port_deref(port);
}

void uart_throttle(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port = uart_port_ref(state);
	if (!port)
		return;
	unsigned int mask = UPSTAT_SYNC_FIFO;
	if (I_IXOFF(tty))
		mask |= UPSTAT_AUTOXOFF;
	if (C_CRTSCTS(tty))
		mask |= UPSTAT_AUTORTS;
	if (port->status & mask) {
		if (port->ops->throttle)
			port->ops->throttle(port);
		mask &= ~port->status;
	}
	if (mask & UPSTAT_AUTORTS)
		uart_clear_mctrl(port, TIOCM_RTS);
	if (mask & UPSTAT_AUTOXOFF)
		uart_send_xchar(tty, STOP_CHAR(tty));
	uart_port_deref(port);
}

void uart_unthrottle(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port = uart_port_ref(state);
	if (!port)
		return;
	unsigned int mask = UPSTAT_SYNC_FIFO;
	if (I_IXOFF(tty))
		mask |= UPSTAT_AUTOXOFF;
	if (C_CRTSCTS(tty))
		mask |= UPSTAT_AUTORTS;
	if (port->status & mask) {
		if (port->ops->unthrottle)
			port->ops->unthrottle(port);
		mask &= ~port->status;
	}
	if (mask & UPSTAT_AUTORTS)
		uart_set_mctrl(port, TIOCM_RTS);
	if (mask & UPSTAT_AUTOXOFF)
		uart_send_xchar(tty, START_CHAR(tty));
	uart_port_deref(port);
}

void uart_set_termios(struct tty_struct *tty, const struct ktermios *old_termios)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned int cflag = tty->termios.c_cflag;
	unsigned int iflag_mask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK;
	bool sw_changed = false;

	mutex_lock(&state->port.mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		goto out;
	if (uport->flags & UPF_SOFT_FLOW) {
		iflag_mask |= IXANY | IXON | IXOFF;
		sw_changed = tty->termios.c_cc[VSTART] != old_termios->c_cc[VSTART] ||
			     tty->termios.c_cc[VSTOP] != old_termios->c_cc[VSTOP];
	}
	if ((cflag ^ old_termios->c_cflag) == 0 && tty->termios.c_ospeed == old_termios->c_ospeed &&
	    tty->termios.c_ispeed == old_termios->c_ispeed &&
	    ((tty->termios.c_iflag ^ old_termios->c_iflag) & iflag_mask) == 0 && !sw_changed)
		goto out;

	uart_change_speed(tty, state, old_termios);
	cflag = tty->termios.c_cflag;
	if ((old_termios->c_cflag & CBAUD) && !(cflag & CBAUD)) {
		uart_clear_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
	} else if (!(old_termios->c_cflag & CBAUD) && (cflag & CBAUD)) {
		unsigned int mask = TIOCM_DTR;
		if (!(cflag & CRTSCTS) || !tty_throttled(tty))
			mask |= TIOCM_RTS;
		uart_set_mctrl(uport, mask);
	}
out:
	mutex_unlock(&state->port.mutex);
}

void uart_hangup(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	mutex_lock(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	WARN(!uport, "hangup of detached port!\n");
	if (tty_port_active(port)) {
		uart_flush_buffer(tty);
		uart_shutdown(tty, state);
		spin_lock_irq(&port->lock);
		port->count = 0;
		spin_unlock_irq(&port->lock);
		tty_port_set_active(port, false);
		tty_port_tty_set(port, nullptr);
		if (uport && !uart_console(uport))
			uart_change_pm(state, UART_PM_STATE_OFF);
		wake_up_interruptible(&port->open_wait);
		wake_up_interruptible(&port->delta_msr_wait);
	}
	mutex_unlock(&port->mutex);
}

int uart_break_ctl(struct tty_struct *tty, int break_state)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	int ret = -EIO;
	mutex_lock(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (uport) {
		if (uport->type != PORT_UNKNOWN && uport->ops->set_break)
			uport->ops->set_break(uport, break_state);
		ret = 0;
	}
	mutex_unlock(&port->mutex);
	return ret;
}

void uart_set_ldisc(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	if (!tty_port_initialized(port))
		return;
	mutex_lock(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (uport && uport->ops->set_ldisc)
		uport->ops->set_ldisc(uport, &tty->termios);
	mutex_unlock(&port->mutex);
}

void uart_wait_until_sent(struct tty_struct *tty, int timeout)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port = uart_port_ref(state);
	if (!port)
		return;
	if (port->type == PORT_UNKNOWN || port->fifosize == 0) {
		uart_port_deref(port);
		return;
	}
	long char_time = ((long)port->timeout - HZ / 50) / (long)port->fifosize;
	char_time = char_time / 5;
	if (char_time == 0)
		char_time = 1;
	if (timeout && timeout < char_time)
		char_time = timeout;
	if (timeout == 0 || timeout > 2 * (int)port->timeout)
		timeout = 2 * (int)port->timeout;
	unsigned long expire = jiffies + (unsigned long)timeout;
	while (!port->ops->xmit_done(port)) {
		msleep_interruptible(jiffies_to_msecs((unsigned long)char_time));
		if (signal_pending(current))
			break;
		if (time_after(jiffies, expire))
			break;
	}
	uart_port_deref(port);
}

int uart_tiocmget(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	int result = -EIO;
	mutex_lock(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (uport && !tty_io_error(tty)) {
		result = (int)uport->mctrl;
		spin_lock_irq(&uport->lock);
		result |= (int)uport->ops->get_mctrl(uport);
		spin_unlock_irq(&uport->lock);
	}
	mutex_unlock(&port->mutex);
	return result;
}

int uart_tiocmset(struct tty_struct *tty, unsigned int set, unsigned int clear)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	int ret = -EIO;
	mutex_lock(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (uport && !tty_io_error(tty)) {
		uart_update_mctrl(uport, set, clear);
		ret = 0;
	}
	mutex_unlock(&port->mutex);
	return ret;
}

int uart_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned long flags;
	struct uart_port *uport = uart_port_lock(state, &flags);
	if (!uport)
		return -EIO;
	struct uart_icount cnow = uport->icount;
	uart_port_unlock(uport, flags);
	icount->cts = (int)cnow.cts;
	icount->dsr = (int)cnow.dsr;
	icount->rng = (int)cnow.rng;
	icount->dcd = (int)cnow.dcd;
	icount->rx = (int)cnow.rx;
	icount->tx = (int)cnow.tx;
	icount->frame = (int)cnow.frame;
	icount->overrun = (int)cnow.overrun;
	icount->parity = (int)cnow.parity;
	icount->brk = (int)cnow.brk;
	icount->buf_overrun = (int)cnow.buf_overrun;
	return 0;
}

int uart_get_info(struct tty_port *port, struct serial_struct *retinfo)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	int ret = -ENODEV;
	memset(retinfo, 0, sizeof(*retinfo));
	mutex_lock(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (uport) {
		retinfo->type = (int)uport->type;
		retinfo->line = (int)uport->line;
		retinfo->port = (unsigned int)uport->iobase;
		retinfo->port_high = (unsigned int)((u64)uport->iobase >> 32);
		retinfo->irq = (int)uport->irq;
		retinfo->flags = (int)uport->flags;
		retinfo->xmit_fifo_size = (int)uport->fifosize;
		retinfo->baud_base = (int)(uport->uartclk / 16);
		retinfo->close_delay = (unsigned short)(jiffies_to_msecs(port->close_delay) / 10);
		retinfo->closing_wait = port->closing_wait == ASYNC_CLOSING_WAIT_NONE ?
						ASYNC_CLOSING_WAIT_NONE :
						(unsigned short)(jiffies_to_msecs(port->closing_wait) / 10);
		retinfo->custom_divisor = (int)uport->custom_divisor;
		retinfo->hub6 = uport->hub6_index;
		retinfo->io_type = (char)uport->iotype;
		retinfo->iomem_reg_shift = uport->regshift;
		retinfo->iomem_base = (unsigned char *)(unsigned long)uport->mapbase;
		ret = 0;
	}
	mutex_unlock(&port->mutex);
	return ret;
}

int uart_get_info_user(struct tty_struct *tty, struct serial_struct *ss)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	return uart_get_info(&state->port, ss) < 0 ? -EIO : 0;
}

/* Users may change the speed flags and the custom divisor; the rest needs
 * the administrator.  Changes of address, interrupt or type are refused:
 * no driver here can move. */
int uart_set_info_user(struct tty_struct *tty, struct serial_struct *ss)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	int retval = -EIO;
	down_write(&tty->termios_rwsem);
	mutex_lock(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		goto out;
	{
		u64 new_port = (u64)ss->port | ((u64)ss->port_high << 32);
		unsigned int new_flags = (unsigned int)ss->flags;
		unsigned int close_delay = msecs_to_jiffies((unsigned)ss->close_delay * 10);
		unsigned int closing_wait = ss->closing_wait == ASYNC_CLOSING_WAIT_NONE ?
						    ASYNC_CLOSING_WAIT_NONE :
						    msecs_to_jiffies((unsigned)ss->closing_wait * 10);
		bool change_irq = !(uport->flags & UPF_FIXED_PORT) && (unsigned)ss->irq != uport->irq;
		bool change_port = !(uport->flags & UPF_FIXED_PORT) &&
				   (new_port != uport->iobase ||
				    (unsigned long)ss->iomem_base != uport->mapbase || ss->hub6 != uport->hub6_index ||
				    (unsigned char)ss->io_type != uport->iotype ||
				    ss->iomem_reg_shift != uport->regshift || (unsigned)ss->type != uport->type);
		u64 old_flags = uport->flags;
		u64 change = (old_flags ^ new_flags) & UPF_CHANGE_MASK;
		unsigned int old_custom_divisor = uport->custom_divisor;

		if (!capable(CAP_SYS_ADMIN)) {
			retval = -EPERM;
			if (change_irq || change_port || (unsigned)ss->baud_base != uport->uartclk / 16 ||
			    close_delay != port->close_delay || closing_wait != port->closing_wait ||
			    (ss->xmit_fifo_size && (unsigned)ss->xmit_fifo_size != uport->fifosize) ||
			    (change & ~UPF_USR_MASK))
				goto out;
			uport->flags = (uport->flags & ~UPF_USR_MASK) | (new_flags & UPF_USR_MASK);
			uport->custom_divisor = (unsigned)ss->custom_divisor;
			goto check_and_exit;
		}
		if (uport->ops->check_serial_info) {
			retval = uport->ops->check_serial_info(uport, ss);
			if (retval)
				goto out;
		}
		if (ss->irq < 0 || ss->baud_base < 9600) {
			retval = -EINVAL;
			goto out;
		}
		if (change_irq || change_port) {
			retval = -EBUSY;
			goto out;
		}
		uport->flags = (uport->flags & ~UPF_CHANGE_MASK) | (new_flags & UPF_CHANGE_MASK);
		uport->custom_divisor = (unsigned)ss->custom_divisor;
		port->close_delay = close_delay;
		port->closing_wait = closing_wait;
		if (ss->xmit_fifo_size)
			uport->fifosize = (unsigned)ss->xmit_fifo_size;
	check_and_exit:
		retval = 0;
		if (uport->type == PORT_UNKNOWN)
			goto out;
		if (tty_port_initialized(port) &&
		    (((old_flags ^ uport->flags) & UPF_SPD_MASK) || old_custom_divisor != uport->custom_divisor)) {
			/* Settings that only the 38400 alias selects. */
			if (uport->flags & UPF_SPD_MASK)
				pr_notice("%s sets custom speed on %s. This is deprecated.\n", current->comm,
					  tty_name(port->tty));
			uart_change_speed(tty, state, nullptr);
		}
	}
out:
	mutex_unlock(&port->mutex);
	up_write(&tty->termios_rwsem);
	return retval;
}

int uart_get_lsr_info(struct tty_struct *tty, struct uart_state *state, unsigned int *value)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned int result = uport->ops->xmit_done(uport);
	if (uport->x_char || (uart_circ_chars_pending(&state->xmit) > 0 && !uart_tx_stopped(uport)))
		result &= ~1U;
	return copy_to_user(value, &result, sizeof(int)) ? -EFAULT : 0;
}

int uart_wait_modem_status(struct uart_state *state, unsigned long arg)
{
	struct uart_port *uport = uart_port_ref(state);
	if (!uport)
		return -EIO;
	struct tty_port *port = &state->port;
	struct uart_icount cprev, cnow;
	spin_lock_irq(&uport->lock);
	cprev = uport->icount;
	if (uport->ops->enable_ms)
		uport->ops->enable_ms(uport);
	spin_unlock_irq(&uport->lock);
	int ret;
	for (;;) {
		struct wait_entry wait;
		init_wait_entry(&wait, 0);
		prepare_to_wait(&port->delta_msr_wait, &wait, TASK_INTERRUPTIBLE);
		spin_lock_irq(&uport->lock);
		cnow = uport->icount;
		spin_unlock_irq(&uport->lock);
		if (((arg & TIOCM_RNG) && cnow.rng != cprev.rng) || ((arg & TIOCM_DSR) && cnow.dsr != cprev.dsr) ||
		    ((arg & TIOCM_CD) && cnow.dcd != cprev.dcd) || ((arg & TIOCM_CTS) && cnow.cts != cprev.cts)) {
			finish_wait(&port->delta_msr_wait, &wait);
			ret = 0;
			break;
		}
		schedule();
		finish_wait(&port->delta_msr_wait, &wait);
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		cprev = cnow;
	}
	uart_port_deref(uport);
	return ret;
}

int uart_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	void *uarg = (void *)arg;
	int ret = -ENOIOCTLCMD;

	if (cmd == TIOCSERCONFIG) {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		/* No driver here autoconfigures; a reconfiguration changes
		 * nothing. */
		mutex_lock(&port->mutex);
		ret = tty_port_users(port) == 1 ? 0 : -EBUSY;
		mutex_unlock(&port->mutex);
		return ret;
	}
	if (tty_io_error(tty))
		return -EIO;
	if (cmd == TIOCMIWAIT)
		return uart_wait_modem_status(state, arg);

	mutex_lock(&port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport || tty_io_error(tty)) {
		ret = -EIO;
		goto out;
	}
	switch (cmd) {
	case TIOCSERGETLSR:
		ret = uart_get_lsr_info(tty, state, (unsigned int *)uarg);
		break;
	case TIOCGRS485: {
		struct serial_rs485 rs485;
		unsigned long flags;
		spin_lock_irqsave(&uport->lock, flags);
		rs485 = uport->rs485;
		spin_unlock_irqrestore(&uport->lock, flags);
		ret = copy_to_user(uarg, &rs485, sizeof(rs485)) ? -EFAULT : 0;
		break;
	}
	case TIOCSRS485:
		ret = -ENOTTY;
		if (uport->rs485_config) {
			struct serial_rs485 rs485;
			unsigned long flags;
			ret = -EFAULT;
			if (copy_from_user(&rs485, uarg, sizeof(rs485)))
				break;
			if (!(rs485.flags & SER_RS485_RTS_ON_SEND) == !(rs485.flags & SER_RS485_RTS_AFTER_SEND)) {
				rs485.flags |= SER_RS485_RTS_ON_SEND;
				rs485.flags &= ~SER_RS485_RTS_AFTER_SEND;
			}
			if (rs485.delay_rts_before_send > 100)
				rs485.delay_rts_before_send = 100;
			if (rs485.delay_rts_after_send > 100)
				rs485.delay_rts_after_send = 100;
			memset(rs485.padding, 0, sizeof(rs485.padding));
			spin_lock_irqsave(&uport->lock, flags);
			ret = uport->rs485_config(uport, &rs485);
			if (!ret) {
				uport->rs485 = rs485;
				if (!(rs485.flags & SER_RS485_ENABLED))
					uport->ops->set_mctrl(uport, uport->mctrl);
			}
			spin_unlock_irqrestore(&uport->lock, flags);
			if (!ret && copy_to_user(uarg, &uport->rs485, sizeof(rs485)))
				ret = -EFAULT;
		}
		break;
	default:
		if (uport->ops->ioctl)
			ret = uport->ops->ioctl(uport, cmd, arg);
		break;
	}
out:
	mutex_unlock(&port->mutex);
	return ret;
}

/* ---- port operations ------------------------------------------------ */

bool uart_carrier_raised(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_ref(state);
	if (WARN_ON(!uport))
		return true;
	spin_lock_irq(&uport->lock);
	if (uport->ops->enable_ms)
		uport->ops->enable_ms(uport);
	unsigned int mctrl = uport->ops->get_mctrl(uport);
	spin_unlock_irq(&uport->lock);
	uart_port_deref(uport);
	return mctrl & TIOCM_CAR;
}

void uart_dtr_rts(struct tty_port *port, bool raise)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_ref(state);
	if (!uport)
		return;
	uart_port_dtr_rts(uport, raise);
	uart_port_deref(uport);
}

const struct tty_port_ops uart_port_ops = {
	.carrier_raised = uart_carrier_raised,
	.dtr_rts = uart_dtr_rts,
	.shutdown = uart_tty_port_shutdown,
	.activate = uart_port_activate,
};

const struct tty_driver_ops uart_ops = {
	.install = uart_install,
	.open = uart_open,
	.close = uart_close,
	.write = uart_write,
	.put_char = uart_put_char,
	.flush_chars = uart_flush_chars,
	.write_room = uart_write_room,
	.chars_in_buffer = uart_chars_in_buffer,
	.ioctl = uart_ioctl,
	.set_termios = uart_set_termios,
	.throttle = uart_throttle,
	.unthrottle = uart_unthrottle,
	.stop = uart_stop,
	.start = uart_start,
	.hangup = uart_hangup,
	.break_ctl = uart_break_ctl,
	.flush_buffer = uart_flush_buffer,
	.set_ldisc = uart_set_ldisc,
	.wait_until_sent = uart_wait_until_sent,
	.send_xchar = uart_send_xchar,
	.tiocmget = uart_tiocmget,
	.tiocmset = uart_tiocmset,
	.get_icount = uart_get_icount,
	.get_serial = uart_get_info_user,
	.set_serial = uart_set_info_user,
};

void uart_report_port(struct uart_driver *drv, struct uart_port *port)
{
	char address[64];
	switch (port->iotype) {
	case UPIO_PORT:
		snprintf(address, sizeof(address), "I/O 0x%lx", port->iobase);
		break;
	case UPIO_HUB6:
		snprintf(address, sizeof(address), "I/O 0x%lx offset 0x%x", port->iobase, port->hub6_index);
		break;
	case UPIO_MEM:
	case UPIO_MEM16:
	case UPIO_MEM32:
	case UPIO_MEM32BE:
	case UPIO_AU:
	case UPIO_TSI:
		snprintf(address, sizeof(address), "MMIO 0x%llx", (unsigned long long)port->mapbase);
		break;
	default:
		strscpy(address, "*unknown*", sizeof(address));
		break;
	}
	const char *type = port->ops->type ? port->ops->type(port) : nullptr;
	pr_info("%s%s%s at %s (irq = %d, base_baud = %d) is a %s\n", port->dev ? dev_name(port->dev) : "",
		port->dev ? ": " : "", port->name, address, (int)port->irq, (int)(port->uartclk / 16),
		type ? type : "unknown");
	if (port->flags & UPF_MAGIC_MULTIPLIER)
		pr_info("%s%s%s extra baud rates supported: %d, %d", port->dev ? dev_name(port->dev) : "",
			port->dev ? ": " : "", port->name, (int)(port->uartclk / 8), (int)(port->uartclk / 4));
	(void)drv;
}

void uart_configure_port(struct uart_driver *drv, struct uart_state *state, struct uart_port *port)
{
	if (!port->iobase && !port->mapbase && !port->membase)
		return;
	if (port->flags & UPF_BOOT_AUTOCONF) {
		int flags = UART_CONFIG_TYPE;
		if (!(port->flags & UPF_FIXED_TYPE))
			port->type = PORT_UNKNOWN;
		if (port->flags & UPF_AUTO_IRQ)
			flags |= UART_CONFIG_IRQ;
		port->ops->autoconfig_port(port, flags);
	}
	if (port->type == PORT_UNKNOWN)
		return;
	uart_report_port(drv, port);
	uart_change_pm(state, UART_PM_STATE_ON);

	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	port->mctrl &= TIOCM_DTR;
	if (port->rs485.flags & SER_RS485_ENABLED)
		port->rs485_config(port, &port->rs485);
	else
		port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);

	if (port->cons && !(port->cons->flags & CONSOLE_FLAG_ENABLED))
		register_console(port->cons);
	if (!uart_console_enabled(port))
		uart_change_pm(state, UART_PM_STATE_OFF);
}

} // namespace

/* ---- the driver side ------------------------------------------------ */

int uart_register_driver(struct uart_driver *drv)
{
	if (WARN_ON(drv->state))
		return -EBUSY;
	drv->state = (struct uart_state *)kcalloc((size_t)drv->nr, sizeof(struct uart_state), GFP_KERNEL);
	if (!drv->state)
		return -ENOMEM;
	struct tty_driver *normal = tty_alloc_driver((unsigned)drv->nr, TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV);
	if (IS_ERR(normal)) {
		kfree(drv->state);
		drv->state = nullptr;
		return (int)PTR_ERR(normal);
	}
	drv->tty_driver = normal;
	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTY_DRIVER_TYPE_SERIAL;
	normal->subtype = SERIAL_TYPE_NORMAL;
	normal->init_termios = tty_std_termios;
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->driver_state = drv;
	tty_set_operations(normal, &uart_ops);

	for (int i = 0; i < drv->nr; i++) {
		struct uart_state *state = drv->state + i;
		struct tty_port *port = &state->port;
		tty_port_init(port);
		port->ops = &uart_port_ops;
	}
	int retval = tty_register_driver(normal);
	if (retval >= 0)
		return retval;
	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	tty_driver_kref_put(normal);
	drv->tty_driver = nullptr;
	kfree(drv->state);
	drv->state = nullptr;
	return retval;
}

void uart_unregister_driver(struct uart_driver *drv)
{
	struct tty_driver *p = drv->tty_driver;
	tty_unregister_driver(p);
	tty_driver_kref_put(p);
	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}

struct tty_driver *uart_console_device(struct console *co, int *index)
{
	struct uart_driver *p = (struct uart_driver *)co->data;
	*index = co->index;
	return p->tty_driver;
}

int uart_add_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	int ret = 0;
	if ((int)uport->line >= drv->nr)
		return -EINVAL;
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;

	mutex_lock(&port_mutex);
	mutex_lock(&port->mutex);
	if (state->uart_port) {
		ret = -EINVAL;
		goto out;
	}
	atomic_set(&state->refcount, 1);
	init_waitqueue_head(&state->remove_wait);
	state->uart_port = uport;
	uport->state = state;
	state->pm_state = UART_PM_STATE_UNDEFINED;
	uport->cons = drv->cons;
	uport->minor = (unsigned)drv->tty_driver->minor_start + uport->line;
	uport->name = kasprintf(GFP_KERNEL, "%s%d", drv->dev_name,
				(int)(drv->tty_driver->name_base + (int)uport->line));
	if (!uport->name) {
		ret = -ENOMEM;
		goto out;
	}
	/* A console already running on this port keeps its lock. */
	if (!uart_console_enabled(uport))
		spin_lock_init(&uport->lock);
	if (uport->cons && uport->dev)
		of_console_check(uport->dev->of_node, uport->cons->name, (int)uport->line);

	tty_port_link_device(port, drv->tty_driver, uport->line);
	uart_configure_port(drv, state, uport);
	port->console = uart_console(uport) && uart_console_enabled(uport);

	{
		int num_groups = 2 + (uport->attr_group ? 1 : 0);
		uport->tty_groups = (const struct attribute_group **)kcalloc((size_t)num_groups,
									      sizeof(*uport->tty_groups), GFP_KERNEL);
		if (!uport->tty_groups) {
			ret = -ENOMEM;
			goto out;
		}
		if (uport->attr_group)
			uport->tty_groups[0] = uport->attr_group;
	}
	{
		struct device *tty_dev = tty_port_register_device_attr_serdev(port, drv->tty_driver, uport->line,
									      uport->dev, port, uport->tty_groups);
		if (IS_ERR(tty_dev))
			pr_err("Cannot register tty device on line %d\n", (int)uport->line);
	}
	uport->flags &= ~UPF_DEAD;
out:
	mutex_unlock(&port->mutex);
	mutex_unlock(&port_mutex);
	return ret;
}

int uart_remove_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	int ret = 0;

	mutex_lock(&port_mutex);
	mutex_lock(&port->mutex);
	struct uart_port *uart_port = uart_port_check(state);
	if (uart_port != uport)
		pr_alert("Removing wrong port: %p != %p\n", uart_port, uport);
	if (!uart_port) {
		mutex_unlock(&port->mutex);
		ret = -EINVAL;
		goto out;
	}
	uport->flags |= UPF_DEAD;
	mutex_unlock(&port->mutex);

	tty_port_unregister_device(port, drv->tty_driver, uport->line);
	{
		struct tty_struct *tty = tty_port_tty_get(port);
		if (tty) {
			tty_vhangup(port->tty);
			tty_kref_put(tty);
		}
	}
	if (uart_console(uport))
		unregister_console(uport->cons);
	if (uport->type != PORT_UNKNOWN && uport->ops->free_resources)
		uport->ops->free_resources(uport);
	kfree(uport->tty_groups);
	kfree(uport->name);
	uport->type = PORT_UNKNOWN;

	mutex_lock(&port->mutex);
	WARN_ON(atomic_dec_return(&state->refcount) < 0);
	wait_event(state->remove_wait, !atomic_read(&state->refcount));
	state->uart_port = nullptr;
	mutex_unlock(&port->mutex);
out:
	mutex_unlock(&port_mutex);
	return ret;
}

bool uart_match_port(const struct uart_port *port1, const struct uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return false;
	switch (port1->iotype) {
	case UPIO_PORT:
		return port1->iobase == port2->iobase;
	case UPIO_HUB6:
		return port1->iobase == port2->iobase && port1->hub6_index == port2->hub6_index;
	case UPIO_MEM:
	case UPIO_MEM16:
	case UPIO_MEM32:
	case UPIO_MEM32BE:
	case UPIO_AU:
	case UPIO_TSI:
		return port1->mapbase == port2->mapbase;
	}
	return false;
}

unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old,
				unsigned int min, unsigned int max)
{
	unsigned int altbaud;
	unsigned int baud;
	bool hung_up = false;
	switch (port->flags & UPF_SPD_MASK) {
	case UPF_SPD_HI:
		altbaud = 57600;
		break;
	case UPF_SPD_VHI:
		altbaud = 115200;
		break;
	case UPF_SPD_SHI:
		altbaud = 230400;
		break;
	case UPF_SPD_WARP:
		altbaud = 460800;
		break;
	default:
		altbaud = 38400;
		break;
	}
	for (int try_ = 0; try_ < 2; try_++) {
		baud = tty_termios_baud_rate(termios);
		if (try_ == 0 && baud == 38400)
			baud = altbaud;
		if (baud == 0) {
			hung_up = true;
			baud = 9600;
		}
		if (baud >= min && baud <= max)
			return baud;
		termios->c_cflag &= ~CBAUD;
		if (old) {
			baud = tty_termios_baud_rate(old);
			if (!hung_up)
				tty_termios_encode_baud_rate(termios, baud, baud);
			old = nullptr;
			continue;
		}
		if (!hung_up) {
			if (baud <= min)
				tty_termios_encode_baud_rate(termios, min + 1, min + 1);
			else
				tty_termios_encode_baud_rate(termios, max - 1, max - 1);
		}
	}
	WARN_ON(1);
	return 0;
}

unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UPF_SPD_MASK) == UPF_SPD_CUST)
		return port->custom_divisor;
	if (!baud)
		return 0;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud)
{
	unsigned int size = tty_get_frame_size(cflag) * port->fifosize;
	u64 frame_time = (u64)size * HZ;
	port->timeout = (unsigned int)(baud ? frame_time / baud : 0) + HZ / 50;
}

void uart_write_wakeup(struct uart_port *port)
{
	struct uart_state *state = port->state;
	BUG_ON(!state);
	tty_port_tty_wakeup(&state->port);
}

void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag)
{
	struct tty_port *tport = &port->state->port;
	if ((status & port->ignore_status_mask & ~overrun) == 0)
		if (tty_insert_flip_char(tport, (u8)ch, (u8)flag) == 0)
			++port->icount.buf_overrun;
	/* An overrun is reported after the character that was received. */
	if (status & ~port->ignore_status_mask & overrun)
		if (tty_insert_flip_char(tport, 0, TTY_OVERRUN) == 0)
			++port->icount.buf_overrun;
}

void uart_handle_dcd_change(struct uart_port *uport, bool active)
{
	struct tty_port *port = &uport->state->port;
	struct tty_struct *tty = port->tty;
	if (tty) {
		struct tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->dcd_change)
				ld->ops->dcd_change(tty, active);
			tty_ldisc_deref(ld);
		}
	}
	uport->icount.dcd++;
	if (uport->status & UPSTAT_DCD_ENABLE) {
		if (active)
			wake_up_interruptible(&port->open_wait);
		else if (tty)
			tty_hangup(tty);
	}
}

void uart_handle_cts_change(struct uart_port *uport, bool active)
{
	uport->icount.cts++;
	if (uart_softcts_mode(uport)) {
		if (uport->hw_stopped) {
			if (active) {
				uport->hw_stopped = 0;
				uport->ops->start_tx(uport);
				uart_write_wakeup(uport);
			}
		} else if (!active) {
			uport->hw_stopped = 1;
			uport->ops->stop_tx(uport);
		}
	}
}

int uart_try_toggle_sysrq(struct uart_port *, unsigned int)
{
	return 0;
}

void uart_xchar_out(struct uart_port *uport, int offset)
{
	uport->reg_write(uport, offset, uport->x_char);
	uport->icount.tx++;
	uport->x_char = 0;
}

int uart_suspend_port(struct uart_driver *, struct uart_port *)
{
	return 0;
}

int uart_resume_port(struct uart_driver *, struct uart_port *)
{
	return 0;
}

/* ---- console routines ----------------------------------------------- */

void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, (unsigned char)*s);
	}
}

void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;
	*baud = (int)simple_strtoul(s, nullptr, 10);
	while (*s >= '0' && *s <= '9')
		s++;
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow)
{
	struct ktermios termios;
	static struct ktermios dummy;

	/* A console on a port whose lock is not in use yet. */
	if (!(uart_console(port) && (port->cons->flags & CONSOLE_FLAG_ENABLED)))
		spin_lock_init(&port->lock);
	memset(&termios, 0, sizeof(termios));
	termios.c_cflag |= CREAD | HUPCL | CLOCAL;
	tty_termios_encode_baud_rate(&termios, (u32)baud, (u32)baud);
	if (bits == 7)
		termios.c_cflag |= CS7;
	else
		termios.c_cflag |= CS8;
	switch (parity) {
	case 'o':
	case 'O':
		termios.c_cflag |= PARODD;
		[[fallthrough]];
	case 'e':
	case 'E':
		termios.c_cflag |= PARENB;
		break;
	}
	if (flow == 'r')
		termios.c_cflag |= CRTSCTS;
	/* Some drivers read the old settings; give them a blank one. */
	port->mctrl |= TIOCM_DTR;
	port->ops->set_termios(port, &termios, &dummy);
	if (co) {
		co->cflag = (int)termios.c_cflag;
		co->input_speed = termios.c_ispeed;
		co->output_speed = termios.c_ospeed;
	}
	return 0;
}

struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *co)
{
	int idx = co->index;
	if (idx < 0 || idx >= nr || (ports[idx].iobase == 0 && ports[idx].membase == nullptr))
		for (idx = 0; idx < nr; idx++)
			if (ports[idx].iobase != 0 || ports[idx].membase != nullptr)
				break;
	co->index = (s16)idx;
	return ports + idx;
}
