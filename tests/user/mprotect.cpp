/* mprotect from user space: the argument errors, a read-only page in the
 * middle of a writable anonymous mapping (a write there ends a child with
 * SIGSEGV, its neighbours stay writable, restoring the rights makes it
 * writable again), a hole in the range, a right the mapping may not get,
 * and a private file mapping split in three by mprotect that is unmapped
 * and left at exit without harm. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

constexpr long kPage = 4096;
constexpr long PROT_READ = 1, PROT_WRITE = 2;
constexpr long MAP_SHARED = 1, MAP_PRIVATE = 2, MAP_ANONYMOUS = 0x20;
constexpr int SIGSEGV = 11;
constexpr int O_CREAT = 0100;

int failures;

void check(bool ok, const char *what, long got)
{
	uputs(1, "mprotect: ");
	uputs(1, what);
	uputs(1, ok ? ": ok (" : ": FAILED (");
	uputn(1, got);
	uputs(1, ")\n");
	if (!ok)
		failures++;
}

long mmap(long addr, long len, long prot, long flags, long fd, long off)
{
	return sys::call(sys::mmap, addr, len, prot, flags, fd, off);
}
long mprotect(long addr, long len, long prot) { return sys::call(sys::mprotect, addr, len, prot); }
long munmap(long addr, long len) { return sys::call(sys::munmap, addr, len); }

/* The status of a child that writes one byte at addr. */
int write_in_child(long addr)
{
	long pid = fork();
	if (pid == 0) {
		*(volatile char *)addr = 1;
		exit_now(0);
	}
	int status = -1;
	wait4(pid, &status);
	return status;
}

} // namespace

int main(int, char **, char **)
{
	long base = mmap(0, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (sys::is_error(base))
		udie("mprotect", "mmap", base, 1);
	for (long i = 0; i < 3 * kPage; i += kPage)
		*(volatile char *)(base + i) = 7;

	long r = mprotect(base + 1, kPage, PROT_READ);
	check(r == -22, "an unaligned start gives -22", r);
	r = mprotect(base, 0, PROT_READ);
	check(r == 0, "length 0 gives 0", r);
	r = mprotect(base, kPage, 0x40);
	check(r == -22, "an unknown protection bit gives -22", r);
	r = mprotect(base, kPage, 0x1000000 | 0x2000000 | PROT_READ);
	check(r == -22, "both extend bits give -22", r);

	r = mprotect(base + kPage, kPage, PROT_READ);
	check(r == 0, "the middle page made read-only", r);
	int st = write_in_child(base + kPage);
	check((st & 0x7f) == SIGSEGV, "a write to it ends the writer with SIGSEGV", st);
	st = write_in_child(base);
	check(exited(st) && exit_code(st) == 0, "the page below stays writable", st);
	st = write_in_child(base + 2 * kPage);
	check(exited(st) && exit_code(st) == 0, "the page above stays writable", st);
	check(*(volatile char *)(base + kPage) == 7, "the read-only page keeps its data", *(volatile char *)(base + kPage));
	r = mprotect(base + kPage, kPage, PROT_READ | PROT_WRITE);
	check(r == 0, "the old rights restored", r);
	*(volatile char *)(base + kPage) = 9;
	check(*(volatile char *)(base + kPage) == 9, "the page is writable again", *(volatile char *)(base + kPage));

	r = munmap(base + kPage, kPage);
	check(r == 0, "the middle page unmapped", r);
	r = mprotect(base, 3 * kPage, PROT_READ);
	check(r == -12, "a hole in the range gives -12", r);
	st = write_in_child(base);
	check((st & 0x7f) == SIGSEGV, "the part before the hole was changed", st);
	munmap(base, 3 * kPage);

	/* A file: three pages, mapped shared read-only from a read-only
	 * descriptor (no right to write), and privately. */
	int fd = openat(AT_FDCWD, "/mprotect-file", O_RDWR | O_CREAT, 0644);
	if (fd < 0)
		udie("mprotect", "open", fd, 1);
	char page[kPage];
	for (long i = 0; i < kPage; i++)
		page[i] = 'f';
	for (int i = 0; i < 3; i++)
		write(fd, page, kPage);
	close(fd);
	fd = openat(AT_FDCWD, "/mprotect-file", O_RDONLY);
	long shared = mmap(0, 3 * kPage, PROT_READ, MAP_SHARED, fd, 0);
	r = mprotect(shared, kPage, PROT_READ | PROT_WRITE);
	check(r == -13, "write on a shared mapping of a read-only file gives -13", r);
	munmap(shared, 3 * kPage);

	long priv = mmap(0, 3 * kPage, PROT_READ, MAP_PRIVATE, fd, 0);
	r = mprotect(priv + kPage, kPage, PROT_READ | PROT_WRITE);
	check(r == 0, "the middle of a private file mapping made writable", r);
	*(volatile char *)(priv + kPage) = 'x';
	check(*(volatile char *)(priv + kPage) == 'x' && *(volatile char *)(priv + 2 * kPage) == 'f',
	      "it takes a private copy, the rest reads the file", *(volatile char *)(priv + kPage));
	/* A child leaves its copy of the split mapping at exit. */
	long pid = fork();
	if (pid == 0)
		exit_now(*(volatile char *)(priv + 2 * kPage) == 'f' ? 0 : 1);
	st = -1;
	wait4(pid, &st);
	check(exited(st) && exit_code(st) == 0, "a child with the split mapping exits", st);
	r = munmap(priv, 3 * kPage);
	check(r == 0, "the split file mapping unmapped", r);
	close(fd);

	uputs(1, failures ? "mprotect: FAILED\n" : "mprotect: all passed\n");
	if (!failures)
		power_off();
	return 1;
}
