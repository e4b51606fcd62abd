/* Terminals in the test image: a loopback terminal driver of the test's own
 * ("ktloop", a dynamic major, four lines) whose output is captured and whose
 * input the test pushes through the flip buffers.  The lines are opened as
 * files from device nodes, then read, written, polled, reconfigured and hung
 * up through the terminal file operations and N_TTY: canonical editing and
 * echo, raw reads with VMIN/VTIME, output processing, signal characters and
 * flow control, termios requests through a user address space of the test
 * (with bad pointers and unknown requests), flushing and hang-up. */
#include <vemar/ktest.h>
#include <vemar/tty.h>
#include <vemar/tty_flip.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/init_syscalls.h>
#include <vemar/jiffies.h>
#include <vemar/mm.h>
#include <vemar/mm_space.h>
#include <vemar/poll.h>
#include <vemar/sched.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>
#include <vemar/err.h>
#include <vemar/delay.h>
#include <vemar/sprintf.h>
#include <vemar/errno.h>
#include <asm/mmu_context.h>

namespace {

constexpr unsigned int kLines = 4;

struct loop_line {
	struct tty_port port;
	char out[4096];
	unsigned int out_len;
	unsigned int room; /* write room the driver reports */
	int stops, starts, hangups, set_termios_calls;
};

loop_line lines[kLines];
struct tty_driver *loop_driver;

ssize_t loop_write(struct tty_struct *tty, const u8 *buf, size_t count)
{
	loop_line *l = &lines[tty->index];
	size_t n = count;
	if (n > l->room)
		n = l->room;
	if (n > sizeof(l->out) - l->out_len)
		n = sizeof(l->out) - l->out_len;
	memcpy(l->out + l->out_len, buf, n);
	l->out_len += (unsigned)n;
	return (ssize_t)n;
}
unsigned int loop_write_room(struct tty_struct *tty)
{
	loop_line *l = &lines[tty->index];
	unsigned int left = (unsigned)sizeof(l->out) - l->out_len;
	return l->room < left ? l->room : left;
}
int loop_install(struct tty_driver *driver, struct tty_struct *tty)
{
	return tty_port_install(&lines[tty->index].port, driver, tty);
}
int loop_open(struct tty_struct *tty, struct file *filp)
{
	return tty_port_open(tty->port, tty, filp);
}
void loop_close(struct tty_struct *tty, struct file *filp)
{
	tty_port_close(tty->port, tty, filp);
}
void loop_hangup(struct tty_struct *tty)
{
	lines[tty->index].hangups++;
	tty_port_hangup(tty->port);
}
void loop_stop(struct tty_struct *tty)
{
	lines[tty->index].stops++;
}
void loop_start(struct tty_struct *tty)
{
	lines[tty->index].starts++;
}
void loop_set_termios(struct tty_struct *tty, const struct ktermios *)
{
	lines[tty->index].set_termios_calls++;
}

const struct tty_driver_ops loop_ops = {
	.install = loop_install,
	.open = loop_open,
	.close = loop_close,
	.write = loop_write,
	.write_room = loop_write_room,
	.set_termios = loop_set_termios,
	.stop = loop_stop,
	.start = loop_start,
	.hangup = loop_hangup,
};

int loop_register()
{
	if (loop_driver)
		return 0;
	struct tty_driver *d = tty_alloc_driver(kLines, TTY_DRIVER_REAL_RAW | TTY_DRIVER_RESET_TERMIOS);
	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	d->driver_name = "ktloop";
	d->name = "ktloop";
	d->type = TTY_DRIVER_TYPE_SERIAL;
	d->subtype = SERIAL_TYPE_NORMAL;
	d->init_termios = tty_std_termios;
	tty_set_operations(d, &loop_ops);
	for (unsigned int i = 0; i < kLines; i++) {
		tty_port_init(&lines[i].port);
		tty_port_link_device(&lines[i].port, d, i);
	}
	int err = tty_register_driver(d);
	if (err) {
		tty_driver_kref_put(d);
		return err;
	}
	loop_driver = d;
	(void)init_mkdir("/kttty", 0755);
	for (unsigned int i = 0; i < kLines; i++) {
		char name[32] = "/kttty/0";
		name[7] = (char)('0' + i);
		(void)init_mknod(name, S_IFCHR | 0600, new_encode_dev(MKDEV(loop_driver->major, i)));
	}
	return 0;
}

struct file *open_line(unsigned int i, int extra = 0)
{
	char name[32] = "/kttty/0";
	name[7] = (char)('0' + i);
	lines[i].out_len = 0;
	lines[i].room = 4096;
	return filp_open(name, O_RDWR | O_NOCTTY_BIT | extra, 0);
}

void push(unsigned int i, const char *s, size_t n)
{
	tty_insert_flip_string(&lines[i].port, (const u8 *)s, n);
	tty_flip_buffer_push(&lines[i].port);
	tty_buffer_flush_work(&lines[i].port);
}
void push(unsigned int i, const char *s)
{
	push(i, s, strlen(s));
}

long kread(struct file *f, void *buf, size_t n)
{
	loff_t pos = 0;
	return kernel_read(f, buf, n, &pos);
}
long kwrite(struct file *f, const void *buf, size_t n)
{
	loff_t pos = 0;
	return kernel_write(f, buf, n, &pos);
}

bool out_is(unsigned int i, const char *want)
{
	size_t n = strlen(want);
	return lines[i].out_len == n && memcmp(lines[i].out, want, n) == 0;
}

void set_termios(struct file *f, void (*change)(struct ktermios *))
{
	struct tty_struct *tty = file_tty(f);
	struct ktermios t = tty->termios;
	change(&t);
	tty_set_termios(tty, &t);
}

void make_raw(struct ktermios *t)
{
	t->c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
	t->c_iflag &= ~(ICRNL | IXON);
	t->c_oflag &= ~OPOST;
}

/* Runs body(kt) in a kernel thread (the cases themselves must not sleep). */
template <typename Body>
void in_thread(struct ktest *kt, Body body)
{
	struct ctx {
		struct ktest *kt;
		Body *body;
	} c = { kt, &body };
	KT_ASSERT(loop_register() == 0);
	bool ran = ktest_run_in_thread(
		[](void *arg) -> int {
			auto *cx = (ctx *)arg;
			(*cx->body)(cx->kt);
			flush_delayed_fput();
			return 0;
		},
		&c);
	KT_ASSERT(ran);
}

/* Makes a fresh user address space the thread's own, with one page. */
class user_page {
public:
	user_page()
	{
		old_mm_ = current->mm;
		old_active_ = current->active_mm;
		mm_ = mm_alloc();
		if (!mm_)
			return;
		arch_pick_mmap_layout(mm_);
		struct mm_struct *prev = current->active_mm;
		vmacache_flush(current);
		current->mm = mm_;
		current->active_mm = mm_;
		switch_mm(prev, mm_, current);
		addr_ = vm_mmap_pgoff(nullptr, 0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0);
	}
	~user_page()
	{
		if (!mm_)
			return;
		sync_mm_rss(current->mm);
		struct mm_struct *prev = current->active_mm;
		vmacache_flush(current);
		current->mm = old_mm_;
		current->active_mm = old_active_;
		switch_mm(prev, old_active_ ? old_active_ : &init_mm, current);
		mmput(mm_);
	}
	bool ok() const { return mm_ && !IS_ERR_VALUE(addr_); }
	void *ptr() const { return (void *)addr_; }
	unsigned long arg() const { return addr_; }

private:
	struct mm_struct *mm_ = nullptr, *old_mm_ = nullptr, *old_active_ = nullptr;
	unsigned long addr_ = 0;
};

long ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	return f->f_op->unlocked_ioctl(f, cmd, arg);
}

} // namespace

