/* Terminal settings requests shared by all disciplines and drivers: the
 * termios get/set requests in their three user layouts with the locked
 * mask, flushing, draining, flow control and the throttle handshake. */
#include "tty_internal.h"

#include <vemar/capability.h>
#include <vemar/errno.h>
#include <vemar/poll.h>
#include <vemar/sched.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>

namespace {

constexpr int TERMIOS_FLUSH = 1;
constexpr int TERMIOS_WAIT = 2;
constexpr int TERMIOS_TERMIO = 4;
constexpr int TERMIOS_OLD = 8;

void unset_locked_termios(struct tty_struct *tty, const struct ktermios *old)
{
	struct ktermios *termios = &tty->termios;
	struct ktermios *locked = &tty->termios_locked;
	auto keep = [](u32 &v, u32 o, u32 l) { v = (v & ~l) | (o & l); };
	keep(termios->c_iflag, old->c_iflag, locked->c_iflag);
	keep(termios->c_oflag, old->c_oflag, locked->c_oflag);
	keep(termios->c_cflag, old->c_cflag, locked->c_cflag);
	keep(termios->c_lflag, old->c_lflag, locked->c_lflag);
	termios->c_line = locked->c_line ? old->c_line : termios->c_line;
	for (int i = 0; i < NCCS; i++)
		termios->c_cc[i] = locked->c_cc[i] ? old->c_cc[i] : termios->c_cc[i];
	/* The speeds are never locked. */
}

void to_termios(const struct ktermios *k, struct termios *u)
{
	u->c_iflag = k->c_iflag;
	u->c_oflag = k->c_oflag;
	u->c_cflag = k->c_cflag;
	u->c_lflag = k->c_lflag;
	u->c_line = k->c_line;
	memcpy(u->c_cc, k->c_cc, NCCS);
}

void to_termio(const struct ktermios *k, struct termio *u)
{
	u->c_iflag = (u16)k->c_iflag;
	u->c_oflag = (u16)k->c_oflag;
	u->c_cflag = (u16)k->c_cflag;
	u->c_lflag = (u16)k->c_lflag;
	u->c_line = k->c_line;
	memcpy(u->c_cc, k->c_cc, NCC);
}

int user_termio_to_kernel_termios(struct ktermios *k, const void *uptr)
{
	struct termio v;
	if (copy_from_user(&v, uptr, sizeof(v)))
		return -EFAULT;
	k->c_iflag = (k->c_iflag & 0xffff0000U) | v.c_iflag;
	k->c_oflag = (k->c_oflag & 0xffff0000U) | v.c_oflag;
	k->c_cflag = (k->c_cflag & 0xffff0000U) | v.c_cflag;
	k->c_lflag = (k->c_lflag & 0xffff0000U) | v.c_lflag;
	k->c_line = v.c_line;
	memcpy(k->c_cc, v.c_cc, NCC);
	return 0;
}

int user_termios_to_kernel_termios(struct ktermios *k, const void *uptr)
{
	struct termios v;
	if (copy_from_user(&v, uptr, sizeof(v)))
		return -EFAULT;
	k->c_iflag = v.c_iflag;
	k->c_oflag = v.c_oflag;
	k->c_cflag = v.c_cflag;
	k->c_lflag = v.c_lflag;
	k->c_line = v.c_line;
	memcpy(k->c_cc, v.c_cc, NCCS);
	return 0;
}

int user_termios2_to_kernel_termios(struct ktermios *k, const void *uptr)
{
	struct termios2 v;
	if (copy_from_user(&v, uptr, sizeof(v)))
		return -EFAULT;
	static_assert(sizeof(v) == sizeof(*k));
	memcpy(k, &v, sizeof(v));
	return 0;
}

int set_termios(struct tty_struct *tty, void *arg, int opt)
{
	struct ktermios tmp_termios;
	int retval = tty_check_change(tty);
	if (retval)
		return retval;

	down_read(&tty->termios_rwsem);
	tmp_termios = tty->termios;
	up_read(&tty->termios_rwsem);

	if (opt & TERMIOS_TERMIO)
		retval = user_termio_to_kernel_termios(&tmp_termios, arg);
	else if (opt & TERMIOS_OLD)
		retval = user_termios_to_kernel_termios(&tmp_termios, arg);
	else
		retval = user_termios2_to_kernel_termios(&tmp_termios, arg);
	if (retval)
		return retval;

	/* A baud code in the flags carries its real speed. */
	tmp_termios.c_ispeed = tty_termios_input_baud_rate(&tmp_termios);
	tmp_termios.c_ospeed = tty_termios_baud_rate(&tmp_termios);

	if (opt & TERMIOS_FLUSH) {
		struct tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld != nullptr) {
			if ((opt & TERMIOS_FLUSH) && ld->ops->flush_buffer)
				ld->ops->flush_buffer(tty);
			tty_ldisc_deref(ld);
		}
	}
	if (opt & TERMIOS_WAIT) {
		tty_wait_until_sent(tty, 0);
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
	tty_set_termios(tty, &tmp_termios);
	return 0;
}

void copy_termios(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios;
	up_read(&tty->termios_rwsem);
}

void copy_termios_locked(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios_locked;
	up_read(&tty->termios_rwsem);
}

int put_termios(const struct ktermios *k, void *arg)
{
	struct termios v = {};
	to_termios(k, &v);
	return copy_to_user(arg, &v, sizeof(v)) ? -EFAULT : 0;
}

int tty_change_softcar(struct tty_struct *tty, bool enable)
{
	int ret = 0;
	struct ktermios old;
	u32 bit = enable ? CLOCAL : 0;

	down_write(&tty->termios_rwsem);
	old = tty->termios;
	tty->termios.c_cflag &= ~CLOCAL;
	tty->termios.c_cflag |= bit;
	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	if ((tty->termios.c_cflag & CLOCAL) != bit)
		ret = -EINVAL;
	up_write(&tty->termios_rwsem);
	return ret;
}

} // namespace

