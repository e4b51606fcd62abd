/* Splice from user space, run as /init over a tmpfs mount and a ramfs
 * mount: file to pipe to file with and without offsets, pipe to pipe,
 * tee between two pipes (the input left as it was), vmsplice into and out
 * of a pipe, and the refusals of the three calls (bad descriptors, bad
 * flags, offsets on pipes, no pipe at all, bad pointers, full and empty
 * non-blocking pipes, a pipe without readers); then sendfile with and
 * without an offset pointer, into files and pipes, and copy_file_range
 * within and across files, with their refusals (overlapping ranges,
 * other file systems, flags, directories, pipes, bad pointers).  Every failure is one
 * "splicecalls: FAIL" line; the run powers off only when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

constexpr long EBADF = -9, EAGAIN = -11, EFAULT = -14, EXDEV = -18, EISDIR = -21, EINVAL = -22, ESPIPE = -29,
	       EPIPE = -32;
constexpr long NR_SENDFILE = 71, NR_VMSPLICE = 75, NR_SPLICE = 76, NR_TEE = 77, NR_COPY_FILE_RANGE = 285;
constexpr int O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0100, O_TRUNC = 01000, O_APPEND = 02000,
	      O_NONBLOCK = 04000, AT_FDCWD = -100, SIGPIPE = 13;
constexpr unsigned int SPLICE_F_NONBLOCK = 2, SPLICE_F_GIFT = 8;
constexpr long BAD = 1; /* an address no program maps */

uchecker check{ "splicecalls" };

long splice(long in, long *off_in, long out, long *off_out, long len, long flags)
{
	return c(NR_SPLICE, in, (long)off_in, out, (long)off_out, len, flags);
}
long tee(long in, long out, long len, long flags) { return c(NR_TEE, in, out, len, flags); }

struct iovec_rec {
	void *base;
	size_t len;
};
long vmsplice(long fd, const iovec_rec *iov, long n, long flags) { return c(NR_VMSPLICE, fd, (long)iov, n, flags); }

long sendfile(long out, long in, long *off, long count) { return c(NR_SENDFILE, out, in, (long)off, count); }
long copy_file_range(long in, long *off_in, long out, long *off_out, long len, long flags)
{
	return c(NR_COPY_FILE_RANGE, in, (long)off_in, out, (long)off_out, len, flags);
}

long open(const char *path, int flags) { return c(sys::openat, AT_FDCWD, (long)path, flags, 0644); }
long lseek_cur(long fd) { return c(sys::lseek, fd, 0, 1); }

/* The source pattern: byte i is a function of i that repeats rarely. */
char pattern[80000];
char got[80000];

void fill_pattern()
{
	for (size_t i = 0; i < sizeof(pattern); i++)
		pattern[i] = (char)((i * 7 + i / 251) & 0xff);
}


/* Reads exactly n bytes (or fewer at the end) from fd into got. */
long read_all(long fd, size_t n)
{
	size_t done = 0;
	while (done < n) {
		long r = c(sys::read, fd, (long)(got + done), (long)(n - done));
		if (r <= 0)
			return done ? (long)done : r;
		done += (size_t)r;
	}
	return (long)done;
}

/* Reads n bytes and checks them against pattern + from. */
void expect_data(const char *what, long fd, size_t n, size_t from)
{
	long r = read_all(fd, n);
	if (r != (long)n)
		check.fail(what, r, (long)n);
	else if (!same(got, pattern + from, n))
		check.fail(what, 0, 1);
}

struct pipe_pair {
	int rd, wr;
};
pipe_pair make_pipe(int flags = 0)
{
	int fds[2] = { -1, -1 };
	long r = c(sys::pipe2, (long)fds, flags);
	if (r)
		check.fail("pipe2", r, 0);
	return { fds[0], fds[1] };
}
void close_pipe(pipe_pair p)
{
	c(sys::close, p.rd);
	c(sys::close, p.wr);
}

/* A file of `size` pattern bytes. */
long make_file(const char *path, size_t size)
{
	long fd = open(path, O_RDWR | O_CREAT | O_TRUNC);
	if (fd < 0) {
		check.fail(path, fd, 0);
		return fd;
	}
	long w = c(sys::write, fd, (long)pattern, (long)size);
	if (w != (long)size)
		check.fail("write pattern", w, (long)size);
	c(sys::lseek, fd, 0, 0);
	return fd;
}