KTEST(tty, canonical_lines_erase_kill_and_echo)
{
	in_thread(kt, [](struct ktest *kt) {
		struct file *f = open_line(0);
		KT_ASSERT(!IS_ERR(f));
		char buf[64];
		struct {
			const char *in;
			const char *line;
			const char *echo;
		} cases[] = {
			{ "ab\x7f" "c\n", "ac\n", "ab\b \bc\r\n" },
			{ "xyz\x15ok\n", "ok\n", "xyz\b \b\b \b\b \bok\r\n" },
			{ "foo bar  \x17\n", "foo \n", "foo bar  \b \b\b \b\b \b\b \b\b \b\r\n" },
			{ "a\x01" "b\n", "a\x01" "b\n", "a^Ab\r\n" },
			{ "\x16\x7f\n", "\x7f\n", "^\b^?\r\n" },
		};
		for (auto &c : cases) {
			lines[0].out_len = 0;
			push(0, c.in);
			long n = kread(f, buf, sizeof(buf));
			KT_EXPECT_EQ(n, strlen(c.line));
			KT_EXPECT(n > 0 && memcmp(buf, c.line, (size_t)n) == 0);
			KT_EXPECT(out_is(0, c.echo));
		}
		/* EOF after text ends the line without itself; at a line's start
		 * it reads as end of file. */
		push(0, "hi\x04");
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 2);
		push(0, "\x04");
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 0);
		/* A buffer of exactly the line without its newline leaves the
		 * newline for the next read. */
		push(0, "abc\n");
		KT_EXPECT_EQ(kread(f, buf, 3), 3);
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 1);
		KT_EXPECT_EQ(buf[0], '\n');
		filp_close(f, nullptr);
	});
}

