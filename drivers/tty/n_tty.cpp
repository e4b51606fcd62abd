/* N_TTY, the default line discipline: received bytes are edited into
 * canonical lines or passed raw, echoed, turned into signals and flow
 * control; reads take lines or honour VMIN/VTIME; writes get OPOST output
 * processing.  The input ring has one producer (the flip-buffer worker)
 * and one consumer (the reader), meeting through positions published with
 * release and read with acquire. */
#include "tty_internal.h"

#include <vemar/bitmap.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/jiffies.h>
#include <vemar/poll.h>
#include <vemar/ratelimit.h>
#include <vemar/sched.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>
#include <vemar/vmalloc.h>

namespace {

constexpr size_t N_TTY_BUF_SIZE = 4096;
constexpr int WAKEUP_CHARS = 256;
constexpr int TTY_THRESHOLD_THROTTLE = 128;
constexpr int TTY_THRESHOLD_UNTHROTTLE = 128;
constexpr size_t ECHO_COMMIT_WATERMARK = 256;
constexpr size_t ECHO_BLOCK = 256;
constexpr size_t ECHO_DISCARD_WATERMARK = N_TTY_BUF_SIZE - (ECHO_BLOCK + 32);
static_assert(ECHO_DISCARD_WATERMARK == 3808);

constexpr u8 ECHO_OP_START = 0xff;
constexpr u8 ECHO_OP_MOVE_BACK_COL = 0x80;
constexpr u8 ECHO_OP_SET_CANON_COL = 0x81;
constexpr u8 ECHO_OP_ERASE_TAB = 0x82;

struct n_tty_data {
	size_t read_head;
	size_t commit_head;
	size_t canon_head;
	size_t echo_head;
	size_t echo_commit;
	size_t echo_mark;
	unsigned long char_map[256 / BITS_PER_LONG];
	unsigned long overrun_time;
	int num_overrun;
	bool no_room;
	unsigned char lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1;
	unsigned char push : 1;
	u8 read_buf[N_TTY_BUF_SIZE];
	unsigned long read_flags[N_TTY_BUF_SIZE / BITS_PER_LONG];
	u8 echo_buf[N_TTY_BUF_SIZE];
	size_t read_tail;
	size_t line_start;
	unsigned int column;
	unsigned int canon_column;
	size_t echo_tail;
	struct mutex atomic_read_lock;
	struct mutex output_lock;
};

/* Settings tests. */
inline bool I_(const struct tty_struct *t, u32 f) { return t->termios.c_iflag & f; }
inline bool O_(const struct tty_struct *t, u32 f) { return t->termios.c_oflag & f; }
inline bool L_(const struct tty_struct *t, u32 f) { return t->termios.c_lflag & f; }
inline u8 CC(const struct tty_struct *t, int i) { return t->termios.c_cc[i]; }

inline size_t smp_load_acquire_sz(const size_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void smp_store_release_sz(size_t *p, size_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

inline size_t read_cnt(struct n_tty_data *ldata)
{
	return ldata->read_head - ldata->read_tail;
}
inline u8 read_buf(struct n_tty_data *ldata, size_t i)
{
	return ldata->read_buf[i & (N_TTY_BUF_SIZE - 1)];
}
inline u8 *read_buf_addr(struct n_tty_data *ldata, size_t i)
{
	return &ldata->read_buf[i & (N_TTY_BUF_SIZE - 1)];
}
inline u8 echo_buf(struct n_tty_data *ldata, size_t i)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return ldata->echo_buf[i & (N_TTY_BUF_SIZE - 1)];
}
inline u8 *echo_buf_addr(struct n_tty_data *ldata, size_t i)
{
	return &ldata->echo_buf[i & (N_TTY_BUF_SIZE - 1)];
}
inline bool is_utf8_continuation(u8 c)
{
	return (c & 0xc0) == 0x80;
}
inline bool is_continuation(u8 c, const struct tty_struct *tty)
{
	return I_(tty, IUTF8) && is_utf8_continuation(c);
}
inline bool iscntrl_(u8 c)
{
	return c < 0x20 || c == 0x7f;
}
inline bool isalnum_(u8 c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline u8 tolower_(u8 c)
{
	return (c >= 'A' && c <= 'Z') ? (u8)(c + 32) : c;
}
inline u8 toupper_(u8 c)
{
	return (c >= 'a' && c <= 'z') ? (u8)(c - 32) : c;
}
inline bool test_bit_(size_t nr, const unsigned long *map)
{
	return map[nr / BITS_PER_LONG] & (1UL << (nr % BITS_PER_LONG));
}
inline void set_bit_(size_t nr, unsigned long *map)
{
	map[nr / BITS_PER_LONG] |= 1UL << (nr % BITS_PER_LONG);
}
inline void clear_bit_(size_t nr, unsigned long *map)
{
	map[nr / BITS_PER_LONG] &= ~(1UL << (nr % BITS_PER_LONG));
}

void wake_read(struct tty_struct *tty)
{
	__wake_up(&tty->read_wait, TASK_INTERRUPTIBLE, 1, (void *)(uintptr_t)EPOLLIN);
}

/* Interim: SIGIO to the asynchronous-notification owners waits for their
 * records (see tty_fasync). */
void kill_fasync_tty(struct tty_struct *, int, int) {}

void zero_buffer(const struct tty_struct *tty, u8 *buffer, size_t size)
{
	/* Input read without echo may be a password. */
	if (L_(tty, ICANON) && !L_(tty, ECHO))
		memset(buffer, 0, size);
}

void tty_copy(const struct tty_struct *tty, void *to, size_t tail, size_t n)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	size_t size = N_TTY_BUF_SIZE - tail;
	u8 *from = read_buf_addr(ldata, tail);
	if (n > size) {
		memcpy(to, from, size);
		zero_buffer(tty, from, size);
		to = (u8 *)to + size;
		n -= size;
		from = ldata->read_buf;
	}
	memcpy(to, from, n);
	zero_buffer(tty, from, n);
}

void n_tty_kick_worker(struct tty_struct *tty)
{
	static DEFINE_RATELIMIT_STATE(rs1, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	static DEFINE_RATELIMIT_STATE(rs2, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	if (unlikely(ldata->no_room)) {
		ldata->no_room = false;
		if (!tty->port->itty && __ratelimit(&rs1))
			WARN(1, "scheduling with invalid itty\n");
		if (tty_flag_test(tty, TTY_LDISC_HALTED) && __ratelimit(&rs2))
			WARN(1, "scheduling buffer work for halted ldisc\n");
		tty_buffer_restart_work(tty->port);
	}
}

size_t chars_in_buffer(const struct tty_struct *tty)
{
	const struct n_tty_data *ldata = (const struct n_tty_data *)tty->disc_data;
	size_t head = ldata->icanon ? ldata->canon_head : ldata->commit_head;
	return head - ldata->read_tail;
}

void n_tty_write_wakeup(struct tty_struct *tty)
{
	tty_flag_clear(tty, TTY_DO_WRITE_WAKEUP);
	kill_fasync_tty(tty, SIGIO, 2 /* POLL_OUT */);
}

void n_tty_check_throttle(struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	/* A canonical line without its end must be able to grow. */
	if (ldata->icanon && ldata->canon_head == ldata->read_tail)
		return;
	while (1) {
		tty->flow_change = TTY_THROTTLE_SAFE;
		if (N_TTY_BUF_SIZE - read_cnt(ldata) >= TTY_THRESHOLD_THROTTLE)
			break;
		if (!tty_throttle_safe(tty))
			break;
	}
	tty->flow_change = TTY_FLOW_NO_CHANGE;
}

void n_tty_check_unthrottle(struct tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY) {
		if (chars_in_buffer(tty) > TTY_THRESHOLD_UNTHROTTLE)
			return;
		n_tty_kick_worker(tty);
		if (tty->link)
			tty_wakeup(tty->link);
		return;
	}
	while (1) {
		tty->flow_change = TTY_UNTHROTTLE_SAFE;
		if (chars_in_buffer(tty) > TTY_THRESHOLD_UNTHROTTLE)
			break;
		n_tty_kick_worker(tty);
		if (!tty_unthrottle_safe(tty))
			break;
	}
	tty->flow_change = TTY_FLOW_NO_CHANGE;
}

inline void put_tty_queue(u8 c, struct n_tty_data *ldata)
{
	*read_buf_addr(ldata, ldata->read_head) = c;
	ldata->read_head++;
}

void reset_buffer_flags(struct n_tty_data *ldata)
{
	ldata->read_head = ldata->canon_head = ldata->read_tail = 0;
	ldata->commit_head = 0;
	ldata->line_start = 0;
	ldata->erasing = 0;
	memset(ldata->read_flags, 0, sizeof(ldata->read_flags));
	ldata->push = 0;
}

void n_tty_packet_mode_flush(struct tty_struct *tty)
{
	unsigned long flags;
	if (tty->link && tty->link->ctrl.packet) {
		spin_lock_irqsave(&tty->ctrl.lock, flags);
		tty->ctrl.pktstatus |= TIOCPKT_FLUSHREAD;
		spin_unlock_irqrestore(&tty->ctrl.lock, flags);
		wake_read(tty->link);
	}
}

void n_tty_flush_buffer(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	reset_buffer_flags((struct n_tty_data *)tty->disc_data);
	n_tty_kick_worker(tty);
	if (tty->link)
		n_tty_packet_mode_flush(tty);
	up_write(&tty->termios_rwsem);
}

/* ---- output ---- */

int do_output_char(u8 c, struct tty_struct *tty, int space)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	int spaces;
	if (!space)
		return -1;
	switch (c) {
	case '\n':
		if (O_(tty, ONLRET))
			ldata->column = 0;
		if (O_(tty, ONLCR)) {
			if (space < 2)
				return -1;
			ldata->canon_column = ldata->column = 0;
			tty->ops->write(tty, (const u8 *)"\r\n", 2);
			return 2;
		}
		ldata->canon_column = ldata->column;
		break;
	case '\r':
		if (O_(tty, ONOCR) && ldata->column == 0)
			return 0;
		if (O_(tty, OCRNL)) {
			c = '\n';
			if (O_(tty, ONLRET))
				ldata->canon_column = ldata->column = 0;
			break;
		}
		ldata->canon_column = ldata->column = 0;
		break;
	case '\t':
		spaces = 8 - (int)(ldata->column & 7);
		if ((tty->termios.c_oflag & TABDLY) == XTABS) {
			if (space < spaces)
				return -1;
			ldata->column += (unsigned)spaces;
			tty->ops->write(tty, (const u8 *)"        ", (size_t)spaces);
			return spaces;
		}
		ldata->column += (unsigned)spaces;
		break;
	case '\b':
		if (ldata->column > 0)
			ldata->column--;
		break;
	default:
		if (!iscntrl_(c)) {
			if (O_(tty, OLCUC))
				c = toupper_(c);
			if (!is_continuation(c, tty))
				ldata->column++;
		}
		break;
	}
	tty_put_char(tty, c);
	return 1;
}

int process_output(u8 c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	mutex_lock(&ldata->output_lock);
	int space = (int)tty_write_room(tty);
	int retval = do_output_char(c, tty, space);
	mutex_unlock(&ldata->output_lock);
	return retval < 0 ? -1 : 0;
}

ssize_t process_output_block(struct tty_struct *tty, const u8 *buf, size_t nr)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	int space;
	size_t i;
	const u8 *cp;

	mutex_lock(&ldata->output_lock);
	space = (int)tty_write_room(tty);
	if (space <= 0) {
		mutex_unlock(&ldata->output_lock);
		return space;
	}
	if (nr > (size_t)space)
		nr = (size_t)space;

	for (i = 0, cp = buf; i < nr; i++, cp++) {
		u8 c = *cp;
		switch (c) {
		case '\n':
			if (O_(tty, ONLRET))
				ldata->column = 0;
			if (O_(tty, ONLCR))
				goto break_out;
			ldata->canon_column = ldata->column;
			break;
		case '\r':
			if (O_(tty, ONOCR) && ldata->column == 0)
				goto break_out;
			if (O_(tty, OCRNL))
				goto break_out;
			ldata->canon_column = ldata->column = 0;
			break;
		case '\t':
			goto break_out;
		case '\b':
			if (ldata->column > 0)
				ldata->column--;
			break;
		default:
			if (!iscntrl_(c)) {
				if (O_(tty, OLCUC))
					goto break_out;
				if (!is_continuation(c, tty))
					ldata->column++;
			}
			break;
		}
	}
break_out:
	ssize_t r = tty->ops->write(tty, buf, i);
	mutex_unlock(&ldata->output_lock);
	return r;
}

size_t __process_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	int space, old_space;
	size_t tail;
	u8 c;