extern "C" unsigned int tty_chars_in_buffer(struct tty_struct *tty)
{
	if (tty->ops->chars_in_buffer)
		return tty->ops->chars_in_buffer(tty);
	return 0;
}

extern "C" unsigned int tty_write_room(struct tty_struct *tty)
{
	if (tty->ops->write_room)
		return tty->ops->write_room(tty);
	return 2048;
}

extern "C" void tty_driver_flush_buffer(struct tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

extern "C" int tty_throttle_safe(struct tty_struct *tty)
{
	int ret = 0;
	mutex_lock(&tty->throttle_mutex);
	if (!tty_throttled(tty)) {
		if (tty->flow_change != TTY_THROTTLE_SAFE)
			ret = 1;
		else {
			tty_flag_set(tty, TTY_THROTTLED);
			if (tty->ops->throttle)
				tty->ops->throttle(tty);
		}
	}
	mutex_unlock(&tty->throttle_mutex);
	return ret;
}

extern "C" int tty_unthrottle_safe(struct tty_struct *tty)
{
	int ret = 0;
	mutex_lock(&tty->throttle_mutex);
	if (tty_throttled(tty)) {
		if (tty->flow_change != TTY_UNTHROTTLE_SAFE)
			ret = 1;
		else {
			tty_flag_clear(tty, TTY_THROTTLED);
			if (tty->ops->unthrottle)
				tty->ops->unthrottle(tty);
		}
	}
	mutex_unlock(&tty->throttle_mutex);
	return ret;
}

extern "C" void tty_unthrottle(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (tty_flag_test_and_clear(tty, TTY_THROTTLED) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	tty->flow_change = TTY_FLOW_NO_CHANGE;
	up_write(&tty->termios_rwsem);
}

extern "C" void tty_wait_until_sent(struct tty_struct *tty, long timeout)
{
	if (!timeout)
		timeout = MAX_SCHEDULE_TIMEOUT;
	struct wait_entry wait;
	init_wait_entry(&wait, 0);
	for (;;) {
		prepare_to_wait(&tty->write_wait, &wait, TASK_INTERRUPTIBLE);
		if (!tty_chars_in_buffer(tty))
			break;
		if (signal_pending(current) || timeout <= 0) {
			finish_wait(&tty->write_wait, &wait);
			return;
		}
		timeout = schedule_timeout(timeout);
	}
	finish_wait(&tty->write_wait, &wait);
	if (timeout <= 0)
		return;
	if (timeout == MAX_SCHEDULE_TIMEOUT)
		timeout = 0;
	if (tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, (int)timeout);
}

extern "C" void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old)
{
	new_termios->c_cflag &= HUPCL | CREAD | CLOCAL;
	new_termios->c_cflag |= old->c_cflag & ~(HUPCL | CREAD | CLOCAL);
	new_termios->c_ispeed = old->c_ispeed;
	new_termios->c_ospeed = old->c_ospeed;
}

extern "C" bool tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return true;
	if ((a->c_cflag ^ b->c_cflag) & ~(HUPCL | CREAD | CLOCAL))
		return true;
	return false;
}

extern "C" unsigned char tty_get_char_size(unsigned int cflag)
{
	switch (cflag & CSIZE) {
	case CS5:
		return 5;
	case CS6:
		return 6;
	case CS7:
		return 7;
	case CS8:
	default:
		return 8;
	}
}

extern "C" unsigned char tty_get_frame_size(unsigned int cflag)
{
	unsigned char bits = 2 + tty_get_char_size(cflag);
	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	return bits;
}