KTEST(tty, canonical_line_limit)
{
	in_thread(kt, [](struct ktest *kt) {
		struct file *f = open_line(1);
		KT_ASSERT(!IS_ERR(f));
		set_termios(f, [](struct ktermios *t) { t->c_lflag &= ~ECHO; });
		static char big[5000];
		memset(big, 'x', sizeof(big));
		big[sizeof(big) - 1] = 'y';	/* replaced by the newline */
		push(1, big, sizeof(big));
		push(1, "\n");
		static char back[5000];
		long total = 0, n;
		while ((n = kread(f, back + total, sizeof(back) - (size_t)total)) > 0) {
			total += n;
			if (back[total - 1] == '\n')
				break;
		}
		/* The line keeps 4095 slots: the newest byte is replaced while the
		 * ring is full, and the newline still completes it. */
		KT_EXPECT_EQ(total, 4096);
		KT_EXPECT_EQ(back[4094], 'x');
		KT_EXPECT_EQ(back[4095], '\n');
		filp_close(f, nullptr);
	});
}

KTEST(tty, raw_reads_with_vmin_and_vtime)
{
	in_thread(kt, [](struct ktest *kt) {
		struct file *f = open_line(2);
		KT_ASSERT(!IS_ERR(f));
		char buf[16];
		set_termios(f, [](struct ktermios *t) {
			make_raw(t);
			t->c_cc[VMIN] = 0;
			t->c_cc[VTIME] = 0;
		});
		/* VMIN 0, VTIME 0: at once, with whatever is there. */
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 0);
		push(2, "xyz");
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 3);
		KT_EXPECT(memcmp(buf, "xyz", 3) == 0);
		/* Raw input is not echoed. */
		KT_EXPECT_EQ(lines[2].out_len, 0u);

		/* VMIN 0, VTIME 1: at most a tenth of a second for the first byte. */
		set_termios(f, [](struct ktermios *t) { t->c_cc[VTIME] = 1; });
		unsigned long start = jiffies;
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 0);
		KT_EXPECT(jiffies - start >= HZ / 10 - 1);

		/* VMIN 2: returns once two bytes are there. */
		set_termios(f, [](struct ktermios *t) {
			t->c_cc[VMIN] = 2;
			t->c_cc[VTIME] = 0;
		});
		push(2, "pq");
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 2);

		/* VMIN 4, VTIME 2: after the first byte VTIME is an inter-byte
		 * timer, so two waiting bytes come back after a fifth of a
		 * second; with four there the read returns at once. */
		set_termios(f, [](struct ktermios *t) {
			t->c_cc[VMIN] = 4;
			t->c_cc[VTIME] = 2;
		});
		push(2, "ab");
		start = jiffies;
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 2);
		KT_EXPECT(jiffies - start >= HZ / 5 - 1);
		push(2, "abcde");
		start = jiffies;
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 5);
		KT_EXPECT(jiffies - start < HZ / 10);
		set_termios(f, [](struct ktermios *t) {
			t->c_cc[VMIN] = 2;
			t->c_cc[VTIME] = 0;
		});

		/* Nonblocking with nothing to read. */
		f->f_flags |= O_NONBLOCK_BIT;
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), -EAGAIN);
		f->f_flags &= ~O_NONBLOCK_BIT;

		/* Raw to canonical with pending input makes it one line. */
		push(2, "12345");
		set_termios(f, [](struct ktermios *t) { t->c_lflag |= ICANON; });
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 5);
		filp_close(f, nullptr);
	});
}

KTEST(tty, output_processing)
{
	in_thread(kt, [](struct ktest *kt) {
		struct file *f = open_line(3);
		KT_ASSERT(!IS_ERR(f));
		struct {
			u32 oflag;
			const char *in;
			const char *out;
		} cases[] = {
			{ OPOST | ONLCR, "a\nb", "a\r\nb" },
			{ 0, "a\nb", "a\nb" },
			{ OPOST, "a\nb", "a\nb" },
			{ OPOST | OCRNL, "a\rb", "a\nb" },
			{ OPOST | OLCUC, "abC1", "ABC1" },
			{ OPOST | XTABS, "abcde\tf", "abcde   f" },
			{ OPOST | ONOCR, "\rx\r", "x\r" },
		};
		for (auto &c : cases) {
			static u32 oflag;
			oflag = c.oflag;
			set_termios(f, [](struct ktermios *t) { t->c_oflag = oflag; });
			/* Start each case at column 0. */
			KT_EXPECT_EQ(kwrite(f, "\r", 1), 1);
			lines[3].out_len = 0;
			KT_EXPECT_EQ(kwrite(f, c.in, strlen(c.in)), (long)strlen(c.in));
			KT_EXPECT(out_is(3, c.out));
		}
		/* CR NL goes out only once two bytes of room are free. */
		set_termios(f, [](struct ktermios *t) { t->c_oflag = OPOST | ONLCR; });
		lines[3].out_len = 0;
		lines[3].room = 1;
		f->f_flags |= O_NONBLOCK_BIT;
		KT_EXPECT_EQ(kwrite(f, "a\nb", 3), 1);
		f->f_flags &= ~O_NONBLOCK_BIT;
		KT_EXPECT(out_is(3, "a"));
		lines[3].room = 4096;
		filp_close(f, nullptr);
	});
}