	old_space = space = (int)tty_write_room(tty);
	tail = ldata->echo_tail;
	while (ldata->echo_commit != tail) {
		c = echo_buf(ldata, tail);
		if (c == ECHO_OP_START) {
			u8 op;
			int no_space_left = 0;
			/* An operation not yet handed out in full waits. */
			if (ldata->echo_commit == tail + 1)
				goto not_yet_stored;
			op = echo_buf(ldata, tail + 1);
			switch (op) {
			case ECHO_OP_ERASE_TAB: {
				unsigned int num_chars, num_bs;
				if (ldata->echo_commit == tail + 2)
					goto not_yet_stored;
				num_chars = echo_buf(ldata, tail + 2);
				if (!(num_chars & 0x80))
					num_chars += ldata->canon_column;
				num_bs = 8 - (num_chars & 7);
				if ((int)num_bs > space) {
					no_space_left = 1;
					break;
				}
				space -= (int)num_bs;
				while (num_bs--) {
					tty_put_char(tty, '\b');
					if (ldata->column > 0)
						ldata->column--;
				}
				tail += 3;
				break;
			}
			case ECHO_OP_SET_CANON_COL:
				ldata->canon_column = ldata->column;
				tail += 2;
				break;
			case ECHO_OP_MOVE_BACK_COL:
				if (ldata->column > 0)
					ldata->column--;
				tail += 2;
				break;
			case ECHO_OP_START:
				if (space < 1) {
					no_space_left = 1;
					break;
				}
				tty_put_char(tty, ECHO_OP_START);
				ldata->column++;
				space--;
				tail += 2;
				break;
			default:
				/* A control character in caret form. */
				if (space < 2) {
					no_space_left = 1;
					break;
				}
				tty_put_char(tty, '^');
				tty_put_char(tty, op ^ 0100);
				ldata->column += 2;
				space -= 2;
				tail += 2;
				break;
			}
			if (no_space_left)
				break;
		} else {
			if (O_(tty, OPOST)) {
				int retval = do_output_char(c, tty, space);
				if (retval < 0)
					break;
				space -= retval;
			} else {
				if (!space)
					break;
				tty_put_char(tty, c);
				space -= 1;
			}
			tail += 1;
		}
	}