void data_moves(const char *dir)
{
	char a_path[32], b_path[32];
	size_t n = ustrlen(dir);
	for (size_t i = 0; i < n; i++)
		a_path[i] = b_path[i] = dir[i];
	a_path[n] = b_path[n] = '/';
	a_path[n + 1] = 'a';
	b_path[n + 1] = 'b';
	a_path[n + 2] = b_path[n + 2] = 0;

	long a = make_file(a_path, 10000);
	long b = open(b_path, O_RDWR | O_CREAT | O_TRUNC);
	pipe_pair p = make_pipe();

	/* File to pipe at an offset: the offset moves, the file position not. */
	long off = 100;
	check("file to pipe at an offset", splice(a, &off, p.wr, nullptr, 5000, 0), 5000);
	check("input offset advanced", off, 5100);
	check("input position kept", lseek_cur(a), 0);
	/* Pipe to file at an offset. */
	long boff = 0;
	check("pipe to file at an offset", splice(p.rd, nullptr, b, &boff, 5000, 0), 5000);
	check("output offset advanced", boff, 5000);
	check("output position kept", lseek_cur(b), 0);
	expect_data("file to pipe to file data", b, 5000, 100);
	/* Without offsets the file positions are used and moved. */
	check("file to pipe at the position", splice(a, nullptr, p.wr, nullptr, 3000, 0), 3000);
	check("input position advanced", lseek_cur(a), 3000);
	expect_data("file to pipe data", p.rd, 3000, 0);
	c(sys::lseek, b, 0, 0);
	check("file to pipe (whole pipe)", splice(a, nullptr, p.wr, nullptr, 7000, 0), 7000);
	check("pipe to file at the position", splice(p.rd, nullptr, b, nullptr, 7000, 0), 7000);
	check("output position advanced", lseek_cur(b), 7000);
	c(sys::lseek, b, 0, 0);
	expect_data("pipe to file data", b, 7000, 3000);
	/* At and past the end of the file there is nothing to move. */
	off = 10000;
	check("file to pipe at the end", splice(a, &off, p.wr, nullptr, 100, 0), 0);
	off = 5000;
	check("file to pipe over the end", splice(a, &off, p.wr, nullptr, 9000, 0), 5000);
	expect_data("file to pipe up to the end", p.rd, 5000, 5000);
	/* More than the pipe holds: 16 pages at most. */
	long big = make_file(a_path, 80000);
	pipe_pair q = make_pipe();
	off = 0;
	check("file to pipe limited by the pipe", splice(big, &off, q.wr, nullptr, 80000, 0), 16 * 4096);
	close_pipe(q);
	c(sys::close, big);

	/* The refusals that need a file. */
	check("file to file", splice(a, nullptr, b, nullptr, 10, 0), EINVAL);
	check("bad input offset pointer", splice(a, (long *)BAD, p.wr, nullptr, 10, 0), EFAULT);
	check("bad output offset pointer", splice(p.rd, nullptr, b, (long *)BAD, 10, 0), EFAULT);
	check("offset on the input pipe", splice(p.rd, &off, b, nullptr, 10, 0), ESPIPE);
	check("offset on the output pipe", splice(a, nullptr, p.wr, &off, 10, 0), ESPIPE);
	check("from the write end", splice(p.wr, nullptr, b, nullptr, 10, 0), EBADF);
	check("into the read end", splice(a, nullptr, p.rd, nullptr, 10, 0), EBADF);
	long ro = open(b_path, O_RDONLY);
	c(sys::write, p.wr, (long)pattern, 10);
	check("into a read-only file", splice(p.rd, nullptr, ro, nullptr, 10, 0), EBADF);
	long ap = open(b_path, O_WRONLY | O_APPEND);
	check("into an append-only file", splice(p.rd, nullptr, ap, nullptr, 10, 0), EINVAL);
	c(sys::close, ap);
	c(sys::close, ro);
	read_all(p.rd, 10);

	/* A full non-blocking pipe refuses more. */
	pipe_pair nb = make_pipe(O_NONBLOCK);
	off = 0;
	long a2 = make_file(a_path, 80000);
	long filled = splice(a2, &off, nb.wr, nullptr, 16 * 4096, 0);
	check("filling a pipe", filled, 16 * 4096);
	check("into a full non-blocking pipe", splice(a2, &off, nb.wr, nullptr, 10, 0), EAGAIN);
	close_pipe(nb);
	pipe_pair full = make_pipe();
	off = 0;
	check("filling a blocking pipe", splice(a2, &off, full.wr, nullptr, 16 * 4096, 0), 16 * 4096);
	check("into a full pipe with the non-blocking flag", splice(a2, &off, full.wr, nullptr, 10, SPLICE_F_NONBLOCK),
	      EAGAIN);
	close_pipe(full);
	/* A pipe without readers: SIGPIPE (ignored here) and -32. */
	pipe_pair nr = make_pipe();
	c(sys::close, nr.rd);
	check("into a pipe without readers", splice(a2, &off, nr.wr, nullptr, 10, 0), EPIPE);
	c(sys::close, nr.wr);
	c(sys::close, a2);

	close_pipe(p);
	c(sys::close, a);
	c(sys::close, b);
}