KTEST(tty, signal_characters_and_flow_control)
{
	in_thread(kt, [](struct ktest *kt) {
		struct file *f = open_line(0);
		KT_ASSERT(!IS_ERR(f));
		char buf[16];
		/* INTR discards the pending input and is echoed in caret form. */
		push(0, "abc");
		push(0, "\x03");
		KT_EXPECT(out_is(0, "abc^C"));
		push(0, "d\n");
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 2);
		KT_EXPECT_EQ(buf[0], 'd');
		/* With NOFLSH the input stays. */
		set_termios(f, [](struct ktermios *t) { t->c_lflag |= NOFLSH; });
		push(0, "ab\x1c" "c\n");
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 4);
		set_termios(f, [](struct ktermios *t) { t->c_lflag &= ~NOFLSH; });

		/* STOP and START stop and restart output and are consumed. */
		struct tty_struct *tty = file_tty(f);
		int stops = lines[0].stops, starts = lines[0].starts;
		push(0, "\x13");
		KT_EXPECT(tty->flow.stopped);
		KT_EXPECT_EQ(lines[0].stops, stops + 1);
		push(0, "\x11");
		KT_EXPECT(!tty->flow.stopped);
		KT_EXPECT_EQ(lines[0].starts, starts + 1);
		/* IXANY: any character restarts. */
		set_termios(f, [](struct ktermios *t) { t->c_iflag |= IXANY; });
		push(0, "\x13");
		KT_EXPECT(tty->flow.stopped);
		push(0, "z");
		KT_EXPECT(!tty->flow.stopped);
		/* Clearing IXON restarts a stopped line. */
		push(0, "\x13");
		set_termios(f, [](struct ktermios *t) { t->c_iflag &= ~(IXON | IXANY); });
		KT_EXPECT(!tty->flow.stopped);
		/* TCOOFF is not undone by START. */
		KT_EXPECT_EQ(ioctl(f, TCXONC, TCOOFF), 0);
		KT_EXPECT(tty->flow.stopped && tty->flow.tco_stopped);
		KT_EXPECT_EQ(ioctl(f, TCXONC, TCOON), 0);
		KT_EXPECT(!tty->flow.stopped);
		KT_EXPECT_EQ(ioctl(f, TCXONC, 7), -EINVAL);
		/* TCIFLUSH drops pending input. */
		push(0, "zz\nqq");
		KT_EXPECT_EQ(ioctl(f, TCFLSH, TCIFLUSH), 0);
		f->f_flags |= O_NONBLOCK_BIT;
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), -EAGAIN);
		f->f_flags &= ~O_NONBLOCK_BIT;
		KT_EXPECT_EQ(ioctl(f, TCFLSH, 9), -EINVAL);
		filp_close(f, nullptr);
	});
}