	/* Nearly full: drop the oldest items so new echoes have room. */
	while (ldata->echo_commit > tail && ldata->echo_commit - tail >= ECHO_DISCARD_WATERMARK) {
		if (echo_buf(ldata, tail) == ECHO_OP_START) {
			if (echo_buf(ldata, tail + 1) == ECHO_OP_ERASE_TAB)
				tail += 3;
			else
				tail += 2;
		} else {
			tail++;
		}
	}

not_yet_stored:
	ldata->echo_tail = tail;
	return (size_t)(old_space - space);
}

void commit_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	size_t nr, old, echoed;
	size_t head;

	mutex_lock(&ldata->output_lock);
	head = ldata->echo_head;
	ldata->echo_mark = head;
	old = ldata->echo_commit - ldata->echo_tail;

	/* Only a completed block goes out during a long receive. */
	nr = head - ldata->echo_tail;
	if (nr < ECHO_COMMIT_WATERMARK || (nr % ECHO_BLOCK > old % ECHO_BLOCK)) {
		mutex_unlock(&ldata->output_lock);
		return;
	}
	ldata->echo_commit = head;
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);
	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

void process_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	size_t echoed;
	if (ldata->echo_mark == ldata->echo_tail)
		return;
	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = ldata->echo_mark;
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);
	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

void flush_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	if ((!L_(tty, ECHO) && !L_(tty, ECHONL)) || ldata->echo_commit == ldata->echo_head)
		return;
	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = ldata->echo_head;
	__process_echoes(tty);
	mutex_unlock(&ldata->output_lock);
}

inline void add_echo_byte(u8 c, struct n_tty_data *ldata)
{
	*echo_buf_addr(ldata, ldata->echo_head) = c;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	ldata->echo_head++;
}

void echo_move_back_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_MOVE_BACK_COL, ldata);
}

void echo_set_canon_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_SET_CANON_COL, ldata);
}

void echo_erase_tab(unsigned int num_chars, int after_tab, struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_ERASE_TAB, ldata);
	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte((u8)num_chars, ldata);
}

void echo_char_raw(u8 c, struct n_tty_data *ldata)
{
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		add_echo_byte(c, ldata);
	}
}

void echo_char(u8 c, const struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		if (L_(tty, ECHOCTL) && iscntrl_(c) && c != '\t')
			add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(c, ldata);
	}
}

inline void finish_erasing(struct n_tty_data *ldata)
{
	if (ldata->erasing) {
		echo_char_raw('/', ldata);
		ldata->erasing = 0;
	}
}

