/* The line-discipline registry and the discipline instance of each
 * terminal: taking references for I/O, changing the discipline with
 * fall-back after a failed open, reinitialising after hang-up, first open
 * and final release. */
#include "tty_internal.h"
#include <vemar/tty_flip.h>
#include <vemar/capability.h>
#include <vemar/errno.h>
#include <vemar/panic.h>
#include <vemar/poll.h>
#include <vemar/printk.h>
#include <vemar/slab.h>
#include <vemar/sysctl.h>

namespace {

DEFINE_RAW_SPINLOCK(tty_ldiscs_lock);
struct ldisc_ops *tty_ldiscs[NR_LDISCS];

int tty_ldisc_autoload = 0;

struct tty_ldisc *get_ldops_instance(struct ldisc_ops *ops, struct tty_struct *tty)
{
	auto *ld = (struct tty_ldisc *)kmalloc(sizeof(struct tty_ldisc), GFP_KERNEL | __GFP_NOFAIL);
	ld->ops = ops;
	ld->tty = tty;
	return ld;
}

struct ldisc_ops *get_ldops(int disc)
{
	unsigned long flags;
	struct ldisc_ops *ldops;
	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	ldops = tty_ldiscs[disc];
	/* Built-in disciplines never go away, so pinning always succeeds. */
	ldops = ldops ? ldops : (struct ldisc_ops *)ERR_PTR(-EINVAL);
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
	return ldops;
}

struct tty_ldisc *tty_ldisc_get(struct tty_struct *tty, int disc)
{
	if (disc < N_TTY || disc >= NR_LDISCS)
		return (struct tty_ldisc *)ERR_PTR(-EINVAL);
	struct ldisc_ops *ldops = get_ldops(disc);
	if (IS_ERR(ldops)) {
		if (!capable(CAP_SYS_MODULE) && !tty_ldisc_autoload)
			return (struct tty_ldisc *)ERR_PTR(-EPERM);
		/* No module loader exists: looking again finds the same. */
		ldops = get_ldops(disc);
		if (IS_ERR(ldops))
			return (struct tty_ldisc *)ldops;
	}
	return get_ldops_instance(ldops, tty);
}

void tty_ldisc_put(struct tty_ldisc *ld)
{
	if (WARN_ON_ONCE(!ld))
		return;
	kfree(ld);
}

int tty_ldisc_open(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(tty_flag_test_and_set(tty, TTY_LDISC_OPEN));
	if (ld->ops->open) {
		int ret = ld->ops->open(tty);
		if (ret)
			tty_flag_clear(tty, TTY_LDISC_OPEN);
		return ret;
	}
	return 0;
}

void tty_ldisc_close(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(!tty_flag_test(tty, TTY_LDISC_OPEN));
	tty_flag_clear(tty, TTY_LDISC_OPEN);
	if (ld->ops->close)
		ld->ops->close(tty);
}

void tty_set_termios_ldisc(struct tty_struct *tty, int disc)
{
	down_write(&tty->termios_rwsem);
	tty->termios.c_line = (u8)disc;
	up_write(&tty->termios_rwsem);
	tty->disc_data = nullptr;
	tty->receive_room = 0;
}

int tty_ldisc_failto(struct tty_struct *tty, int ld)
{
	struct tty_ldisc *disc = tty_ldisc_get(tty, ld);
	if (IS_ERR(disc))
		return (int)PTR_ERR(disc);
	tty->ldisc = disc;
	tty_set_termios_ldisc(tty, ld);
	int r = tty_ldisc_open(tty, disc);
	if (r < 0)
		tty_ldisc_put(disc);
	return r;
}

void tty_ldisc_restore(struct tty_struct *tty, struct tty_ldisc *old)
{
	if (tty_ldisc_failto(tty, old->ops->num) < 0) {
		const char *name = tty_name(tty);
		pr_warn("Falling back ldisc for %s.\n", name);
		if (tty_ldisc_failto(tty, N_TTY) < 0 && tty_ldisc_failto(tty, N_NULL) < 0)
			panic("Couldn't open N_NULL ldisc for %s.", name);
	}
}

void tty_ldisc_kill(struct tty_struct *tty)
{
	if (!tty->ldisc)
		return;
	tty_ldisc_close(tty, tty->ldisc);
	tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

int tty_ldisc_lock_pair_timeout(struct tty_struct *tty, struct tty_struct *tty2, unsigned long timeout)
{
	int ret;
	/* Lower address first, so two changers never wait on each other. */
	if (tty < tty2) {
		ret = tty_ldisc_lock(tty, timeout);
		if (ret == 0) {
			ret = tty_ldisc_lock(tty2, timeout);
			if (ret)
				tty_ldisc_unlock(tty);
		}
	} else {
		if (tty2) {
			ret = tty_ldisc_lock(tty2, timeout);
			if (ret == 0) {
				ret = tty_ldisc_lock(tty, timeout);
				if (ret)
					tty_ldisc_unlock(tty2);
			}
		} else {
			ret = tty_ldisc_lock(tty, timeout);
		}
	}
	return ret ? -EBUSY : 0;
}

void tty_ldisc_unlock_pair(struct tty_struct *tty, struct tty_struct *tty2)
{
	if (tty)
		tty_ldisc_unlock(tty);
	if (tty2)
		tty_ldisc_unlock(tty2);
}

struct ctl_table tty_table[] = {
	{ .procname = "ldisc_autoload", .data = &tty_ldisc_autoload, .maxlen = sizeof(tty_ldisc_autoload),
	  .mode = 0644, .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_ONE },
	{},
};

} // namespace

extern "C" int tty_register_ldisc(struct ldisc_ops *new_ldisc)
{
	unsigned long flags;
	if (new_ldisc->num < N_TTY || new_ldisc->num >= NR_LDISCS)
		return -EINVAL;
	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	tty_ldiscs[new_ldisc->num] = new_ldisc;
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
	return 0;
}

extern "C" void tty_unregister_ldisc(struct ldisc_ops *ldisc)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	tty_ldiscs[ldisc->num] = nullptr;
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
}