KTEST(tty, termios_requests_round_trip)
{
	in_thread(kt, [](struct ktest *kt) {
		struct file *f = open_line(1);
		KT_ASSERT(!IS_ERR(f));
		user_page up;
		KT_ASSERT(up.ok());
		struct termios t;
		KT_EXPECT_EQ(ioctl(f, TCGETS, up.arg()), 0);
		KT_EXPECT_EQ(copy_from_user(&t, up.ptr(), sizeof(t)), 0);
		KT_EXPECT_EQ(t.c_iflag, 0x500u);
		KT_EXPECT_EQ(t.c_oflag, 0x5u);
		KT_EXPECT_EQ(t.c_cflag, 0x4bfu);
		KT_EXPECT_EQ(t.c_lflag, 0x8a3bu);
		KT_EXPECT_EQ(t.c_cc[VINTR], 3);

		/* TCSETS with a baud code sets both speeds to its rate. */
		t.c_cflag = (t.c_cflag & ~CBAUD) | B9600;
		t.c_lflag &= ~ECHO;
		KT_EXPECT_EQ(copy_to_user(up.ptr(), &t, sizeof(t)), 0);
		int calls = lines[1].set_termios_calls;
		KT_EXPECT_EQ(ioctl(f, TCSETS, up.arg()), 0);
		KT_EXPECT_EQ(lines[1].set_termios_calls, calls + 1);
		struct tty_struct *tty = file_tty(f);
		KT_EXPECT_EQ(tty->termios.c_ospeed, 9600u);
		KT_EXPECT_EQ(tty->termios.c_ispeed, 9600u);
		KT_EXPECT(!(tty->termios.c_lflag & ECHO));

		struct termios2 t2;
		KT_EXPECT_EQ(ioctl(f, TCGETS2, up.arg()), 0);
		KT_EXPECT_EQ(copy_from_user(&t2, up.ptr(), sizeof(t2)), 0);
		KT_EXPECT_EQ(t2.c_ospeed, 9600u);
		/* TCSETS2 with an exact speed. */
		t2.c_cflag = (t2.c_cflag & ~CBAUD) | BOTHER;
		t2.c_ospeed = 250000;
		KT_EXPECT_EQ(copy_to_user(up.ptr(), &t2, sizeof(t2)), 0);
		KT_EXPECT_EQ(ioctl(f, TCSETS2, up.arg()), 0);
		KT_EXPECT_EQ(tty->termios.c_ospeed, 250000u);

		/* TCSETA keeps the upper halves and control characters 8 to 18. */
		tty->termios.c_iflag |= 0x10000;
		struct termio to;
		KT_EXPECT_EQ(ioctl(f, TCGETA, up.arg()), 0);
		KT_EXPECT_EQ(copy_from_user(&to, up.ptr(), sizeof(to)), 0);
		to.c_iflag = 0;
		KT_EXPECT_EQ(copy_to_user(up.ptr(), &to, sizeof(to)), 0);
		KT_EXPECT_EQ(ioctl(f, TCSETA, up.arg()), 0);
		KT_EXPECT_EQ(tty->termios.c_iflag, 0x10000u);
		KT_EXPECT_EQ(tty->termios.c_cc[VSTART], 0x11);

		/* Window size. */
		struct winsize ws = { 24, 80, 0, 0 };
		KT_EXPECT_EQ(copy_to_user(up.ptr(), &ws, sizeof(ws)), 0);
		KT_EXPECT_EQ(ioctl(f, TIOCSWINSZ, up.arg()), 0);
		KT_EXPECT_EQ(tty->winsize.ws_col, 80);
		memset(&ws, 0, sizeof(ws));
		KT_EXPECT_EQ(ioctl(f, TIOCGWINSZ, up.arg()), 0);
		KT_EXPECT_EQ(copy_from_user(&ws, up.ptr(), sizeof(ws)), 0);
		KT_EXPECT_EQ(ws.ws_row, 24);

		/* The discipline number, device number and queue sizes. */
		u32 v = 99;
		KT_EXPECT_EQ(ioctl(f, TIOCGETD, up.arg()), 0);
		KT_EXPECT_EQ(copy_from_user(&v, up.ptr(), 4), 0);
		KT_EXPECT_EQ(v, 0u);
		v = 0;
		KT_EXPECT_EQ(copy_to_user(up.ptr(), &v, 4), 0);
		KT_EXPECT_EQ(ioctl(f, TIOCSETD, up.arg()), 0);
		v = 30;
		KT_EXPECT_EQ(copy_to_user(up.ptr(), &v, 4), 0);
		KT_EXPECT_EQ(ioctl(f, TIOCSETD, up.arg()), -EINVAL);
		KT_EXPECT_EQ(ioctl(f, TIOCGDEV, up.arg()), 0);
		KT_EXPECT_EQ(copy_from_user(&v, up.ptr(), 4), 0);
		KT_EXPECT_EQ(v, (1u & 0xff) | ((u32)loop_driver->major << 8));
		push(1, "ab\n");
		KT_EXPECT_EQ(ioctl(f, TIOCINQ, up.arg()), 0);
		KT_EXPECT_EQ(copy_from_user(&v, up.ptr(), 4), 0);
		KT_EXPECT_EQ(v, 3u);
		KT_EXPECT_EQ(ioctl(f, TIOCOUTQ, up.arg()), 0);

		/* Exclusive mode. */
		KT_EXPECT_EQ(ioctl(f, TIOCEXCL, 0), 0);
		KT_EXPECT_EQ(ioctl(f, TIOCGEXCL, up.arg()), 0);
		KT_EXPECT_EQ(copy_from_user(&v, up.ptr(), 4), 0);
		KT_EXPECT_EQ(v, 1u);
		KT_EXPECT_EQ(ioctl(f, TIOCNXCL, 0), 0);

		/* Bad pointers, unknown and refused requests. */
		struct {
			unsigned int cmd;
			unsigned long arg;
			long expect;
		} bad[] = {
			{ TCGETS, (unsigned long)&t, -EFAULT },
			{ TCSETS, 16, -EFAULT },
			{ TIOCGWINSZ, (unsigned long)&ws, -EFAULT },
			{ TIOCINQ, 8, -EFAULT },
			{ 0x54ff, 0, -ENOTTY },
			{ TCGETX, 0, -ENOTTY },
			{ TIOCMGET, up.arg(), -ENOTTY },
			{ TIOCGSERIAL, up.arg(), -ENOTTY },
			{ TIOCGICOUNT, up.arg(), -ENOTTY },
			{ TIOCGPGRP, up.arg(), -ENOTTY },
			{ TIOCNOTTY, 0, -ENOTTY },
		};
		for (auto &b : bad)
			KT_EXPECT_EQ(ioctl(f, b.cmd, b.arg), b.expect);
		/* The line still works. */
		KT_EXPECT_EQ(ioctl(f, TCGETS, up.arg()), 0);
		filp_close(f, nullptr);
	});
}

