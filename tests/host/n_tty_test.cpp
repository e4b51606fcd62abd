// stand-ins: host_slab host_mutex host_vmalloc
// N_TTY's receive processing and echo over a terminal object of the test's
// own: bytes pushed through the port's flip buffers (the host workqueue
// runs the flush at once) are edited, echoed and stored; reads go through
// the discipline's read with its continuation cookie.  Tables of canonical
// editing with the echo each produces, the echo flags' forms, the 4095-byte
// line limit, input translation and flags with PARMRK, the tab-erase column
// arithmetic, flow control with STOP and START, and output processing.
#include <gtest/gtest.h>
#include <string>
#include <vemar/tty.h>
#include <vemar/tty_flip.h>
#include <vemar/file.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sched.h>
#include <vemar/signal_group.h>

/* The flush of the flip buffers runs at once, in the pushing thread (the
 * test links with the first definition winning). */
extern "C" bool queue_work_on(int, struct workqueue *, struct work_item *work)
{
	work->func(work);
	return true;
}

namespace {

struct fake_line {
	std::string out;
	unsigned int room = 4096;
};
fake_line line;

ssize_t fake_write(struct tty_struct *, const u8 *buf, size_t count)
{
	size_t n = count < line.room ? count : line.room;
	line.out.append((const char *)buf, n);
	return (ssize_t)n;
}
unsigned int fake_write_room(struct tty_struct *)
{
	return line.room;
}

const struct tty_driver_ops fake_ops = {
	.write = fake_write,
	.write_room = fake_write_room,
};

const struct file_operations fake_fops = {};
struct signal_group host_signals;

class NTty : public ::testing::Test {
protected:
	void SetUp() override
	{
		n_tty_init();
		/* The host task has no controlling terminal. */
		if (!current->signal)
			current->signal = &host_signals;
		driver = tty_alloc_driver(1, TTY_DRIVER_REAL_RAW);
		ASSERT_FALSE(IS_ERR(driver));
		driver->name = "fake";
		driver->type = TTY_DRIVER_TYPE_SERIAL;
		driver->init_termios = tty_std_termios;
		driver->ops = &fake_ops;
		tty = alloc_tty_struct(driver, 0);
		ASSERT_NE(tty, nullptr);
		tty->termios = tty_std_termios;
		tty_port_init(&port);
		tty->port = &port;
		port.itty = tty;
		ASSERT_EQ(tty->ldisc->ops->open(tty), 0);
		tty_flag_set(tty, TTY_LDISC_OPEN);
		memset(&file, 0, sizeof(file));
		file.f_op = &fake_fops;
		file.f_flags = O_NONBLOCK_BIT;
		line = fake_line();
	}
	void TearDown() override
	{
		tty->ldisc->ops->close(tty);
		tty_ldisc_deinit(tty);
		tty_buffer_free_all(&port);
		kfree(tty);
		kfree(driver->ttys);
		kfree(driver->termios);
		kfree(driver->ports);
		kfree(driver->cdevs);
		kfree(driver);
	}
	void push(const std::string &s, const u8 *flags = nullptr)
	{
		if (flags)
			tty_insert_flip_string_flags(&port, (const u8 *)s.data(), flags, s.size());
		else
			tty_insert_flip_string(&port, (const u8 *)s.data(), s.size());
		tty_flip_buffer_push(&port);
	}
	/* One read call of the file layer: 64-byte pieces while the
	 * discipline holds its cookie. */
	long read(std::string *got, size_t want = 4096)
	{
		void *cookie = nullptr;
		u8 buf[64];
		long total = 0;
		do {
			size_t n = want - (size_t)total < sizeof(buf) ? want - (size_t)total : sizeof(buf);
			ssize_t r = tty->ldisc->ops->read(tty, &file, buf, n, &cookie, (unsigned long)total);
			if (r < 0)
				return total ? total : r;
			if (r == 0)
				break;
			got->append((const char *)buf, (size_t)r);
			total += r;
		} while (cookie);
		return total;
	}
	long write(const std::string &s)
	{
		return tty->ldisc->ops->write(tty, &file, (const u8 *)s.data(), s.size());
	}
	void set(void (*change)(struct ktermios *))
	{
		struct ktermios t = tty->termios;
		change(&t);
		tty_set_termios(tty, &t);
	}