void eraser(u8 c, const struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	enum { ERASE, WERASE, KILL } kill_type;
	size_t head;
	size_t cnt;
	int seen_alnums;

	if (ldata->read_head == ldata->canon_head)
		return;
	if (c == CC(tty, VERASE))
		kill_type = ERASE;
	else if (c == CC(tty, VWERASE))
		kill_type = WERASE;
	else {
		if (!L_(tty, ECHO)) {
			ldata->read_head = ldata->canon_head;
			return;
		}
		if (!L_(tty, ECHOK) || !L_(tty, ECHOKE) || !L_(tty, ECHOE)) {
			ldata->read_head = ldata->canon_head;
			finish_erasing(ldata);
			echo_char(CC(tty, VKILL), tty);
			if (L_(tty, ECHOK))
				echo_char_raw('\n', ldata);
			return;
		}
		kill_type = KILL;
	}

	seen_alnums = 0;
	while (ldata->read_head != ldata->canon_head) {
		head = ldata->read_head;
		/* Never erase part of a character. */
		do {
			head--;
			c = read_buf(ldata, head);
		} while (is_continuation(c, tty) && head != ldata->canon_head);
		if (is_continuation(c, tty))
			break;

		if (kill_type == WERASE) {
			if (isalnum_(c) || c == '_')
				seen_alnums++;
			else if (seen_alnums)
				break;
		}
		cnt = ldata->read_head - head;
		ldata->read_head = head;
		if (L_(tty, ECHO)) {
			if (L_(tty, ECHOPRT)) {
				if (!ldata->erasing) {
					echo_char_raw('\\', ldata);
					ldata->erasing = 1;
				}
				echo_char(c, tty);
				while (--cnt > 0) {
					head++;
					echo_char_raw(read_buf(ldata, head), ldata);
					echo_move_back_col(ldata);
				}
			} else if (kill_type == ERASE && !L_(tty, ECHOE)) {
				echo_char(CC(tty, VERASE), tty);
			} else if (c == '\t') {
				unsigned int num_chars = 0;
				int after_tab = 0;
				size_t tail = ldata->read_head;
				/* Columns from the previous tab (or the line start)
				 * decide how far back this tab reached. */
				while (tail != ldata->canon_head) {
					tail--;
					c = read_buf(ldata, tail);
					if (c == '\t') {
						after_tab = 1;
						break;
					} else if (iscntrl_(c)) {
						if (L_(tty, ECHOCTL))
							num_chars += 2;
					} else if (!is_continuation(c, tty)) {
						num_chars++;
					}
				}
				echo_erase_tab(num_chars, after_tab, ldata);
			} else {
				if (iscntrl_(c) && L_(tty, ECHOCTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
				if (!iscntrl_(c) || L_(tty, ECHOCTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
			}
		}
		if (kill_type == ERASE)
			break;
	}
	if (ldata->read_head == ldata->canon_head && L_(tty, ECHO))
		finish_erasing(ldata);
}

void __isig(int sig, struct tty_struct *tty)
{
	struct pid *tty_pgrp = tty_get_pgrp(tty);
	if (tty_pgrp) {
		kill_pgrp(tty_pgrp, sig, 1);
		put_pid(tty_pgrp);
	}
}

void isig(int sig, struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	if (L_(tty, NOFLSH)) {
		__isig(sig, tty);
		return;
	}
	up_read(&tty->termios_rwsem);
	down_write(&tty->termios_rwsem);

	__isig(sig, tty);

	mutex_lock(&ldata->output_lock);
	ldata->echo_head = ldata->echo_tail = 0;
	ldata->echo_mark = ldata->echo_commit = 0;
	mutex_unlock(&ldata->output_lock);

	tty_driver_flush_buffer(tty);
	reset_buffer_flags(ldata);
	if (tty->link)
		n_tty_packet_mode_flush(tty);

	up_write(&tty->termios_rwsem);
	down_read(&tty->termios_rwsem);
}

void n_tty_receive_break(struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	if (I_(tty, IGNBRK))
		return;
	if (I_(tty, BRKINT)) {
		isig(SIGINT, tty);
		return;
	}
	if (I_(tty, PARMRK)) {
		put_tty_queue('\377', ldata);
		put_tty_queue('\0', ldata);
	}
	put_tty_queue('\0', ldata);
}

void n_tty_receive_overrun(const struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	ldata->num_overrun++;
	if (time_after(jiffies, ldata->overrun_time + HZ) || time_after(ldata->overrun_time, jiffies)) {
		tty_warn(tty, "%d input overrun(s)\n", ldata->num_overrun);
		ldata->overrun_time = jiffies;
		ldata->num_overrun = 0;
	}
}

void n_tty_receive_parity_error(const struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	if (I_(tty, INPCK)) {
		if (I_(tty, IGNPAR))
			return;
		if (I_(tty, PARMRK)) {
			put_tty_queue('\377', ldata);
			put_tty_queue('\0', ldata);
			put_tty_queue(c, ldata);
		} else {
			put_tty_queue('\0', ldata);
		}
	} else {
		put_tty_queue(c, ldata);
	}
}

void n_tty_receive_signal_char(struct tty_struct *tty, int signal, u8 c)
{
	isig(signal, tty);
	if (I_(tty, IXON))
		start_tty(tty);
	if (L_(tty, ECHO)) {
		echo_char(c, tty);
		commit_echoes(tty);
	} else {
		process_echoes(tty);
	}
}

bool n_tty_is_char_flow_ctrl(struct tty_struct *tty, u8 c)
{
	return c == START_CHAR(tty) || c == STOP_CHAR(tty);
}

bool n_tty_receive_char_flow_ctrl(struct tty_struct *tty, u8 c, bool lookahead_done)
{
	if (!n_tty_is_char_flow_ctrl(tty, c))
		return false;
	if (lookahead_done)
		return true;
	if (c == START_CHAR(tty)) {
		start_tty(tty);
		process_echoes(tty);
		return true;
	}
	stop_tty(tty);
	return true;
}

void n_tty_receive_handle_newline(struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	set_bit_(ldata->read_head & (N_TTY_BUF_SIZE - 1), ldata->read_flags);
	put_tty_queue(c, ldata);
	smp_store_release_sz(&ldata->canon_head, ldata->read_head);
	kill_fasync_tty(tty, SIGIO, 1 /* POLL_IN */);
	wake_read(tty);
}

bool n_tty_receive_char_canon(struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;

	if (c == CC(tty, VERASE) || c == CC(tty, VKILL) || (c == CC(tty, VWERASE) && L_(tty, IEXTEN))) {
		eraser(c, tty);
		commit_echoes(tty);
		return true;
	}
	if (c == CC(tty, VLNEXT) && L_(tty, IEXTEN)) {
		ldata->lnext = 1;
		if (L_(tty, ECHO)) {
			finish_erasing(ldata);
			if (L_(tty, ECHOCTL)) {
				echo_char_raw('^', ldata);
				echo_char_raw('\b', ldata);
				commit_echoes(tty);
			}
		}
		return true;
	}
	if (c == CC(tty, VREPRINT) && L_(tty, ECHO) && L_(tty, IEXTEN)) {
		size_t tail = ldata->canon_head;
		finish_erasing(ldata);
		echo_char(c, tty);
		echo_char_raw('\n', ldata);
		while (tail != ldata->read_head) {
			echo_char(read_buf(ldata, tail), tty);
			tail++;
		}
		commit_echoes(tty);
		return true;
	}
	if (c == '\n') {
		if (L_(tty, ECHO) || L_(tty, ECHONL)) {
			echo_char_raw('\n', ldata);
			commit_echoes(tty);
		}
		n_tty_receive_handle_newline(tty, c);
		return true;
	}
	if (c == CC(tty, VEOF)) {
		c = 0; /* the end-of-file marker */
		n_tty_receive_handle_newline(tty, c);
		return true;
	}
	if ((c == CC(tty, VEOL)) || (c == CC(tty, VEOL2) && L_(tty, IEXTEN))) {
		if (L_(tty, ECHO)) {
			if (ldata->canon_head == ldata->read_head)
				echo_set_canon_col(ldata);
			echo_char(c, tty);
			commit_echoes(tty);
		}
		if (c == 0xff && I_(tty, PARMRK))
			put_tty_queue(c, ldata);
		n_tty_receive_handle_newline(tty, c);
		return true;
	}
	return false;
}

void n_tty_receive_char_special(struct tty_struct *tty, u8 c, bool lookahead_done)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;

	if (I_(tty, IXON) && n_tty_receive_char_flow_ctrl(tty, c, lookahead_done))
		return;

	if (L_(tty, ISIG)) {
		if (c == CC(tty, VINTR)) {
			n_tty_receive_signal_char(tty, SIGINT, c);
			return;
		} else if (c == CC(tty, VQUIT)) {
			n_tty_receive_signal_char(tty, SIGQUIT, c);
			return;
		} else if (c == CC(tty, VSUSP)) {
			n_tty_receive_signal_char(tty, SIGTSTP, c);
			return;
		}
	}

	if (tty->flow.stopped && !tty->flow.tco_stopped && I_(tty, IXON) && I_(tty, IXANY)) {
		start_tty(tty);
		process_echoes(tty);
	}

	if (c == '\r') {
		if (I_(tty, IGNCR))
			return;
		if (I_(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && I_(tty, INLCR)) {
		c = '\r';
	}

	if (ldata->icanon && n_tty_receive_char_canon(tty, c))
		return;

	if (L_(tty, ECHO)) {
		finish_erasing(ldata);
		if (c == '\n') {
			echo_char_raw('\n', ldata);
		} else {
			if (ldata->canon_head == ldata->read_head)
				echo_set_canon_col(ldata);
			echo_char(c, tty);
		}
		commit_echoes(tty);
	}
	if (c == 0xff && I_(tty, PARMRK))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
}

void n_tty_receive_char(struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	if (tty->flow.stopped && !tty->flow.tco_stopped && I_(tty, IXON) && I_(tty, IXANY)) {
		start_tty(tty);
		process_echoes(tty);
	}
	if (L_(tty, ECHO)) {
		finish_erasing(ldata);
		/* Remember where the line starts for tab erasure. */
		if (ldata->canon_head == ldata->read_head)
			echo_set_canon_col(ldata);
		echo_char(c, tty);
		commit_echoes(tty);
	}
	if (c == 0xff && I_(tty, PARMRK))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
}

void n_tty_receive_char_flagged(struct tty_struct *tty, u8 c, u8 flag)
{
	switch (flag) {
	case TTY_BREAK:
		n_tty_receive_break(tty);
		break;
	case TTY_PARITY:
	case TTY_FRAME:
		n_tty_receive_parity_error(tty, c);
		break;
	case TTY_OVERRUN:
		n_tty_receive_overrun(tty);
		break;
	default:
		tty_err(tty, "unknown flag %u\n", flag);
		break;
	}
}

void n_tty_receive_char_lnext(struct tty_struct *tty, u8 c, u8 flag)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	ldata->lnext = 0;
	if (likely(flag == TTY_NORMAL)) {
		if (I_(tty, ISTRIP))
			c &= 0x7f;
		if (I_(tty, IUCLC) && L_(tty, IEXTEN))
			c = tolower_(c);
		n_tty_receive_char(tty, c);
	} else {
		n_tty_receive_char_flagged(tty, c, flag);
	}
}

void n_tty_receive_buf_real_raw(const struct tty_struct *tty, const u8 *cp, size_t count)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	size_t head = ldata->read_head & (N_TTY_BUF_SIZE - 1);
	size_t n = min_t(size_t, count, N_TTY_BUF_SIZE - head);
	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
	cp += n;
	count -= n;
	head = ldata->read_head & (N_TTY_BUF_SIZE - 1);
	n = min_t(size_t, count, N_TTY_BUF_SIZE - head);
	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
}

void n_tty_receive_buf_raw(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	u8 flag = TTY_NORMAL;
	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == TTY_NORMAL))
			put_tty_queue(*cp++, ldata);
		else
			n_tty_receive_char_flagged(tty, *cp++, flag);
	}
}

