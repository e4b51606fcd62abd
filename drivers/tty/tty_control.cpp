/* Control requests on a terminal file: what the core answers itself
 * (exclusive mode, character injection, window size, discipline number,
 * breaks, modem lines, serial records, counters, console redirection,
 * virtual hang-up, device number), then job control, the driver and the
 * line discipline in that order. */
#include "tty_internal.h"

#include <vemar/capability.h>
#include <vemar/delay.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/ratelimit.h>
#include <vemar/sched.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>

namespace {

int tiocsti(struct tty_struct *tty, const void *p)
{
	u8 ch, mbz = 0;
	if (current->signal->tty != tty && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (copy_from_user(&ch, p, 1))
		return -EFAULT;
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	tty_buffer_lock_exclusive(tty->port);
	if (ld->ops->receive_buf)
		ld->ops->receive_buf(tty, &ch, &mbz, 1);
	tty_buffer_unlock_exclusive(tty->port);
	tty_ldisc_deref(ld);
	return 0;
}

int tiocgwinsz(struct tty_struct *tty, void *arg)
{
	mutex_lock(&tty->winsize_mutex);
	int err = copy_to_user(arg, &tty->winsize, sizeof(struct winsize)) ? -EFAULT : 0;
	mutex_unlock(&tty->winsize_mutex);
	return err;
}

int tiocswinsz(struct tty_struct *tty, const void *arg)
{
	struct winsize tmp_ws;
	if (copy_from_user(&tmp_ws, arg, sizeof(tmp_ws)))
		return -EFAULT;
	if (tty->ops->resize)
		return tty->ops->resize(tty, &tmp_ws);
	return tty_do_resize(tty, &tmp_ws);
}

int tiocsetd(struct tty_struct *tty, const void *p)
{
	u32 disc;
	if (get_user_u32(&disc, p))
		return -EFAULT;
	return tty_set_ldisc(tty, (int)disc);
}

int tiocgetd(struct tty_struct *tty, void *p)
{
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	int ret = put_user_u32((u32)ld->ops->num, p) ? -EFAULT : 0;
	tty_ldisc_deref(ld);
	return ret;
}

int send_break(struct tty_struct *tty, unsigned int duration)
{
	int retval;
	if (tty->ops->break_ctl == nullptr)
		return 0;
	if (tty->driver->flags & TTY_DRIVER_HARDWARE_BREAK)
		return tty->ops->break_ctl(tty, (int)duration);

	/* No write reaches the driver during a break. */
	if (tty_write_lock(tty, false) < 0)
		return -EINTR;
	retval = tty->ops->break_ctl(tty, -1);
	if (!retval) {
		if (!signal_pending(current))
			msleep_interruptible(duration);
		retval = tty->ops->break_ctl(tty, 0);
	}
	tty_write_unlock(tty);
	if (signal_pending(current))
		retval = -EINTR;
	return retval;
}

int tty_tiocmget(struct tty_struct *tty, void *p)
{
	if (!tty->ops->tiocmget)
		return -ENOTTY;
	int retval = tty->ops->tiocmget(tty);
	if (retval >= 0)
		retval = put_user_u32((u32)retval, p) ? -EFAULT : 0;
	return retval;
}

int tty_tiocmset(struct tty_struct *tty, unsigned int cmd, const void *p)
{
	unsigned int set, clear;
	u32 val;
	if (tty->ops->tiocmset == nullptr)
		return -ENOTTY;
	if (get_user_u32(&val, p))
		return -EFAULT;
	set = clear = 0;
	switch (cmd) {
	case TIOCMBIS:
		set = val;
		break;
	case TIOCMBIC:
		clear = val;
		break;
	case TIOCMSET:
		set = val;
		clear = ~val;
		break;
	}
	constexpr unsigned int mask = TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP;
	static_assert(mask == 0xe006);
	set &= mask;
	clear &= mask;
	return tty->ops->tiocmset(tty, set, clear);
}

int tty_tiocgicount(struct tty_struct *tty, void *arg)
{
	struct serial_icounter_struct icount;
	int retval = tty_get_icount(tty, &icount);
	if (retval != 0)
		return retval;
	return copy_to_user(arg, &icount, sizeof(icount)) ? -EFAULT : 0;
}

void tty_warn_deprecated_flags(struct serial_struct *ss)
{
	static DEFINE_RATELIMIT_STATE(depr_flags, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	constexpr int deprecated = 0x8708;
	int flags = ss->flags & deprecated;
	if (flags && __ratelimit(&depr_flags))
		pr_warn("%s: '%s' is using deprecated serial flags (with no effect): %.8x\n", __func__, current->comm,
			flags);
}

int tty_tiocsserial(struct tty_struct *tty, struct serial_struct *ss)
{
	tty_warn_deprecated_flags(ss);
	if (!tty->ops->set_serial)
		return -ENOTTY;
	return tty->ops->set_serial(tty, ss);
}

int tty_tiocgserial(struct tty_struct *tty, struct serial_struct *ss)
{
	memset(ss, 0, sizeof(*ss));
	if (!tty->ops->get_serial)
		return -ENOTTY;
	return tty->ops->get_serial(tty, ss);
}

struct tty_struct *tty_pair_get_tty(struct tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		tty = tty->link;
	return tty;
}

long tty_ldisc_stage(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return cmd == TIOCSPGRP ? -ENOTTY : -EIO;
	long retval = -EINVAL;
	if (ld->ops->ioctl) {
		retval = ld->ops->ioctl(tty, file, cmd, arg);
		if (retval == -ENOIOCTLCMD)
			retval = -ENOTTY;
	}
	tty_ldisc_deref(ld);
	return retval;
}

} // namespace

extern "C" int tty_do_resize(struct tty_struct *tty, struct winsize *ws)
{
	mutex_lock(&tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof(*ws)))
		goto done;
	{
		struct pid *pgrp = tty_get_pgrp(tty);
		if (pgrp)
			kill_pgrp(pgrp, SIGWINCH, 1);
		put_pid(pgrp);
	}
	tty->winsize = *ws;
done:
	mutex_unlock(&tty->winsize_mutex);
	return 0;
}

extern "C" int tioccons(struct file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (file->f_op->write_iter == redirected_tty_write) {
		struct file *f;
		spin_lock(&redirect_lock);
		f = redirect;
		redirect = nullptr;
		spin_unlock(&redirect_lock);
		if (f)
			fput(f);
		return 0;
	}
	if (file->f_op->write_iter != tty_fops.write_iter)
		return -ENOTTY;
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_WRITE))
		return -EINVAL;
	spin_lock(&redirect_lock);
	if (redirect) {
		spin_unlock(&redirect_lock);
		return -EBUSY;
	}
	redirect = get_file(file);
	spin_unlock(&redirect_lock);
	return 0;
}