KTEST(tty, poll_and_hang_up)
{
	in_thread(kt, [](struct ktest *kt) {
		struct file *f = open_line(2);
		KT_ASSERT(!IS_ERR(f));
		char buf[8];
		unsigned int m = f->f_op->poll(f, nullptr);
		KT_EXPECT(m & EPOLLOUT);
		KT_EXPECT(!(m & EPOLLIN));
		push(2, "x");
		KT_EXPECT(!(f->f_op->poll(f, nullptr) & EPOLLIN));	/* no line yet */
		push(2, "\n");
		KT_EXPECT(f->f_op->poll(f, nullptr) & EPOLLIN);

		struct tty_struct *tty = file_tty(f);
		int hangups = lines[2].hangups;
		tty_vhangup(tty);
		KT_EXPECT_EQ(lines[2].hangups, hangups + 1);
		KT_EXPECT(tty_hung_up_p(f));
		KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 0);
		KT_EXPECT_EQ(kwrite(f, "a", 1), -EIO);
		KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x15du);
		KT_EXPECT_EQ(ioctl(f, TIOCSPGRP, 0), -ENOTTY);
		KT_EXPECT_EQ(ioctl(f, TCGETS, 0), -EIO);
		/* A second hang-up does nothing. */
		tty_vhangup(tty);
		KT_EXPECT_EQ(lines[2].hangups, hangups + 1);

		/* A new open works normally, next to the hung-up file. */
		struct file *g = open_line(2);
		KT_ASSERT(!IS_ERR(g));
		KT_EXPECT(!tty_flag_test(file_tty(g), TTY_HUPPED));
		push(2, "ok\n");
		KT_EXPECT_EQ(kread(g, buf, sizeof(buf)), 3);
		KT_EXPECT_EQ(kwrite(g, "w", 1), 1);
		filp_close(g, nullptr);
		filp_close(f, nullptr);
	});
}

KTEST(tty, drivers_and_names)
{
	in_thread(kt, [](struct ktest *kt) {
		KT_EXPECT_EQ(PTR_ERR(tty_alloc_driver(0, 0)), -EINVAL);
		KT_EXPECT_EQ(PTR_ERR(tty_alloc_driver(2, TTY_DRIVER_UNNUMBERED_NODE)), -EINVAL);
		KT_EXPECT(loop_driver->major != 0);
		dev_t d = 0;
		KT_EXPECT_EQ(tty_dev_name_to_number("ktloop3", &d), 0);
		KT_EXPECT_EQ(d, MKDEV(loop_driver->major, 3));
		KT_EXPECT_EQ(tty_dev_name_to_number("ktloop4", &d), -ENODEV);
		KT_EXPECT_EQ(tty_dev_name_to_number("ktloop", &d), -EINVAL);
		KT_EXPECT_EQ(tty_dev_name_to_number("ktloo3", &d), -ENODEV);
		KT_EXPECT(IS_ERR(tty_register_device(loop_driver, kLines, nullptr)));
		KT_EXPECT(strcmp(tty_name(nullptr), "NULL tty") == 0);

		/* With reset termios a reopen starts from init_termios. */
		struct file *f = open_line(3);
		KT_ASSERT(!IS_ERR(f));
		set_termios(f, [](struct ktermios *t) { t->c_lflag &= ~ECHO; });
		filp_close(f, nullptr);
		flush_delayed_fput();
		f = open_line(3);
		KT_ASSERT(!IS_ERR(f));
		KT_EXPECT(file_tty(f)->termios.c_lflag & ECHO);
		KT_EXPECT(strcmp(tty_name(file_tty(f)), "ktloop3") == 0);

		/* In-kernel exclusive opens: a second one, and a file open of a
		 * line held that way, are refused. */
		KT_EXPECT_EQ(PTR_ERR(tty_kopen_exclusive(MKDEV(loop_driver->major, 3))), -EBUSY);
		filp_close(f, nullptr);
		flush_delayed_fput();
		struct tty_struct *k = tty_kopen_exclusive(MKDEV(loop_driver->major, 3));
		KT_ASSERT(!IS_ERR(k));
		tty_unlock(k);
		KT_EXPECT_EQ(PTR_ERR(open_line(3)), -EBUSY);
		KT_EXPECT_EQ(PTR_ERR(tty_kopen_exclusive(MKDEV(loop_driver->major, 3))), -EBUSY);
		tty_kclose(k);
		f = open_line(3);
		KT_EXPECT(!IS_ERR(f));
		if (!IS_ERR(f))
			filp_close(f, nullptr);
	});
}

/* ---- pseudo-terminals over a devpts instance of the test's own ---- */