void n_tty_receive_buf_closing(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	u8 flag = TTY_NORMAL;
	while (count--) {
		u8 c = *cp++;
		if (fp)
			flag = *fp++;
		if (flag != TTY_NORMAL)
			continue;
		if (I_(tty, ISTRIP))
			c &= 0x7f;
		if (I_(tty, IUCLC) && L_(tty, IEXTEN))
			c = tolower_(c);
		if (I_(tty, IXON)) {
			if (c == STOP_CHAR(tty))
				stop_tty(tty);
			else if (c == START_CHAR(tty) ||
				 (tty->flow.stopped && !tty->flow.tco_stopped && I_(tty, IXANY) &&
				  c != CC(tty, VINTR) && c != CC(tty, VQUIT) && c != CC(tty, VSUSP))) {
				start_tty(tty);
				process_echoes(tty);
			}
		}
	}
}

void n_tty_receive_buf_standard(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	u8 flag = TTY_NORMAL;
	while (count--) {
		u8 c = *cp++;
		if (fp)
			flag = *fp++;
		if (ldata->lnext) {
			n_tty_receive_char_lnext(tty, c, flag);
			continue;
		}
		if (unlikely(flag != TTY_NORMAL)) {
			n_tty_receive_char_flagged(tty, c, flag);
			continue;
		}
		if (I_(tty, ISTRIP))
			c &= 0x7f;
		if (I_(tty, IUCLC) && L_(tty, IEXTEN))
			c = tolower_(c);
		if (L_(tty, EXTPROC)) {
			put_tty_queue(c, ldata);
			continue;
		}
		if (test_bit_(c, ldata->char_map))
			n_tty_receive_char_special(tty, c, false);
		else
			n_tty_receive_char(tty, c);
	}
}

void __receive_buf(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	bool preops = I_(tty, ISTRIP) || (I_(tty, IUCLC) && L_(tty, IEXTEN));

	if (ldata->real_raw)
		n_tty_receive_buf_real_raw(tty, cp, count);
	else if (ldata->raw || (L_(tty, EXTPROC) && !preops))
		n_tty_receive_buf_raw(tty, cp, fp, count);
	else if (tty->closing && !L_(tty, EXTPROC))
		n_tty_receive_buf_closing(tty, cp, fp, count);
	else {
		n_tty_receive_buf_standard(tty, cp, fp, count);
		flush_echoes(tty);
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}

	if (ldata->icanon && !L_(tty, EXTPROC))
		return;
	smp_store_release_sz(&ldata->commit_head, ldata->read_head);
	if (read_cnt(ldata)) {
		kill_fasync_tty(tty, SIGIO, 1 /* POLL_IN */);
		wake_read(tty);
	}
}

size_t n_tty_receive_buf_common(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count, bool flow)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	size_t n, rcvd = 0;
	int room, overflow;

	down_read(&tty->termios_rwsem);
	do {
		size_t tail = smp_load_acquire_sz(&ldata->read_tail);
		room = (int)(N_TTY_BUF_SIZE - (ldata->read_head - tail));
		if (I_(tty, PARMRK))
			room = (room + 2) / 3;
		room--;
		if (room <= 0) {
			overflow = ldata->icanon && ldata->canon_head == tail;
			if (overflow && room < 0)
				ldata->read_head--;
			room = overflow;
			ldata->no_room = flow && !room;
		} else {
			overflow = 0;
		}
		n = min_t(size_t, count, (size_t)room);
		if (!n)
			break;
		/* In overflow a parity-flagged byte is dropped unprocessed. */
		if (!overflow || !fp || *fp != TTY_PARITY)
			__receive_buf(tty, cp, fp, n);
		cp += n;
		if (fp)
			fp += n;
		count -= n;
		rcvd += n;
	} while (!tty_flag_test(tty, TTY_LDISC_CHANGING));

	tty->receive_room = (unsigned)room;

	if (tty->driver->type == TTY_DRIVER_TYPE_PTY) {
		if (overflow) {
			tty->flow_change = TTY_UNTHROTTLE_SAFE;
			tty_unthrottle_safe(tty);
			tty->flow_change = TTY_FLOW_NO_CHANGE;
		}
	} else {
		n_tty_check_throttle(tty);
	}
	up_read(&tty->termios_rwsem);
	return rcvd;
}