void pipe_moves()
{
	pipe_pair p = make_pipe(), q = make_pipe();

	/* Pipe to pipe: one whole buffer moves, part of the next is shared. */
	check("write 7000", c(sys::write, p.wr, (long)pattern, 7000), 7000);
	check("pipe to pipe", splice(p.rd, nullptr, q.wr, nullptr, 5000, 0), 5000);
	expect_data("pipe to pipe moved data", q.rd, 5000, 0);
	expect_data("pipe to pipe rest", p.rd, 2000, 5000);

	/* tee duplicates and leaves the input alone. */
	check("write 6000", c(sys::write, p.wr, (long)pattern, 6000), 6000);
	check("tee all", tee(p.rd, q.wr, 100000, 0), 6000);
	expect_data("tee output", q.rd, 6000, 0);
	expect_data("tee input kept", p.rd, 6000, 0);
	/* A partial tee: a shorter buffer sharing the input's page. */
	check("write 1000", c(sys::write, p.wr, (long)pattern, 1000), 1000);
	check("tee part", tee(p.rd, q.wr, 300, 0), 300);
	expect_data("tee part output", q.rd, 300, 0);
	/* Writes to the input after a tee never show in the copy. */
	check("write after tee", c(sys::write, p.wr, (long)(pattern + 1000), 500), 500);
	check("tee again", tee(p.rd, q.wr, 2000, 0), 1500);
	expect_data("tee after write", q.rd, 1500, 0);
	expect_data("tee input after write", p.rd, 1500, 0);

	/* vmsplice into the write end, out of the read end. */
	iovec_rec iov[2] = { { pattern, 5000 }, { pattern + 5000, 3000 } };
	check("vmsplice to pipe", vmsplice(p.wr, iov, 2, 0), 8000);
	expect_data("vmsplice to pipe data", p.rd, 8000, 0);
	check("vmsplice gift", vmsplice(p.wr, iov, 1, SPLICE_F_GIFT), 5000);
	expect_data("vmsplice gift data", p.rd, 5000, 0);
	check("write 3000", c(sys::write, p.wr, (long)(pattern + 100), 3000), 3000);
	char out[3000];
	iovec_rec oiov = { out, sizeof(out) };
	check("vmsplice from pipe", vmsplice(p.rd, &oiov, 1, 0), 3000);
	if (!same(out, pattern + 100, 3000))
		check.fail("vmsplice from pipe data", 0, 1);
	iovec_rec empty = { out, 0 };
	check("vmsplice nothing", vmsplice(p.wr, &empty, 1, 0), 0);

	/* Empty input: -11 with writers and the non-blocking flag, 0 without writers. */
	check("pipe to pipe, empty, non-blocking", splice(p.rd, nullptr, q.wr, nullptr, 10, SPLICE_F_NONBLOCK), EAGAIN);
	check("tee, empty, non-blocking", tee(p.rd, q.wr, 10, SPLICE_F_NONBLOCK), EAGAIN);
	check("vmsplice from an empty non-blocking pipe", vmsplice(p.rd, &oiov, 1, SPLICE_F_NONBLOCK), EAGAIN);

	/* The refusals. */
	check("splice of a pipe into itself", splice(p.rd, nullptr, p.wr, nullptr, 10, 0), EINVAL);
	check("offsets on two pipes", splice(p.rd, nullptr, q.wr, (long *)got, 10, 0), ESPIPE);
	check("tee into itself", tee(p.rd, p.wr, 10, 0), EINVAL);
	check("tee from the write end", tee(p.wr, q.wr, 10, 0), EBADF);
	check("tee bad input", tee(900, q.wr, 10, 0), EBADF);
	check("tee bad output", tee(p.rd, 900, 10, 0), EBADF);
	check("tee bad flags, no length", tee(p.rd, q.wr, 0, 0x10), EINVAL);
	check("tee no length", tee(900, 901, 0, 0), 0);
	check("vmsplice bad flags", vmsplice(p.wr, iov, 1, 0x10), EINVAL);
	check("vmsplice bad descriptor", vmsplice(900, iov, 1, 0), EBADF);
	check("vmsplice bad vector", vmsplice(p.wr, (const iovec_rec *)BAD, 1, 0), EFAULT);
	iovec_rec bad = { (void *)0x1000, 100 };
	check("vmsplice bad user memory", vmsplice(p.wr, &bad, 1, 0), EFAULT);
	long dev = open("/", O_RDONLY);
	check("vmsplice on a directory", vmsplice(dev, &oiov, 1, 0), EBADF);
	c(sys::close, dev);

	/* Writers gone: end of data. */
	c(sys::close, p.wr);
	check("pipe to pipe at end of data", splice(p.rd, nullptr, q.wr, nullptr, 10, 0), 0);
	check("tee at end of data", tee(p.rd, q.wr, 10, 0), 0);
	c(sys::close, p.rd);
	/* No readers on the output. */
	pipe_pair r = make_pipe();
	c(sys::write, r.wr, (long)pattern, 10);
	c(sys::close, q.rd);
	check("pipe to pipe without readers", splice(r.rd, nullptr, q.wr, nullptr, 10, 0), EPIPE);
	check("tee without readers", tee(r.rd, q.wr, 10, 0), EPIPE);
	close_pipe(r);
	c(sys::close, q.wr);
}