	struct tty_driver *driver = nullptr;
	struct tty_struct *tty = nullptr;
	struct tty_port port;
	struct file file;
};

TEST_F(NTty, canonical_editing_and_echo)
{
	struct {
		const char *in;
		const char *line;
		const char *echo;
	} cases[] = {
		{ "ab\x7f" "c\n", "ac\n", "ab\b \bc\r\n" },
		{ "\x7f\x7fq\n", "q\n", "q\r\n" },	/* nothing to erase */
		{ "xyz\x15ok\n", "ok\n", "xyz\b \b\b \b\b \bok\r\n" },
		{ "foo bar  \x17\n", "foo \n", "foo bar  \b \b\b \b\b \b\b \b\b \b\r\n" },
		{ "a\x01\x7f\n", "a\n", "a^A\b \b\b \b\r\n" },	/* caret form is two wide */
		{ "\x16\x03\n", "\x03\n", "^\b^C\r\n" },	/* LNEXT quotes INTR */
		{ "ab\x12\n", "ab\n", "ab^R\r\nab\r\n" },	/* REPRINT */
		{ "x\r", "x\n", "x\r\n" },	/* ICRNL */
		{ "\xff\n", "\xff\n", "\xff\r\n" },
	};
	for (auto &c : cases) {
		line.out.clear();
		push(c.in);
		std::string got;
		while (got.find('\n') == std::string::npos) {
			std::string part;
			ASSERT_GT(read(&part), 0) << c.in;
			got += part;
		}
		EXPECT_EQ(got, std::string(c.line)) << c.in;
		EXPECT_EQ(line.out, std::string(c.echo)) << c.in;
	}
}

TEST_F(NTty, eof_and_line_boundaries)
{
	std::string got;
	push("hi\x04");
	EXPECT_EQ(read(&got), 2);
	EXPECT_EQ(got, "hi");
	push("\x04");
	got.clear();
	EXPECT_EQ(read(&got), 0);	/* EOF at a line start */
	EXPECT_EQ(read(&got), -EAGAIN);	/* and it was consumed */
	/* One line per read. */
	push("one\ntwo\n");
	got.clear();
	EXPECT_EQ(read(&got), 4);
	EXPECT_EQ(got, "one\n");
	got.clear();
	EXPECT_EQ(read(&got, 3), 3);
	got.clear();
	EXPECT_EQ(read(&got), 1);
	EXPECT_EQ(got, "\n");
}

TEST_F(NTty, werase_and_tab_erase_columns)
{
	/* Output column 3 when the line starts; "ab" then a tab reach 8; the
	 * tab's erase goes back 8 - ((2 + 3) mod 8) = 3 columns. */
	EXPECT_EQ(write("xyz"), 3);
	line.out.clear();
	push("ab\t\x7f");
	EXPECT_EQ(line.out, "ab\t\b\b\b");
	/* A tab after a tab counts from the first one. */
	line.out.clear();
	push("\t\tc\t\x7f");
	EXPECT_EQ(line.out, "\t\tc\t\b\b\b\b\b\b\b");
}

TEST_F(NTty, signal_characters_flush_unless_noflsh)
{
	push("abc");
	push("\x03");
	EXPECT_EQ(line.out, "abc^C");
	std::string got;
	EXPECT_EQ(read(&got), -EAGAIN);
	set([](struct ktermios *t) { t->c_lflag |= NOFLSH; });
	push("ab\x1a" "c\n");
	EXPECT_EQ(read(&got), 4);
	EXPECT_EQ(got, "abc\n");
	/* ISIG off: INTR is an ordinary character. */
	set([](struct ktermios *t) { t->c_lflag &= ~ISIG; });
	got.clear();
	push("\x03\n");
	EXPECT_EQ(read(&got), 2);
}

TEST_F(NTty, input_flags_and_parmrk)
{
	set([](struct ktermios *t) {
		t->c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
		t->c_iflag = INPCK | PARMRK;
	});
	struct {
		const char *in;
		size_t n;
		u8 flag;
		const char *stored;
		size_t stored_n;
	} cases[] = {
		{ "\xff", 1, TTY_NORMAL, "\xff\xff", 2 },
		{ "c", 1, TTY_PARITY, "\xff\x00" "c", 3 },
		{ "c", 1, TTY_FRAME, "\xff\x00" "c", 3 },
		{ "\x00", 1, TTY_BREAK, "\xff\x00\x00", 3 },
		{ "q", 1, TTY_OVERRUN, "", 0 },
	};
	for (auto &c : cases) {
		u8 flags[1] = { c.flag };
		push(std::string(c.in, c.n), flags);
		std::string got;
		long r = read(&got);
		if (c.stored_n == 0) {
			EXPECT_EQ(r, -EAGAIN);
			continue;
		}
		EXPECT_EQ(got, std::string(c.stored, c.stored_n)) << (int)c.flag;
	}
	/* Without INPCK a parity error passes the byte unchanged; IGNPAR with
	 * INPCK drops it; without PARMRK a break is a single NUL. */
	set([](struct ktermios *t) { t->c_iflag = 0; });
	u8 parity[1] = { TTY_PARITY };
	push("p", parity);
	std::string got;
	EXPECT_EQ(read(&got), 1);
	EXPECT_EQ(got, "p");
	set([](struct ktermios *t) {
		t->c_iflag = INPCK | IGNPAR;
		t->c_lflag |= ISIG;	/* not raw: flags are looked at */
	});
	push("p", parity);
	EXPECT_EQ(read(&got), -EAGAIN);
}

TEST_F(NTty, real_raw_copies_flagged_bytes)
{
	/* IGNBRK, no INPCK, a real-raw driver: the flags are ignored. */
	set([](struct ktermios *t) {
		t->c_lflag = 0;
		t->c_iflag = IGNBRK;
		t->c_oflag = 0;
	});
	u8 flags[3] = { TTY_PARITY, TTY_BREAK, TTY_NORMAL };
	push(std::string("a\0c", 3), flags);
	std::string got;
	EXPECT_EQ(read(&got), 3);
	EXPECT_EQ(got, std::string("a\0c", 3));
}

TEST_F(NTty, output_processing)
{
	struct {
		u32 oflag;
		const char *in;
		const char *out;
	} cases[] = {
		{ OPOST | ONLCR, "a\nb", "a\r\nb" },
		{ 0, "a\nb\t", "a\nb\t" },
		{ OPOST | OCRNL, "a\rb", "a\nb" },
		{ OPOST | OLCUC, "abC1", "ABC1" },
		{ OPOST | XTABS, "abcde\tf", "abcde   f" },
		{ OPOST | ONOCR, "\rx\r", "x\r" },
		{ OPOST | ONLRET, "ab\n\t", "ab\n\t" },
	};
	for (auto &c : cases) {
		static u32 oflag;
		oflag = c.oflag;
		set([](struct ktermios *t) { t->c_oflag = OPOST; });
		write("\r");
		set([](struct ktermios *t) { t->c_oflag = oflag; });
		line.out.clear();
		EXPECT_EQ(write(c.in), (long)strlen(c.in)) << c.in;
		EXPECT_EQ(line.out, std::string(c.out)) << c.in;
	}
}

TEST_F(NTty, raw_reads_with_vmin)
{
	set([](struct ktermios *t) {
		t->c_lflag &= ~(ICANON | ECHO);
		t->c_cc[VMIN] = 0;
		t->c_cc[VTIME] = 0;
	});
	std::string got;
	EXPECT_EQ(read(&got), 0);	/* VMIN 0 VTIME 0: at once */
	push("xyz");
	EXPECT_EQ(read(&got), 3);
	/* Switching to canonical makes pending bytes one line. */
	push("12345");
	set([](struct ktermios *t) { t->c_lflag |= ICANON; });
	got.clear();
	EXPECT_EQ(read(&got), 5);
	EXPECT_EQ(got, "12345");
}

TEST_F(NTty, echo_flag_forms)
{
	struct {
		u32 clear, set;
		const char *in;
		const char *line;
		const char *echo;
	} cases[] = {
		{ ECHOE, 0, "ab\x7f\n", "a\n", "ab^?\r\n" },	/* ERASE echoed as itself */
		{ ECHOCTL, 0, "a\x01\x7f\n", "a\n", "a\x01\r\n" },	/* no caret form, nothing erased on screen */
		{ ECHOKE, 0, "ab\x15" "c\n", "c\n", "ab^U\r\nc\r\n" },	/* KILL, then NL for ECHOK */
		{ ECHOKE | ECHOK, 0, "ab\x15" "c\n", "c\n", "ab^Uc\r\n" },
		{ 0, ECHOPRT, "abc\x7f\x7f" "d\n", "ad\n", "abc\\cb/d\r\n" },	/* erased bytes between \ and / */
		{ 0, ECHOPRT, "ab\x7f\x7f" "x\n", "x\n", "ab\\ba/x\r\n" },	/* an emptied line closes the / */
		{ ECHO, ECHONL, "ab\n", "ab\n", "\r\n" },	/* only the newline */
		{ ECHO, 0, "ab\x7f\n", "a\n", "" },
	};
	for (auto &c : cases) {
		static u32 clear, set_;
		clear = c.clear;
		set_ = c.set;
		set([](struct ktermios *t) { t->c_lflag = (tty_std_termios.c_lflag & ~clear) | set_; });
		line.out.clear();
		push(c.in);
		std::string got;
		EXPECT_EQ(read(&got), (long)strlen(c.line)) << c.in;
		EXPECT_EQ(got, std::string(c.line)) << c.in;
		EXPECT_EQ(line.out, std::string(c.echo)) << c.in;
	}
}

TEST_F(NTty, canonical_line_limit)
{
	set([](struct ktermios *t) { t->c_lflag &= ~ECHO; });
	/* 5000 bytes without a newline: the line keeps 4095 of them, the
	 * newest replacing the last while the ring is full, and the newline
	 * still ends it. */
	std::string big(4999, 'x');
	big += 'y';
	push(big);
	push("\n");
	std::string got;
	while (got.empty() || got.back() != '\n') {
		std::string part;
		ASSERT_GT(read(&part), 0);
		got += part;
	}
	ASSERT_EQ(got.size(), 4096u);
	EXPECT_EQ(got.find('y'), std::string::npos);
	EXPECT_EQ(got.substr(0, 4095), std::string(4095, 'x'));
	std::string rest;
	EXPECT_EQ(read(&rest), -EAGAIN);
}

TEST_F(NTty, input_translation)
{
	struct {
		u32 iflag, lflag;
		const char *in;
		const char *out;
	} cases[] = {
		{ ICRNL, 0, "a\rb", "a\nb" },
		{ INLCR, 0, "a\nb", "a\rb" },
		{ IGNCR, 0, "a\rb", "ab" },
		{ IGNCR | ICRNL, 0, "a\rb", "ab" },	/* ignoring wins */
		{ ICRNL | INLCR, 0, "\r\n", "\n\r" },
		{ ISTRIP, 0, "\xe1\xb2", "a2" },
		{ IUCLC, IEXTEN, "AbC", "abc" },
		{ IUCLC, 0, "AbC", "AbC" },	/* lower-casing needs IEXTEN */
		{ 0, 0, "a\r\n\xe1", "a\r\n\xe1" },
	};
	for (auto &c : cases) {
		static u32 iflag, lflag;
		iflag = c.iflag;
		lflag = c.lflag;
		set([](struct ktermios *t) {
			t->c_iflag = iflag;
			t->c_lflag = lflag;
			t->c_cc[VMIN] = 0;
		});
		push(c.in);
		std::string got;
		read(&got);
		EXPECT_EQ(got, std::string(c.out)) << c.in << " iflag " << c.iflag;
	}
}

int stops, starts;
void count_stop(struct tty_struct *) { stops++; }
void count_start(struct tty_struct *) { starts++; }

TEST_F(NTty, stop_and_start_characters)
{
	static const struct tty_driver_ops flow_ops = {
		.write = fake_write,
		.write_room = fake_write_room,
		.stop = count_stop,
		.start = count_start,
	};
	tty->ops = &flow_ops;
	stops = starts = 0;
	set([](struct ktermios *t) { t->c_lflag &= ~ICANON; });
	/* STOP and START are consumed and not echoed. */
	push("a\x13" "b");
	EXPECT_TRUE(tty->flow.stopped);
	EXPECT_EQ(stops, 1);
	push("\x11" "c");
	EXPECT_FALSE(tty->flow.stopped);
	EXPECT_EQ(starts, 1);
	std::string got;
	EXPECT_EQ(read(&got), 3);
	EXPECT_EQ(got, "abc");
	/* A second STOP while stopped changes nothing; without IXANY an
	 * ordinary byte does not restart. */
	push("\x13\x13" "d");
	EXPECT_TRUE(tty->flow.stopped);
	EXPECT_EQ(stops, 1 + 1);
	push("\x11");
	/* IXANY: any byte restarts, and is kept. */
	set([](struct ktermios *t) { t->c_iflag |= IXANY; });
	push("\x13");
	EXPECT_TRUE(tty->flow.stopped);
	push("e");
	EXPECT_FALSE(tty->flow.stopped);
	/* Without IXON they are ordinary characters. */
	set([](struct ktermios *t) { t->c_iflag &= ~(IXON | IXANY); });
	push("\x13\x11");
	EXPECT_FALSE(tty->flow.stopped);
	got.clear();
	EXPECT_EQ(read(&got), 4);
	EXPECT_EQ(got, "de\x13\x11");
	tty->ops = &fake_ops;
}

} // namespace