void n_tty_receive_buf(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	n_tty_receive_buf_common(tty, cp, fp, count, false);
}

size_t n_tty_receive_buf2(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	return n_tty_receive_buf_common(tty, cp, fp, count, true);
}

void n_tty_set_termios(struct tty_struct *tty, const struct ktermios *old)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;

	if (!old || (old->c_lflag ^ tty->termios.c_lflag) & (ICANON | EXTPROC)) {
		memset(ldata->read_flags, 0, sizeof(ldata->read_flags));
		ldata->line_start = ldata->read_tail;
		if (!L_(tty, ICANON) || !read_cnt(ldata)) {
			ldata->canon_head = ldata->read_tail;
			ldata->push = 0;
		} else {
			set_bit_((ldata->read_head - 1) & (N_TTY_BUF_SIZE - 1), ldata->read_flags);
			ldata->canon_head = ldata->read_head;
			ldata->push = 1;
		}
		ldata->commit_head = ldata->read_head;
		ldata->erasing = 0;
		ldata->lnext = 0;
	}

	ldata->icanon = L_(tty, ICANON) ? 1 : 0;

	if (I_(tty, ISTRIP) || I_(tty, IUCLC) || I_(tty, IGNCR) || I_(tty, ICRNL) || I_(tty, INLCR) ||
	    L_(tty, ICANON) || I_(tty, IXON) || L_(tty, ISIG) || L_(tty, ECHO) || I_(tty, PARMRK)) {
		memset(ldata->char_map, 0, sizeof(ldata->char_map));
		if (I_(tty, IGNCR) || I_(tty, ICRNL))
			set_bit_('\r', ldata->char_map);
		if (I_(tty, INLCR))
			set_bit_('\n', ldata->char_map);
		if (L_(tty, ICANON)) {
			set_bit_(CC(tty, VERASE), ldata->char_map);
			set_bit_(CC(tty, VKILL), ldata->char_map);
			set_bit_(CC(tty, VEOF), ldata->char_map);
			set_bit_('\n', ldata->char_map);
			set_bit_(CC(tty, VEOL), ldata->char_map);
			if (L_(tty, IEXTEN)) {
				set_bit_(CC(tty, VWERASE), ldata->char_map);
				set_bit_(CC(tty, VLNEXT), ldata->char_map);
				set_bit_(CC(tty, VEOL2), ldata->char_map);
				if (L_(tty, ECHO))
					set_bit_(CC(tty, VREPRINT), ldata->char_map);
			}
		}
		if (I_(tty, IXON)) {
			set_bit_(START_CHAR(tty), ldata->char_map);
			set_bit_(STOP_CHAR(tty), ldata->char_map);
		}
		if (L_(tty, ISIG)) {
			set_bit_(CC(tty, VINTR), ldata->char_map);
			set_bit_(CC(tty, VQUIT), ldata->char_map);
			set_bit_(CC(tty, VSUSP), ldata->char_map);
		}
		/* A control character set to 0 is disabled. */
		clear_bit_(0, ldata->char_map);
		ldata->raw = 0;
		ldata->real_raw = 0;
	} else {
		ldata->raw = 1;
		if ((I_(tty, IGNBRK) || (!I_(tty, BRKINT) && !I_(tty, PARMRK))) &&
		    (I_(tty, IGNPAR) || !I_(tty, INPCK)) && (tty->driver->flags & TTY_DRIVER_REAL_RAW))
			ldata->real_raw = 1;
		else
			ldata->real_raw = 0;
	}
	/* A terminal stopped by STOP must not stay stopped once IXON goes. */
	if (!I_(tty, IXON) && old && (old->c_iflag & IXON) && !tty->flow.tco_stopped) {
		start_tty(tty);
		process_echoes(tty);
	}
	wake_up_interruptible(&tty->write_wait);
	wake_up_interruptible(&tty->read_wait);
}

void n_tty_close(struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	if (tty->link)
		n_tty_packet_mode_flush(tty);
	down_write(&tty->termios_rwsem);
	vfree(ldata);
	tty->disc_data = nullptr;
	up_write(&tty->termios_rwsem);
}

int n_tty_open(struct tty_struct *tty)
{
	auto *ldata = (struct n_tty_data *)vzalloc(sizeof(struct n_tty_data));
	if (!ldata)
		return -ENOMEM;
	ldata->overrun_time = jiffies;
	mutex_init(&ldata->atomic_read_lock);
	mutex_init(&ldata->output_lock);
	tty->disc_data = ldata;
	tty->closing = 0;
	tty_flag_clear(tty, TTY_LDISC_HALTED);
	n_tty_set_termios(tty, nullptr);
	tty_unthrottle(tty);
	return 0;
}

bool input_available_p(const struct tty_struct *tty, int poll)
{
	const struct n_tty_data *ldata = (const struct n_tty_data *)tty->disc_data;
	int amt = poll && !CC(tty, VTIME) && CC(tty, VMIN) ? CC(tty, VMIN) : 1;
	if (ldata->icanon && !L_(tty, EXTPROC))
		return ldata->canon_head != ldata->read_tail;
	else
		return ldata->commit_head - ldata->read_tail >= (size_t)amt;
}

bool copy_from_read_buf(const struct tty_struct *tty, u8 **kbp, size_t *nr)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	size_t n;
	bool is_eof;
	size_t head = smp_load_acquire_sz(&ldata->commit_head);
	size_t tail = ldata->read_tail & (N_TTY_BUF_SIZE - 1);

	n = min_t(size_t, head - ldata->read_tail, N_TTY_BUF_SIZE - tail);
	n = min_t(size_t, *nr, n);
	if (n) {
		u8 *from = read_buf_addr(ldata, tail);
		memcpy(*kbp, from, n);
		is_eof = n == 1 && *from == CC(tty, VEOF);
		zero_buffer(tty, from, n);
		smp_store_release_sz(&ldata->read_tail, ldata->read_tail + n);
		/* Extended processing: a lone EOF that empties the ring reads as
		 * nothing. */
		if (L_(tty, EXTPROC) && ldata->icanon && is_eof && head == ldata->read_tail)
			return false;
		*kbp += n;
		*nr -= n;
		return head != ldata->read_tail;
	}
	return false;
}