extern "C" int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios)
{
	struct ktermios old_termios;
	struct tty_ldisc *ld;

	WARN_ON(tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER);

	down_write(&tty->termios_rwsem);
	old_termios = tty->termios;
	tty->termios = *new_termios;
	unset_locked_termios(tty, &old_termios);

	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old_termios);
	else
		tty_termios_copy_hw(&tty->termios, &old_termios);

	ld = tty_ldisc_ref(tty);
	if (ld != nullptr) {
		if (ld->ops->set_termios)
			ld->ops->set_termios(tty, &old_termios);
		tty_ldisc_deref(ld);
	}
	up_write(&tty->termios_rwsem);
	return 0;
}

extern "C" int tty_mode_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *real_tty;
	void *p = (void *)arg;
	int ret = 0;
	struct ktermios kterm;

	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		real_tty = tty->link;
	else
		real_tty = tty;

	switch (cmd) {
	case TCGETS:
		copy_termios(real_tty, &kterm);
		return put_termios(&kterm, p);
	case TCGETS2: {
		copy_termios(real_tty, &kterm);
		struct termios2 v;
		memcpy(&v, &kterm, sizeof(v));
		return copy_to_user(p, &v, sizeof(v)) ? -EFAULT : 0;
	}
	case TCSETSF:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETSW:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETS:
		return set_termios(real_tty, p, TERMIOS_OLD);
	case TCSETSF2:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT);
	case TCSETSW2:
		return set_termios(real_tty, p, TERMIOS_WAIT);
	case TCSETS2:
		return set_termios(real_tty, p, 0);
	case TCGETA: {
		copy_termios(real_tty, &kterm);
		struct termio v = {};
		to_termio(&kterm, &v);
		return copy_to_user(p, &v, sizeof(v)) ? -EFAULT : 0;
	}
	case TCSETAF:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETAW:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETA:
		return set_termios(real_tty, p, TERMIOS_TERMIO);
	case TCGETX:
	case TCSETX:
	case TCSETXW:
	case TCSETXF:
		return -ENOTTY;
	case TIOCGLCKTRMIOS:
		copy_termios_locked(real_tty, &kterm);
		return put_termios(&kterm, p);
	case TIOCSLCKTRMIOS:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		copy_termios_locked(real_tty, &kterm);
		if (user_termios_to_kernel_termios(&kterm, p))
			return -EFAULT;
		down_write(&real_tty->termios_rwsem);
		real_tty->termios_locked = kterm;
		up_write(&real_tty->termios_rwsem);
		return 0;
	case TIOCGSOFTCAR:
		copy_termios(real_tty, &kterm);
		ret = put_user_u32((kterm.c_cflag & CLOCAL) ? 1 : 0, p);
		return ret ? -EFAULT : 0;
	case TIOCSSOFTCAR: {
		u32 arg32;
		if (get_user_u32(&arg32, p))
			return -EFAULT;
		return tty_change_softcar(real_tty, arg32 != 0);
	}
	default:
		return -ENOIOCTLCMD;
	}
}

extern "C" int __tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld = tty->ldisc;
	switch (arg) {
	case TCIFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		break;
	case TCOFLUSH:
		tty_driver_flush_buffer(tty);
		break;
	case TCIOFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		tty_driver_flush_buffer(tty);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

extern "C" int tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	int retval = tty_check_change(tty);
	if (retval)
		return retval;
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	retval = __tty_perform_flush(tty, arg);
	if (ld)
		tty_ldisc_deref(ld);
	return retval;
}

extern "C" int n_tty_ioctl_helper(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	int retval;
	switch (cmd) {
	case TCXONC:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		switch (arg) {
		case TCOOFF:
			spin_lock_irq(&tty->flow.lock);
			if (!tty->flow.tco_stopped) {
				tty->flow.tco_stopped = true;
				__stop_tty(tty);
			}
			spin_unlock_irq(&tty->flow.lock);
			break;
		case TCOON:
			spin_lock_irq(&tty->flow.lock);
			if (tty->flow.tco_stopped) {
				tty->flow.tco_stopped = false;
				__start_tty(tty);
			}
			spin_unlock_irq(&tty->flow.lock);
			break;
		case TCIOFF:
			if (STOP_CHAR(tty) != 0)
				return tty_send_xchar(tty, STOP_CHAR(tty));
			break;
		case TCION:
			if (START_CHAR(tty) != 0)
				return tty_send_xchar(tty, START_CHAR(tty));
			break;
		default:
			return -EINVAL;
		}
		return 0;
	case TCFLSH:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		return __tty_perform_flush(tty, arg);
	default:
		return tty_mode_ioctl(tty, cmd, arg);
	}
}