/* The /proc/tty/ldiscs lines, for the proc view. */
extern "C" int tty_ldiscs_format(char *buf, size_t size)
{
	size_t len = 0;
	for (int i = 0; i < NR_LDISCS; i++) {
		struct ldisc_ops *ops = get_ldops(i);
		if (IS_ERR(ops))
			continue;
		int n = snprintf(buf + len, size - len, "%-10s %2d\n", ops->name ? ops->name : "???", i);
		if (n < 0 || (size_t)n >= size - len)
			break;
		len += (size_t)n;
	}
	return (int)len;
}

extern "C" struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty)
{
	ldsem_down_read(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	struct tty_ldisc *ld = tty->ldisc;
	if (!ld)
		ldsem_up_read(&tty->ldisc_sem);
	return ld;
}

extern "C" struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty)
{
	struct tty_ldisc *ld = nullptr;
	if (ldsem_down_read_trylock(&tty->ldisc_sem)) {
		ld = tty->ldisc;
		if (!ld)
			ldsem_up_read(&tty->ldisc_sem);
	}
	return ld;
}

extern "C" void tty_ldisc_deref(struct tty_ldisc *ld)
{
	ldsem_up_read(&ld->tty->ldisc_sem);
}

extern "C" void tty_ldisc_flush(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	tty_buffer_flush(tty, ld);
	if (ld)
		tty_ldisc_deref(ld);
}

extern "C" int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout)
{
	/* Blocked discipline reads and writes return and drop their holds. */
	tty_flag_set(tty, TTY_LDISC_CHANGING);
	wake_up_interruptible_all(&tty->read_wait);
	wake_up_interruptible_all(&tty->write_wait);
	if (!ldsem_down_write(&tty->ldisc_sem, (long)timeout))
		return -EBUSY;
	tty_flag_set(tty, TTY_LDISC_HALTED);
	return 0;
}

extern "C" void tty_ldisc_unlock(struct tty_struct *tty)
{
	tty_flag_clear(tty, TTY_LDISC_HALTED);
	tty_flag_clear(tty, TTY_LDISC_CHANGING);
	ldsem_up_write(&tty->ldisc_sem);
}