bool canon_copy_from_read_buf(const struct tty_struct *tty, u8 **kbp, size_t *nr)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	size_t n, size, more, c;
	size_t eol;
	size_t tail, canon_head;
	bool found = false;

	if (!*nr)
		return false;

	canon_head = smp_load_acquire_sz(&ldata->canon_head);
	n = min_t(size_t, *nr, canon_head - ldata->read_tail);

	tail = ldata->read_tail & (N_TTY_BUF_SIZE - 1);
	size = min_t(size_t, tail + n, N_TTY_BUF_SIZE);

	/* The first line mark within reach, wrapping once. */
	eol = size;
	for (size_t i = tail; i < size; i++)
		if (test_bit_(i, ldata->read_flags)) {
			eol = i;
			break;
		}
	more = n - (size - tail);
	if (eol == size && more) {
		for (size_t i = 0; i < more; i++)
			if (test_bit_(i, ldata->read_flags)) {
				eol = i;
				break;
			}
		if (eol == size)
			eol = more;
		found = eol != more;
	} else {
		found = eol != size;
	}

	n = eol - tail;
	if (n > N_TTY_BUF_SIZE)
		n += N_TTY_BUF_SIZE;
	c = n + found;

	if (!found || read_buf(ldata, eol) != 0)
		n = c;

	tty_copy(tty, *kbp, tail, n);
	*kbp += n;
	*nr -= n;

	if (found)
		clear_bit_(eol, ldata->read_flags);
	smp_store_release_sz(&ldata->read_tail, ldata->read_tail + c);

	if (found) {
		if (!ldata->push)
			ldata->line_start = ldata->read_tail;
		else
			ldata->push = 0;
		return false;
	}
	return ldata->read_tail != canon_head;
}

int job_control(struct tty_struct *tty, struct file *file)
{
	/* The console writer is nobody's background job. */
	if (file->f_op->write_iter == redirected_tty_write)
		return 0;
	return __tty_check_change(tty, SIGTTIN);
}

ssize_t n_tty_read(struct tty_struct *tty, struct file *file, u8 *kbuf, size_t nr, void **cookie, unsigned long)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	u8 *kb = kbuf;
	struct wait_entry wait;
	int c;
	int minimum, time;
	ssize_t retval = 0;
	long timeout;
	bool packet;
	size_t old_tail;

	if (*cookie) {
		if (ldata->icanon && !L_(tty, EXTPROC)) {
			/* A zero-sized continuation skips a pending EOF marker. */
			if (!nr && ldata->canon_head != ldata->read_tail) {
				size_t t = ldata->read_tail & (N_TTY_BUF_SIZE - 1);
				if (test_bit_(t, ldata->read_flags) && read_buf(ldata, ldata->read_tail) == 0) {
					clear_bit_(t, ldata->read_flags);
					smp_store_release_sz(&ldata->read_tail, ldata->read_tail + 1);
				}
			} else if (canon_copy_from_read_buf(tty, &kb, &nr)) {
				return kb - kbuf;
			}
		} else {
			if (copy_from_read_buf(tty, &kb, &nr))
				return kb - kbuf;
		}
		n_tty_kick_worker(tty);
		n_tty_check_unthrottle(tty);
		up_read(&tty->termios_rwsem);
		mutex_unlock(&ldata->atomic_read_lock);
		*cookie = nullptr;
		return kb - kbuf;
	}

	c = job_control(tty, file);
	if (c < 0)
		return c;

	if (file->f_flags & O_NONBLOCK_BIT) {
		if (!mutex_trylock(&ldata->atomic_read_lock))
			return -EAGAIN;
	} else {
		if (mutex_lock_interruptible(&ldata->atomic_read_lock))
			return -ERESTARTSYS;
	}

	down_read(&tty->termios_rwsem);

	minimum = time = 0;
	timeout = MAX_SCHEDULE_TIMEOUT;
	if (!ldata->icanon) {
		minimum = CC(tty, VMIN);
		if (minimum) {
			time = (HZ / 10) * CC(tty, VTIME);
		} else {
			timeout = (HZ / 10) * CC(tty, VTIME);
			minimum = 1;
		}
	}

	packet = tty->ctrl.packet;
	old_tail = ldata->read_tail;

	init_wait_entry(&wait, 0);
	wait.func = woken_wake_function;
	add_wait_queue(&tty->read_wait, &wait);
	while (nr) {
		if (packet && tty->link->ctrl.pktstatus) {
			u8 cs;
			if (kb != kbuf)
				break;
			spin_lock_irq(&tty->link->ctrl.lock);
			cs = tty->link->ctrl.pktstatus;
			tty->link->ctrl.pktstatus = 0;
			spin_unlock_irq(&tty->link->ctrl.lock);
			*kb++ = cs;
			nr--;
			break;
		}

		if (!input_available_p(tty, 0)) {
			up_read(&tty->termios_rwsem);
			tty_buffer_flush_work(tty->port);
			down_read(&tty->termios_rwsem);
			if (!input_available_p(tty, 0)) {
				if (tty_flag_test(tty, TTY_OTHER_CLOSED)) {
					retval = -EIO;
					break;
				}
				if (tty_hung_up_p(file))
					break;
				if (tty_flag_test(tty, TTY_HUPPING))
					break;
				if (!timeout)
					break;
				if ((file->f_flags & O_NONBLOCK_BIT) || tty_flag_test(tty, TTY_LDISC_CHANGING)) {
					retval = -EAGAIN;
					break;
				}
				if (signal_pending(current)) {
					retval = -ERESTARTSYS;
					break;
				}
				up_read(&tty->termios_rwsem);
				timeout = wait_woken(&wait, TASK_INTERRUPTIBLE, timeout);
				down_read(&tty->termios_rwsem);
				continue;
			}
		}

		if (ldata->icanon && !L_(tty, EXTPROC)) {
			if (canon_copy_from_read_buf(tty, &kb, &nr))
				goto more_to_be_read;
		} else {
			/* Packet mode: a data packet starts with a zero byte. */
			if (packet && kb == kbuf) {
				*kb++ = TIOCPKT_DATA;
				nr--;
			}
			if (copy_from_read_buf(tty, &kb, &nr) && kb - kbuf >= minimum)
				goto more_to_be_read;
		}

		n_tty_check_unthrottle(tty);

		if (kb - kbuf >= minimum)
			break;
		if (time)
			timeout = time;
	}
	if (old_tail != ldata->read_tail)
		n_tty_kick_worker(tty);
	up_read(&tty->termios_rwsem);

	remove_wait_queue(&tty->read_wait, &wait);
	mutex_unlock(&ldata->atomic_read_lock);

	if (kb - kbuf)
		retval = kb - kbuf;
	return retval;