extern "C" long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_struct *real_tty;
	void *p = (void *)arg;
	int retval;

	if (tty_paranoia_check(tty, file_inode(file), "tty_ioctl"))
		return -EINVAL;

	real_tty = tty_pair_get_tty(tty);

	switch (cmd) {
	case TIOCSETD:
	case TIOCSBRK:
	case TIOCCBRK:
	case TCSBRK:
	case TCSBRKP:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		if (cmd != TIOCCBRK) {
			tty_wait_until_sent(tty, 0);
			if (signal_pending(current))
				return -EINTR;
		}
		break;
	}

	switch (cmd) {
	case TIOCSTI:
		return tiocsti(tty, p);
	case TIOCGWINSZ:
		return tiocgwinsz(real_tty, p);
	case TIOCSWINSZ:
		return tiocswinsz(real_tty, p);
	case TIOCCONS:
		return real_tty != tty ? -EINVAL : tioccons(file);
	case TIOCEXCL:
		tty_flag_set(tty, TTY_EXCLUSIVE);
		return 0;
	case TIOCNXCL:
		tty_flag_clear(tty, TTY_EXCLUSIVE);
		return 0;
	case TIOCGEXCL:
		return put_user_u32(tty_flag_test(tty, TTY_EXCLUSIVE) ? 1 : 0, p) ? -EFAULT : 0;
	case TIOCGETD:
		return tiocgetd(tty, p);
	case TIOCSETD:
		return tiocsetd(tty, p);
	case TIOCVHANGUP:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		tty_vhangup(tty);
		return 0;
	case TIOCGDEV: {
		dev_t d = tty_devnum(real_tty);
		u32 ret = (MINOR(d) & 0xff) | (MAJOR(d) << 8) | ((MINOR(d) & ~0xffU) << 12);
		return put_user_u32(ret, p) ? -EFAULT : 0;
	}
	case TIOCSBRK:
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, -1);
		return 0;
	case TIOCCBRK:
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, 0);
		return 0;
	case TCSBRK:
		/* A nonzero argument only drains, which the preparation did. */
		if (!arg)
			return send_break(tty, 250);
		return 0;
	case TCSBRKP:
		return send_break(tty, arg ? (unsigned int)arg * 100 : 250);
	case TIOCMGET:
		return tty_tiocmget(tty, p);
	case TIOCMSET:
	case TIOCMBIC:
	case TIOCMBIS:
		return tty_tiocmset(tty, cmd, p);
	case TIOCGICOUNT:
		return tty_tiocgicount(tty, p);
	case TCFLSH:
		switch (arg) {
		case TCIFLUSH:
		case TCIOFLUSH:
			tty_buffer_flush(tty, nullptr);
			break;
		}
		break;
	case TIOCSSERIAL: {
		struct serial_struct ss;
		if (copy_from_user(&ss, p, sizeof(ss)))
			return -EFAULT;
		return tty_tiocsserial(tty, &ss);
	}
	case TIOCGSERIAL: {
		struct serial_struct ss;
		retval = tty_tiocgserial(tty, &ss);
		if (!retval && copy_to_user(p, &ss, sizeof(ss)))
			return -EFAULT;
		return retval;
	}
	case TIOCGPTPEER:
		return ptm_open_peer(file, tty, (int)arg);
	default:
		break;
	}

	retval = (int)tty_jobctrl_ioctl(tty, real_tty, file, cmd, arg);
	if (retval != -ENOIOCTLCMD)
		return retval;

	if (tty->ops->ioctl) {
		retval = tty->ops->ioctl(tty, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	return tty_ldisc_stage(tty, file, cmd, arg);
}

namespace {

struct serial_struct32 {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	unsigned short close_delay;
	char io_type;
	char reserved_char;
	int hub6;
	unsigned short closing_wait;
	unsigned short closing_wait2;
	u32 iomem_base;
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	int reserved;
};
static_assert(sizeof(struct serial_struct32) == 60);

int compat_tty_tiocsserial(struct tty_struct *tty, const void *ss)
{
	struct serial_struct32 v32;
	struct serial_struct v;
	if (copy_from_user(&v32, ss, sizeof(v32)))
		return -EFAULT;
	memset(&v, 0, sizeof(v));
	memcpy(&v, &v32, offsetof(struct serial_struct32, iomem_base));
	v.iomem_base = (unsigned char *)(uintptr_t)v32.iomem_base;
	v.iomem_reg_shift = v32.iomem_reg_shift;
	v.port_high = v32.port_high;
	v.iomap_base = 0;
	return tty_tiocsserial(tty, &v);
}

int compat_tty_tiocgserial(struct tty_struct *tty, void *ss)
{
	struct serial_struct32 v32;
	struct serial_struct v;
	int err = tty_tiocgserial(tty, &v);
	if (err)
		return err;
	memset(&v32, 0, sizeof(v32));
	memcpy(&v32, &v, offsetof(struct serial_struct32, iomem_base));
	v32.iomem_base = (uintptr_t)v.iomem_base >> 32 ? 0xfffffff : (u32)(uintptr_t)v.iomem_base;
	v32.iomem_reg_shift = v.iomem_reg_shift;
	v32.port_high = v.port_high;
	return copy_to_user(ss, &v32, sizeof(v32)) ? -EFAULT : 0;
}

} // namespace

extern "C" long tty_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *tty = file_tty(file);
	int retval = -ENOIOCTLCMD;

	switch (cmd) {
	case TIOCOUTQ:
	case TIOCSTI:
	case TIOCGWINSZ:
	case TIOCSWINSZ:
	case TIOCGEXCL:
	case TIOCGETD:
	case TIOCSETD:
	case TIOCGDEV:
	case TIOCMGET:
	case TIOCMSET:
	case TIOCMBIC:
	case TIOCMBIS:
	case TIOCGICOUNT:
	case TIOCGPGRP:
	case TIOCSPGRP:
	case TIOCGSID:
	case TIOCSERGETLSR:
	case TIOCGRS485:
	case TIOCSRS485:
	case TCSETA:
	case TCSETAW:
	case TCSETAF:
	case TCGETA:
	case TCGETS:
	case TCSETS:
	case TCSETSW:
	case TCSETSF:
	case TCGETX:
	case TCSETX:
	case TCSETXW:
	case TCSETXF:
	case TCGETS2:
	case TCSETS2:
	case TCSETSW2:
	case TCSETSF2:
	case TIOCGLCKTRMIOS:
	case TIOCSLCKTRMIOS:
	case TIOCGSOFTCAR:
	case TIOCSSOFTCAR:
	case PPPIOCGCHAN:
	case PPPIOCGUNIT:
		/* 32-bit pointers widen to user pointers unchanged. */
		return tty_ioctl(file, cmd, (unsigned long)(u32)arg);
	case TCSBRK:
	case TCXONC:
	case TCFLSH:
	case TIOCEXCL:
	case TIOCNXCL:
	case TIOCSCTTY:
	case TIOCCONS:
	case TIOCNOTTY:
	case TCSBRKP:
	case TIOCSBRK:
	case TIOCCBRK:
	case TIOCVHANGUP:
	case TIOCGPTPEER:
	case TIOCSERCONFIG:
	case TIOCMIWAIT:
		return tty_ioctl(file, cmd, arg);
	}

	if (tty_paranoia_check(tty, file_inode(file), "tty_ioctl"))
		return -EINVAL;

	switch (cmd) {
	case TIOCSSERIAL:
		return compat_tty_tiocsserial(tty, (const void *)(uintptr_t)(u32)arg);
	case TIOCGSERIAL:
		return compat_tty_tiocgserial(tty, (void *)(uintptr_t)(u32)arg);
	}
	if (tty->ops->compat_ioctl) {
		retval = (int)tty->ops->compat_ioctl(tty, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	if (ld->ops->compat_ioctl)
		retval = ld->ops->compat_ioctl(tty, file, cmd, arg);
	if (retval == -ENOIOCTLCMD && ld->ops->ioctl)
		retval = ld->ops->ioctl(tty, file, cmd, arg);
	tty_ldisc_deref(ld);
	return retval;
}