void call_refusals()
{
	check("no length, bad descriptors and flags", splice(900, nullptr, 901, nullptr, 0, 0x100), 0);
	check("bad flags", splice(0, nullptr, 1, nullptr, 10, 0x10), EINVAL);
	check("bad input descriptor", splice(900, nullptr, 1, nullptr, 10, 0), EBADF);
	check("bad output descriptor", splice(0, nullptr, 900, nullptr, 10, 0), EBADF);
}

/* Reads n bytes of fd at pos and checks them against pattern + from. */
void expect_at(const char *what, long fd, long pos, size_t n, size_t from)
{
	long r = c(sys::pread64, fd, (long)got, (long)n, pos);
	if (r != (long)n)
		check.fail(what, r, (long)n);
	else if (!same(got, pattern + from, n))
		check.fail(what, 0, 1);
}

/* sendfile and copy_file_range: tmpfs files in /t, one ramfs file in /r. */
void copies()
{
	long a = make_file("/t/ca", 10000);
	long b = open("/t/cb", O_RDWR | O_CREAT | O_TRUNC);
	long r = make_file("/r/cr", 100);
	pipe_pair p = make_pipe();

	/* sendfile without an offset pointer moves both file positions. */
	check("sendfile at the positions", sendfile(b, a, nullptr, 4000), 4000);
	check("sendfile input position", lseek_cur(a), 4000);
	check("sendfile output position", lseek_cur(b), 4000);
	expect_at("sendfile data", b, 0, 4000, 0);
	/* With an offset pointer the input position stays. */
	long off = 1000;
	check("sendfile at an offset", sendfile(b, a, &off, 3000), 3000);
	check("sendfile offset advanced", off, 4000);
	check("sendfile input position kept", lseek_cur(a), 4000);
	check("sendfile output position moved", lseek_cur(b), 7000);
	expect_at("sendfile offset data", b, 4000, 3000, 1000);
	/* Past the end: what is there, then nothing. */
	off = 9000;
	check("sendfile over the end", sendfile(b, a, &off, 5000), 1000);
	check("sendfile at the end", sendfile(b, a, &off, 5000), 0);
	/* Into a pipe. */
	off = 200;
	check("sendfile into a pipe", sendfile(p.wr, a, &off, 6000), 6000);
	expect_data("sendfile pipe data", p.rd, 6000, 200);
	/* More than one pass of the private pipe (16 pages). */
	long big = make_file("/t/cbig", 80000);
	long bo = open("/t/cbo", O_RDWR | O_CREAT | O_TRUNC);
	check("sendfile of many passes", sendfile(bo, big, nullptr, 80000), 80000);
	expect_at("sendfile of many passes data", bo, 0, 80000, 0);
	c(sys::close, bo);

	long ro = open("/t/cb", O_RDONLY);
	check("sendfile into a read-only file", sendfile(ro, a, nullptr, 10), EBADF);
	check("sendfile from a write-only end", sendfile(b, p.wr, nullptr, 10), EBADF);
	check("sendfile bad input", sendfile(b, 900, nullptr, 10), EBADF);
	check("sendfile bad output", sendfile(900, a, nullptr, 10), EBADF);
	check("sendfile offset on a pipe", sendfile(b, p.rd, &off, 10), ESPIPE);
	check("sendfile from a pipe", sendfile(b, p.rd, nullptr, 10), EINVAL);
	check("sendfile bad offset pointer", sendfile(b, a, (long *)BAD, 10), EFAULT);
	long ap = open("/t/cb", O_WRONLY | O_APPEND);
	check("sendfile into an append-only file", sendfile(ap, a, nullptr, 10), EINVAL);

	/* copy_file_range across files, at the positions. */
	c(sys::lseek, a, 0, 0);
	long cc = open("/t/cc", O_RDWR | O_CREAT | O_TRUNC);
	check("copy at the positions", copy_file_range(a, nullptr, cc, nullptr, 2500, 0), 2500);
	check("copy input position", lseek_cur(a), 2500);
	check("copy output position", lseek_cur(cc), 2500);
	expect_at("copy data", cc, 0, 2500, 0);
	/* With offsets, the positions stay. */
	long oi = 5000, oo = 100;
	check("copy at offsets", copy_file_range(a, &oi, cc, &oo, 3000, 0), 3000);
	check("copy input offset", oi, 8000);
	check("copy output offset", oo, 3100);
	check("copy input position kept", lseek_cur(a), 2500);
	expect_at("copy offsets data", cc, 100, 3000, 5000);
	/* Within one file, ranges apart: a copy; overlapping: refused. */
	oi = 0;
	oo = 20000;
	check("copy within a file", copy_file_range(a, &oi, a, &oo, 1000, 0), 1000);
	expect_at("copy within a file data", a, 20000, 1000, 0);
	oi = 0;
	oo = 500;
	check("copy onto an overlapping range", copy_file_range(a, &oi, a, &oo, 1000, 0), EINVAL);
	oi = 500;
	oo = 0;
	check("copy onto an overlapping range below", copy_file_range(a, &oi, a, &oo, 1000, 0), EINVAL);
	/* The input's end shortens the copy; at the end nothing is copied. */
	oi = 20500;
	check("copy over the end", copy_file_range(a, &oi, cc, nullptr, 5000, 0), 500);
	check("copy at the end", copy_file_range(a, &oi, cc, nullptr, 5000, 0), 0);

	check("copy flags 1", copy_file_range(a, nullptr, cc, nullptr, 10, 1), EINVAL);
	check("copy across file systems", copy_file_range(a, nullptr, r, nullptr, 10, 0), EXDEV);
	check("copy bad input", copy_file_range(900, nullptr, cc, nullptr, 10, 0), EBADF);
	check("copy bad output", copy_file_range(a, nullptr, 900, nullptr, 10, 0), EBADF);
	check("copy into a read-only file", copy_file_range(a, nullptr, ro, nullptr, 10, 0), EBADF);
	check("copy into an append-only file", copy_file_range(a, nullptr, ap, nullptr, 10, 0), EBADF);
	check("copy from a pipe", copy_file_range(p.rd, nullptr, cc, nullptr, 10, 0), EINVAL);
	long dir = open("/t", O_RDONLY);
	check("copy from a directory", copy_file_range(dir, nullptr, cc, nullptr, 10, 0), EISDIR);
	c(sys::close, dir);
	check("copy bad input offset pointer", copy_file_range(a, (long *)BAD, cc, nullptr, 10, 0), EFAULT);
	check("copy bad output offset pointer", copy_file_range(a, nullptr, cc, (long *)BAD, 10, 0), EFAULT);

	c(sys::close, ap);
	c(sys::close, ro);
	c(sys::close, cc);
	c(sys::close, big);
	close_pipe(p);
	c(sys::close, r);
	c(sys::close, b);
	c(sys::close, a);
}

long mount_fs(const char *type, const char *dir)
{
	long made = c(sys::mkdirat, AT_FDCWD, (long)dir, 0755);
	if (made != 0 && made != -17)
		check.fail(dir, made, 0);
	return c(sys::mount, (long)type, (long)dir, (long)type, 0, 0);
}

} // namespace

int main(int, char **, char **)
{
	fill_pattern();
	kernel_sigaction ign = {};
	ign.handler = (void (*)(int, void *, void *))1; /* SIG_IGN */
	check("ignore SIGPIPE", rt_sigaction(SIGPIPE, &ign, nullptr), 0);
	check("mount tmpfs", mount_fs("tmpfs", "/t"), 0);
	check("mount ramfs", mount_fs("ramfs", "/r"), 0);
	call_refusals();
	data_moves("/t");
	data_moves("/r");
	pipe_moves();
	copies();
	uputs(1, "splicecalls: ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures)
		power_off();
	return 1;
}