more_to_be_read:
	/* Both locks stay held for the continuation call. */
	remove_wait_queue(&tty->read_wait, &wait);
	*cookie = cookie;
	return kb - kbuf;
}

ssize_t n_tty_write(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr)
{
	const u8 *b = buf;
	struct wait_entry wait;
	ssize_t num, retval = 0;

	if (L_(tty, TOSTOP) && file->f_op->write_iter != redirected_tty_write) {
		retval = tty_check_change(tty);
		if (retval)
			return retval;
	}

	down_read(&tty->termios_rwsem);
	process_echoes(tty);

	init_wait_entry(&wait, 0);
	wait.func = woken_wake_function;
	add_wait_queue(&tty->write_wait, &wait);
	while (1) {
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (tty_hung_up_p(file) || (tty->link && !tty->link->count)) {
			retval = -EIO;
			break;
		}
		if (O_(tty, OPOST)) {
			while (nr > 0) {
				num = process_output_block(tty, b, nr);
				if (num < 0) {
					if (num == -EAGAIN)
						break;
					retval = num;
					goto break_out;
				}
				b += num;
				nr -= (size_t)num;
				if (nr == 0)
					break;
				if (process_output(*b, tty) < 0)
					break;
				b++;
				nr--;
			}
			if (tty->ops->flush_chars)
				tty->ops->flush_chars(tty);
		} else {
			struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
			while (nr > 0) {
				mutex_lock(&ldata->output_lock);
				ssize_t c2 = tty->ops->write(tty, b, nr);
				mutex_unlock(&ldata->output_lock);
				if (c2 < 0) {
					retval = c2;
					goto break_out;
				}
				if (!c2)
					break;
				b += c2;
				nr -= (size_t)c2;
			}
		}
		if (!nr)
			break;
		if ((file->f_flags & O_NONBLOCK_BIT) || tty_flag_test(tty, TTY_LDISC_CHANGING)) {
			retval = -EAGAIN;
			break;
		}
		up_read(&tty->termios_rwsem);
		wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
		down_read(&tty->termios_rwsem);
	}
break_out:
	remove_wait_queue(&tty->write_wait, &wait);
	if (nr && tty->fasync)
		tty_flag_set(tty, TTY_DO_WRITE_WAKEUP);
	up_read(&tty->termios_rwsem);
	return (b - buf) ? b - buf : retval;
}

unsigned int n_tty_poll(struct tty_struct *tty, struct file *file, poll_table *wait)
{
	unsigned int mask = 0;

	poll_wait(file, &tty->read_wait, wait);
	poll_wait(file, &tty->write_wait, wait);
	if (input_available_p(tty, 1)) {
		mask |= EPOLLIN | EPOLLRDNORM;
	} else {
		tty_buffer_flush_work(tty->port);
		if (input_available_p(tty, 1))
			mask |= EPOLLIN | EPOLLRDNORM;
	}
	if (tty->ctrl.packet && tty->link->ctrl.pktstatus)
		mask |= EPOLLPRI | EPOLLIN | EPOLLRDNORM;
	if (tty_flag_test(tty, TTY_OTHER_CLOSED))
		mask |= EPOLLHUP;
	if (tty_hung_up_p(file))
		mask |= EPOLLHUP;
	if (tty->ops->write && !mutex_is_locked(&tty->atomic_write_lock) &&
	    tty_chars_in_buffer(tty) < WAKEUP_CHARS && tty_write_room(tty) > 0)
		mask |= EPOLLOUT | EPOLLWRNORM;
	return mask;
}

unsigned long inq_canon(struct n_tty_data *ldata)
{
	size_t nr, head, tail;
	if (ldata->canon_head == ldata->read_tail)
		return 0;
	head = ldata->canon_head;
	tail = ldata->read_tail;
	nr = head - tail;
	/* EOF markers are not data. */
	while (head != tail) {
		if (test_bit_(tail & (N_TTY_BUF_SIZE - 1), ldata->read_flags) && read_buf(ldata, tail) == 0)
			nr--;
		tail++;
	}
	return nr;
}

int n_tty_ioctl(struct tty_struct *tty, struct file *, unsigned int cmd, unsigned long arg)
{
	struct n_tty_data *ldata = (struct n_tty_data *)tty->disc_data;
	unsigned int num;
	switch (cmd) {
	case TIOCOUTQ:
		return put_user_u32(tty_chars_in_buffer(tty), (void *)arg) ? -EFAULT : 0;
	case TIOCINQ:
		down_write(&tty->termios_rwsem);
		if (L_(tty, ICANON) && !L_(tty, EXTPROC))
			num = (unsigned int)inq_canon(ldata);
		else
			num = (unsigned int)read_cnt(ldata);
		up_write(&tty->termios_rwsem);
		return put_user_u32(num, (void *)arg) ? -EFAULT : 0;
	default:
		return n_tty_ioctl_helper(tty, cmd, arg);
	}
}

struct ldisc_ops n_tty_ops = {
	.name = "n_tty",
	.num = N_TTY,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.receive_buf2 = n_tty_receive_buf2,
};

/* N_NULL: the last resort when nothing else opens. */
int n_null_open(struct tty_struct *)
{
	return 0;
}
void n_null_close(struct tty_struct *) {}
ssize_t n_null_read(struct tty_struct *, struct file *, u8 *, size_t, void **, unsigned long)
{
	return -EOPNOTSUPP;
}
ssize_t n_null_write(struct tty_struct *, struct file *, const u8 *, size_t)
{
	return -EOPNOTSUPP;
}
void n_null_receivebuf(struct tty_struct *, const u8 *, const u8 *, size_t) {}

struct ldisc_ops null_ldisc = {
	.name = "n_null",
	.num = N_NULL,
	.open = n_null_open,
	.close = n_null_close,
	.read = n_null_read,
	.write = n_null_write,
	.receive_buf = n_null_receivebuf,
};

} // namespace

/* The default discipline exists before any console or terminal opens. */
extern "C" int __init n_tty_console_init(void)
{
	n_tty_init();
	return 0;
}
console_initcall(n_tty_console_init);

extern "C" void n_tty_inherit_ops(struct ldisc_ops *ops)
{
	*ops = n_tty_ops;
	ops->owner = nullptr;
	ops->flags = 0;
}

extern "C" void n_tty_init(void)
{
	tty_register_ldisc(&n_tty_ops);
	if (tty_register_ldisc(&null_ldisc))
		pr_warn("n_null: registration failed\n");
}