extern "C" int tty_set_ldisc(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *old_ldisc, *new_ldisc;
	new_ldisc = tty_ldisc_get(tty, disc);
	if (IS_ERR(new_ldisc))
		return (int)PTR_ERR(new_ldisc);

	tty_lock(tty);
	int retval = tty_ldisc_lock(tty, TTY_LDISC_TIMEOUT);
	if (retval) {
		tty_ldisc_put(new_ldisc);
		tty_unlock(tty);
		return retval;
	}

	if (!tty->ldisc) {
		retval = -EIO;
		goto out;
	}
	if (tty->ldisc->ops->num == disc)
		goto out;
	if (tty_flag_test(tty, TTY_HUPPED)) {
		retval = -EIO;
		goto out;
	}

	old_ldisc = tty->ldisc;
	tty_ldisc_close(tty, old_ldisc);
	tty->ldisc = new_ldisc;
	tty_set_termios_ldisc(tty, disc);
	retval = tty_ldisc_open(tty, new_ldisc);
	if (retval < 0) {
		tty_ldisc_put(new_ldisc);
		tty_ldisc_restore(tty, old_ldisc);
	}
	if (tty->ldisc->ops->num != old_ldisc->ops->num && tty->ops->set_ldisc) {
		down_read(&tty->termios_rwsem);
		tty->ops->set_ldisc(tty);
		up_read(&tty->termios_rwsem);
	}
	/* One instance is left over either way: the old one, or the new one
	 * that failed (already dropped above) and the old one restored anew. */
	new_ldisc = old_ldisc;
out:
	tty_ldisc_unlock(tty);
	/* Input may have been waiting for the change. */
	tty_buffer_restart_work(tty->port);
	tty_ldisc_put(new_ldisc);
	tty_unlock(tty);
	return retval;
}

extern "C" int tty_ldisc_reinit(struct tty_struct *tty, int disc)
{
	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	struct tty_ldisc *ld = tty_ldisc_get(tty, disc);
	if (IS_ERR(ld)) {
		BUG_ON(disc == N_TTY);
		return (int)PTR_ERR(ld);
	}
	if (tty->ldisc) {
		tty_ldisc_close(tty, tty->ldisc);
		tty_ldisc_put(tty->ldisc);
	}
	tty->ldisc = ld;
	tty_set_termios_ldisc(tty, disc);
	int retval = tty_ldisc_open(tty, tty->ldisc);
	if (retval) {
		tty_ldisc_put(tty->ldisc);
		tty->ldisc = nullptr;
	}
	return retval;
}

extern "C" void tty_ldisc_hangup(struct tty_struct *tty, bool reinit)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (tty_flag_test(tty, TTY_DO_WRITE_WAKEUP) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			ld->ops->hangup(tty);
		tty_ldisc_deref(ld);
	}
	__wake_up(&tty->write_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLOUT);
	__wake_up(&tty->read_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLIN);

	tty_ldisc_lock(tty, MAX_SCHEDULE_TIMEOUT);

	if (tty->driver->flags & TTY_DRIVER_RESET_TERMIOS) {
		down_write(&tty->termios_rwsem);
		tty->termios = tty->driver->init_termios;
		tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
		tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
		up_write(&tty->termios_rwsem);
	}

	if (tty->ldisc) {
		if (reinit) {
			if (tty_ldisc_reinit(tty, tty->termios.c_line) < 0 && tty_ldisc_reinit(tty, N_TTY) < 0)
				WARN_ON(tty_ldisc_reinit(tty, N_NULL) < 0);
		} else {
			tty_ldisc_kill(tty);
		}
	}
	tty_ldisc_unlock(tty);
}

extern "C" int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty)
{
	int retval = tty_ldisc_open(tty, tty->ldisc);
	if (retval)
		return retval;
	if (o_tty) {
		retval = tty_ldisc_open(o_tty, o_tty->ldisc);
		if (retval) {
			tty_ldisc_close(tty, tty->ldisc);
			return retval;
		}
	}
	return 0;
}

extern "C" void tty_ldisc_release(struct tty_struct *tty)
{
	struct tty_struct *o_tty = tty->link;
	tty_ldisc_lock_pair_timeout(tty, o_tty, MAX_SCHEDULE_TIMEOUT);
	tty_ldisc_kill(tty);
	if (o_tty)
		tty_ldisc_kill(o_tty);
	tty_ldisc_unlock_pair(tty, o_tty);
}

extern "C" int tty_ldisc_init(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_get(tty, N_TTY);
	if (IS_ERR(ld))
		return (int)PTR_ERR(ld);
	tty->ldisc = ld;
	return 0;
}

extern "C" void tty_ldisc_deinit(struct tty_struct *tty)
{
	if (tty->ldisc)
		tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

extern "C" void tty_ldisc_begin(void)
{
	register_sysctl("dev/tty", tty_table);
}