namespace {

bool pts_mounted;

int pts_mount()
{
	if (pts_mounted)
		return 0;
	(void)init_mkdir("/ktpts", 0755);
	/* Mount data is a whole page. */
	static char opts[PAGE_SIZE] = "max=2";
	int err = init_mount("devpts", "/ktpts", "devpts", 0, opts);
	if (!err)
		pts_mounted = true;
	return err;
}

struct file *open_ptmx()
{
	return filp_open("/ktpts/ptmx", O_RDWR | O_NOCTTY_BIT | O_NONBLOCK_BIT, 0);
}

struct file *open_pts(int index)
{
	char name[32];
	snprintf(name, sizeof(name), "/ktpts/%d", index);
	return filp_open(name, O_RDWR | O_NOCTTY_BIT | O_NONBLOCK_BIT, 0);
}

/* Reads until want bytes arrived or about a second passed (the peer's
 * bytes reach the discipline through the flip-buffer worker). */
long read_some(struct file *f, char *buf, size_t want)
{
	size_t got = 0;
	for (int i = 0; i < 100 && got < want; i++) {
		long r = kread(f, buf + got, want - got);
		if (r > 0)
			got += (size_t)r;
		else if (r != -EAGAIN)
			return got ? (long)got : r;
		else
			msleep(10);
	}
	return (long)got;
}

long ioctl_int(struct file *f, unsigned int cmd, user_page &up, int value)
{
	if (copy_to_user(up.ptr(), &value, sizeof(value)))
		return -EFAULT;
	return ioctl(f, cmd, up.arg());
}

int ioctl_get(struct file *f, unsigned int cmd, user_page &up)
{
	int value = -1;
	if (ioctl(f, cmd, up.arg()) || copy_from_user(&value, up.ptr(), sizeof(value)))
		return -1000;
	return value;
}

/* The body is a plain function: a lambda type in the thread's own lambda
 * would make symbol names longer than the symbol table keeps. */
void in_pts_thread(struct ktest *kt, void (*body)(struct ktest *))
{
	in_thread(kt, [body](struct ktest *kt) {
		KT_ASSERT(pts_mount() == 0);
		body(kt);
	});
}

} // namespace

KTEST(pty, lock_open_and_data_both_ways)
{
	in_pts_thread(kt, [](struct ktest *kt) {
		user_page up;
		KT_ASSERT(up.ok());
		struct file *m = open_ptmx();
		KT_ASSERT(!IS_ERR(m));
		struct tty_struct *mt = file_tty(m);
		KT_EXPECT(tty_is_pty_master(mt));
		int index = ioctl_get(m, TIOCGPTN, up);
		KT_EXPECT_EQ(index, mt->index);
		KT_EXPECT_EQ(ioctl_get(m, TIOCGPTLCK, up), 1);

		/* Locked: the slave cannot be opened. */
		KT_EXPECT_EQ(PTR_ERR(open_pts(index)), -EIO);
		KT_EXPECT_EQ(ioctl_int(m, TIOCSPTLCK, up, 0), 0);
		KT_EXPECT_EQ(ioctl_get(m, TIOCGPTLCK, up), 0);
		struct file *s = open_pts(index);
		KT_ASSERT(!IS_ERR(s));
		struct tty_struct *st = file_tty(s);
		KT_EXPECT(st->link == mt && mt->link == st);
		KT_EXPECT(strcmp(st->driver->driver_name, "pty_slave") == 0);
		KT_EXPECT(strcmp(mt->driver->driver_name, "pty_master") == 0);
		KT_EXPECT_EQ(mt->driver->major, 128);
		KT_EXPECT_EQ(st->driver->major, 136);

		/* The slave node: 136:index, inode number index + 3, mode 0600. */
		struct inode *si = file_inode(s);
		KT_EXPECT_EQ(si->i_rdev, MKDEV(136, index));
		KT_EXPECT_EQ(si->i_ino, (unsigned long)index + 3);
		KT_EXPECT_EQ(si->i_mode & 07777, 0600);
		KT_EXPECT_EQ(file_inode(m)->i_ino, 2ul);
		KT_EXPECT_EQ(file_inode(m)->i_rdev, MKDEV(5, 2));

		/* Master to slave: a canonical line, echoed back with ONLCR. */
		char buf[64];
		KT_EXPECT_EQ(kwrite(m, "hi\n", 3), 3);
		KT_EXPECT_EQ(read_some(s, buf, 3), 3);
		KT_EXPECT(memcmp(buf, "hi\n", 3) == 0);
		KT_EXPECT_EQ(read_some(m, buf, 4), 4);
		KT_EXPECT(memcmp(buf, "hi\r\n", 4) == 0);
		/* Slave to master. */
		KT_EXPECT_EQ(kwrite(s, "ok\n", 3), 3);
		KT_EXPECT_EQ(read_some(m, buf, 4), 4);
		KT_EXPECT(memcmp(buf, "ok\r\n", 4) == 0);

		/* The slave's c_cflag keeps CS8 | CREAD without PARENB. */
		set_termios(s, [](struct ktermios *t) { t->c_cflag = (t->c_cflag & ~CSIZE) | CS7 | PARENB; });
		KT_EXPECT_EQ(st->termios.c_cflag & (CSIZE | PARENB | CREAD), (unsigned)(CS8 | CREAD));

		/* Stopped output accepts nothing. */
		stop_tty(st);
		KT_EXPECT_EQ(tty_write_room(st), 0u);
		start_tty(st);
		KT_EXPECT(tty_write_room(st) > 0);

		/* TIOCSIG: only the three keyboard signals. */
		KT_EXPECT_EQ(ioctl(m, TIOCSIG, 1 /* SIGHUP */), -EINVAL);
		KT_EXPECT_EQ(ioctl(m, TIOCSIG, 2 /* SIGINT */), 0);

		/* Window sizes are shared by the pair. */
		struct winsize ws = { 30, 100, 0, 0 };
		KT_EXPECT_EQ(copy_to_user(up.ptr(), &ws, sizeof(ws)), 0);
		KT_EXPECT_EQ(ioctl(m, TIOCSWINSZ, up.arg()), 0);
		KT_EXPECT_EQ(st->winsize.ws_col, 100);

		filp_close(s, nullptr);
		filp_close(m, nullptr);
	});
}

KTEST(pty, packet_mode_status)
{
	in_pts_thread(kt, [](struct ktest *kt) {
		user_page up;
		KT_ASSERT(up.ok());
		struct file *m = open_ptmx();
		KT_ASSERT(!IS_ERR(m));
		int index = file_tty(m)->index;
		KT_EXPECT_EQ(ioctl_int(m, TIOCSPTLCK, up, 0), 0);
		struct file *s = open_pts(index);
		KT_ASSERT(!IS_ERR(s));
		struct tty_struct *st = file_tty(s);
		KT_EXPECT_EQ(ioctl_get(m, TIOCGPKT, up), 0);
		KT_EXPECT_EQ(ioctl_int(m, TIOCPKT, up, 1), 0);
		KT_EXPECT_EQ(ioctl_get(m, TIOCGPKT, up), 1);

		char buf[16];
		/* IXON with ^S/^Q turned off at the slave. */
		set_termios(s, [](struct ktermios *t) { t->c_iflag &= ~IXON; });
		KT_EXPECT_EQ(read_some(m, buf, 1), 1);
		KT_EXPECT_EQ(buf[0], TIOCPKT_NOSTOP);
		set_termios(s, [](struct ktermios *t) { t->c_iflag |= IXON; });
		KT_EXPECT_EQ(read_some(m, buf, 1), 1);
		KT_EXPECT_EQ(buf[0], TIOCPKT_DOSTOP);
		/* Stop and start of the slave's output. */
		stop_tty(st);
		KT_EXPECT_EQ(read_some(m, buf, 1), 1);
		KT_EXPECT_EQ(buf[0], TIOCPKT_STOP);
		start_tty(st);
		KT_EXPECT_EQ(read_some(m, buf, 1), 1);
		KT_EXPECT_EQ(buf[0], TIOCPKT_START);
		/* Data comes with a leading zero byte. */
		KT_EXPECT_EQ(kwrite(s, "z", 1), 1);
		KT_EXPECT_EQ(read_some(m, buf, 2), 2);
		KT_EXPECT(buf[0] == TIOCPKT_DATA && buf[1] == 'z');
		/* A flush of the slave's input reaches the master's reader. */
		KT_EXPECT_EQ(ioctl(s, TCFLSH, TCIFLUSH), 0);
		KT_EXPECT_EQ(read_some(m, buf, 1), 1);
		KT_EXPECT(buf[0] & TIOCPKT_FLUSHREAD);

		filp_close(s, nullptr);
		filp_close(m, nullptr);
	});
}

KTEST(pty, index_limit_and_master_close)
{
	in_pts_thread(kt, [](struct ktest *kt) {
		user_page up;
		KT_ASSERT(up.ok());
		flush_delayed_fput();
		struct file *a = open_ptmx();
		KT_ASSERT(!IS_ERR(a));
		struct file *b = open_ptmx();
		KT_ASSERT(!IS_ERR(b));
		/* The instance was mounted with max=2. */
		KT_EXPECT_EQ(PTR_ERR(open_ptmx()), -ENOSPC);
		int ia = file_tty(a)->index, ib = file_tty(b)->index;
		KT_EXPECT(ia != ib && ia >= 0 && ia < 2 && ib >= 0 && ib < 2);

		KT_EXPECT_EQ(ioctl_int(b, TIOCSPTLCK, up, 0), 0);
		struct file *s = open_pts(ib);
		KT_ASSERT(!IS_ERR(s));
		/* The master is never opened again by number. */
		KT_EXPECT_EQ(ptm_driver->ops->lookup(ptm_driver, b, ib), ERR_PTR(-EIO));

		/* Closing the master hangs up the slave and removes its node. */
		filp_close(b, nullptr);
		flush_delayed_fput();
		char buf[8];
		KT_EXPECT(tty_hung_up_p(s));
		KT_EXPECT_EQ(kread(s, buf, sizeof(buf)), 0);
		KT_EXPECT_EQ(kwrite(s, "x", 1), -EIO);
		KT_EXPECT_EQ(PTR_ERR(open_pts(ib)), -ENOENT);
		filp_close(s, nullptr);
		flush_delayed_fput();

		/* The index is free again. */
		struct file *c = open_ptmx();
		KT_ASSERT(!IS_ERR(c));
		KT_EXPECT_EQ(file_tty(c)->index, ib);
		filp_close(c, nullptr);
		filp_close(a, nullptr);
		flush_delayed_fput();
	});
}
