/* The process files that reach into an address space, run as /init:
 * pagemap (a touched and an untouched page, an unmapped address, a file
 * page, the frame hidden from an ordinary user, alignment and the end of
 * the space), clear_refs (smaps' Referenced cleared, the anonymous and
 * file kinds, the peak resident size, bad values), and mem (reading and
 * writing the process's own memory, a forced write to a read-only page,
 * an unmapped address, a position in the upper half, writing into a
 * child's memory and the refusal to a process without trace rights), and
 * map_files (a link per file area by its range, its mode, following it,
 * names that are not areas, the listing whole and in pieces, and the
 * refusals to an ordinary user), the id maps of a user namespace (written
 * once, the own-id rule, setgroups, parse errors, read inside and from
 * outside), coredump_filter, timerslack_ns and the lock lines of fdinfo.
 * Every failure is one "procfiles: FAIL" line; the run powers off only
 * when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

constexpr int SEEK_SET = 0;
constexpr long EPERM = -1, EACCES = -13, EINVAL = -22, EIO = -5;
constexpr long NR_SETRESUID = 147, NR_SETRESGID = 149, NR_PRCTL = 167, PR_SET_DUMPABLE = 4;
constexpr long PROT_READ = 1, PROT_WRITE = 2, MAP_PRIVATE = 2, MAP_ANONYMOUS = 0x20;
constexpr unsigned long PM_PRESENT = 1UL << 63, PM_SWAP = 1UL << 62, PM_FILE = 1UL << 61,
			PM_EXCLUSIVE = 1UL << 56, PM_PFRAME = (1UL << 55) - 1;

uchecker check{ "procfiles" };
char buf[65536];

long open_(const char *path, int flags) { return c(sys::openat, AT_FDCWD, (long)path, flags, 0); }

using ::slurp;
/* A whole file into buf. */
long slurp(const char *path) { return slurp(path, buf, sizeof(buf)); }

long pread(long fd, void *b, size_t n, unsigned long pos) { return c(sys::pread64, fd, (long)b, (long)n, (long)pos); }
long pwrite(long fd, const void *b, size_t n, unsigned long pos)
{
	return c(sys::pwrite64, fd, (long)b, (long)n, (long)pos);
}

/* The decimal number after key in b, or -1. */
long field(const char *key, const char *b = buf)
{
	size_t k = ustrlen(key);
	for (const char *s = b; *s; s++) {
		if (!same(s, key, k))
			continue;
		s += k;
		while (*s == ' ' || *s == '\t')
			s++;
		if (*s < '0' || *s > '9')
			return -1;
		long v = 0;
		while (*s >= '0' && *s <= '9')
			v = v * 10 + (*s++ - '0');
		return v;
	}
	return -1;
}

/* The smaps block of the area starting at start, in buf (terminated at
 * the next block's head line); null when there is none. */
const char *smaps_block(unsigned long start)
{
	if (slurp("/proc/self/smaps") <= 0)
		return nullptr;
	char head[24];
	static const char hex[] = "0123456789abcdef";
	char tmp[20];
	int n = 0;
	do {
		tmp[n++] = hex[start & 15];
		start >>= 4;
	} while (start);
	while (n < 8)
		tmp[n++] = '0';
	int k = 0;
	while (n)
		head[k++] = tmp[--n];
	head[k++] = '-';
	for (char *s = buf; *s; s++) {
		if ((s != buf && s[-1] != '\n') || !same(s, head, (size_t)k))
			continue;
		/* The block ends at the next line that begins with a hex digit. */
		char *e = s;
		for (;;) {
			while (*e && *e != '\n')
				e++;
			if (!*e)
				break;
			e++;
			if ((*e >= '0' && *e <= '9') || (*e >= 'a' && *e <= 'f')) {
				*e = 0;
				break;
			}
		}
		return s;
	}
	return nullptr;
}

long referenced_kb(unsigned long area)
{
	const char *b = smaps_block(area);
	return b ? field("\nReferenced:", b) : -1;
}

/* The page-map entry of addr from an open pagemap file. */
unsigned long entry_of(long fd, unsigned long addr)
{
	unsigned long e = ~0UL;
	if (pread(fd, &e, 8, addr / 4096 * 8) != 8)
		return ~0UL - 1;
	return e;
}

/* An ordinary user that may still be traced by itself (a change of ids
 * makes a process undumpable, its files root's). */
long become_user()
{
	return c(NR_SETRESGID, 1000, 1000, 1000) | c(NR_SETRESUID, 1000, 1000, 1000) | c(NR_PRCTL, PR_SET_DUMPABLE, 1);
}

void pagemap()
{
	long area = c(sys::mmap, 0, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	check("mmap two pages", area > 0, 1);
	((volatile char *)area)[0] = 1;
	long fd = open_("/proc/self/pagemap", O_RDONLY);
	check("open pagemap", fd >= 0, 1);
	unsigned long touched = entry_of(fd, (unsigned long)area);
	check("touched page: present", (touched & PM_PRESENT) != 0, 1);
	check("touched page: mapped once", (touched & PM_EXCLUSIVE) != 0, 1);
	check("touched page: anonymous", (touched & (PM_FILE | PM_SWAP)), 0);
	check("touched page: the administrator sees a frame", (touched & PM_PFRAME) != 0, 1);
	check("untouched page: 0", (long)entry_of(fd, (unsigned long)area + 4096), 0);
	check("unmapped address: 0", (long)entry_of(fd, 0x10000000000UL), 0);

	/* A page of the program's own file. */
	unsigned long text = (unsigned long)&pagemap;
	unsigned long t = entry_of(fd, text);
	check("a text page: present and file-backed", (t & (PM_PRESENT | PM_FILE)) == (PM_PRESENT | PM_FILE), 1);

	/* Several entries at once, in order. */
	unsigned long two[2] = { 1, 1 };
	check("two entries", pread(fd, two, 16, (unsigned long)area / 4096 * 8), 16);
	check("two entries: the pages in order", two[0] == touched && two[1] == 0, 1);
	check("position 4", pread(fd, two, 8, 4), EINVAL);
	check("12 bytes", pread(fd, two, 12, 0), EINVAL);
	check("no bytes", pread(fd, two, 0, 0), 0);
	check("past the end of the space", pread(fd, two, 8, (1UL << 48) / 4096 * 8), 0);
	check("past the largest page number", pread(fd, two, 8, 1UL << 60), 0);
	/* A read position advances by the bytes copied. */
	check("seek to the area", c(sys::lseek, fd, (long)((unsigned long)area / 4096 * 8), SEEK_SET),
	      (long)((unsigned long)area / 4096 * 8));
	check("read one entry", read((int)fd, two, 8), 8);
	check("the next read is the next page", read((int)fd, two, 8) == 8 && two[0] == 0, 1);
	close((int)fd);

	/* An ordinary user sees presence but no frame numbers. */
	long child = fork();
	if (child == 0) {
		if (become_user())
			exit_now(10);
		long f = open_("/proc/self/pagemap", O_RDONLY);
		if (f < 0)
			exit_now(11);
		unsigned long e = entry_of(f, (unsigned long)area);
		/* The child's copy is mapped by parent and child. */
		if ((e & PM_PRESENT) == 0)
			exit_now(12);
		if (e & PM_PFRAME)
			exit_now(13);
		exit_now(0);
	}
	int status = 0;
	check("an ordinary user's pagemap", wait4(child, &status) == child && exited(status) ? exit_code(status) : -1, 0);
	c(sys::munmap, area, 2 * 4096);
}

void clear_refs()
{
	/* Each check of a reference touches a page for the first time, so
	 * that the touch faults and marks the entry whatever the TLB holds. */
	long anon = c(sys::mmap, 0, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	long file = open_("/init", O_RDONLY);
	long mapped = c(sys::mmap, 0, 4096, PROT_READ, MAP_PRIVATE, file, 0);
	check("map a page of a file", mapped > 0, 1);
	((volatile char *)anon)[0] = 1;
	(void)((volatile char *)mapped)[0];
	check("a touched area is referenced", referenced_kb((unsigned long)anon), 4);
	check("a touched file page is referenced", referenced_kb((unsigned long)mapped) > 0, 1);
	long f = open_("/proc/self/clear_refs", O_WRONLY);
	check("clear_refs 3 surrounded by spaces", write((int)f, " 3 ", 3), 3);
	check("the file kind clears a file area", referenced_kb((unsigned long)mapped), 0);
	check("and leaves an anonymous one", referenced_kb((unsigned long)anon), 4);
	check("clear_refs 2", write((int)f, "2", 1), 1);
	check("the anonymous kind clears it", referenced_kb((unsigned long)anon), 0);
	((volatile char *)anon)[4096] = 1;
	check("a page touched since", referenced_kb((unsigned long)anon), 4);
	check("clear_refs 1", put("/proc/self/clear_refs", "1\n", 2), 2);
	check("not touched since: not referenced", referenced_kb((unsigned long)anon), 0);
	check("clear_refs 4", write((int)f, "4", 1), 1);
	check("clear_refs 6", write((int)f, "6", 1), EINVAL);
	check("clear_refs 0", write((int)f, "0", 1), EINVAL);
	check("clear_refs x", write((int)f, "x", 1), EINVAL);
	check("a long write is taken as 12 bytes", write((int)f, "1           \n\n\n", 15), 12);
	close((int)f);
	c(sys::munmap, anon, 2 * 4096);
	c(sys::munmap, mapped, 4096);
	close((int)file);

	/* The peak resident size falls to the resident size. */
	long big = c(sys::mmap, 0, 64 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	for (int i = 0; i < 64; i++)
		((volatile char *)big)[i * 4096] = 1;
	c(sys::munmap, big, 64 * 4096);
	slurp("/proc/self/status");
	check("a peak above the resident size", field("VmHWM:") > field("VmRSS:"), 1);
	check("clear_refs 5", put("/proc/self/clear_refs", "5", 1), 1);
	slurp("/proc/self/status");
	check("the peak is the resident size", field("VmHWM:") == field("VmRSS:") && field("VmRSS:") > 0, 1);
}

volatile unsigned long target_word = 0x1111;

/* A function whose first instruction the mem test rewrites. */
extern "C" int seven(void);
asm(".text\n.global seven\n.type seven, %function\n.balign 4096\nseven:\n\tmov w0, #7\n\tret\n"
    ".size seven, . - seven\n");

void mem()
{
	static char data[8192];
	for (int i = 0; i < 8192; i++)
		data[i] = (char)i;
	long fd = open_("/proc/self/mem", O_RDWR);
	check("open mem", fd >= 0, 1);
	static char got[8192];
	check("read own memory across a page", pread(fd, got, sizeof(got), (unsigned long)data), 8192);
	check("the bytes read", same(got, data, sizeof(got)), 1);
	check("write own memory", pwrite(fd, "hello", 5, (unsigned long)data + 100), 5);
	check("the bytes written", same(data + 100, "hello", 5), 1);

	/* Forced past the protection of a read-only private page. */
	long ro = c(sys::mmap, 0, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	check("write to a read-only page", pwrite(fd, "forced", 6, (unsigned long)ro), 6);
	check("the read-only page holds it", same((const char *)ro, "forced", 6), 1);
	check("the page stays read-only", c(sys::mprotect, ro, 4096, PROT_READ), 0);
	c(sys::munmap, ro, 4096);

	/* The program's own text: a private copy of the page takes the new
	 * instruction, and running it runs the new one. */
	int (*volatile fn)(void) = seven;
	const unsigned mov_w0_9 = 0x52800120;
	check("the function before", fn(), 7);
	check("write an instruction into the text", pwrite(fd, &mov_w0_9, 4, (unsigned long)fn), 4);
	check("the function runs the new instruction", fn(), 9);

	/* A shared mapping without write permission is not written through,
	 * even when the file could be. */
	long sf = c(sys::openat, AT_FDCWD, (long)"/shared", O_RDWR | 0100, 0600);
	check("a file to share", sf >= 0 && write((int)sf, data, 4096) == 4096, 1);
	long shared = c(sys::mmap, 0, 4096, PROT_READ, 1 /* MAP_SHARED */, sf, 0);
	check("map it shared, read-only", shared > 0, 1);
	check("a forced write to the shared mapping", pwrite(fd, "no", 2, (unsigned long)shared), EIO);
	check("the file unchanged", pread(sf, got, 2, 0) == 2 && same(got, data, 2), 1);
	c(sys::munmap, shared, 4096);
	close((int)sf);

	check("unmapped address", pread(fd, got, 8, 0x10000000000UL), EIO);
	long two = c(sys::mmap, 0, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	c(sys::munmap, two + 4096, 4096);
	check("a read running into an unmapped page: the bytes before it",
	      pread(fd, got, 16, (unsigned long)two + 4096 - 8), 8);
	c(sys::munmap, two, 4096);
	const unsigned long upper = 0xffff800000000000UL;
	check("seek into the upper half", c(sys::lseek, fd, (long)upper, SEEK_SET), (long)upper);
	check("read there", read((int)fd, got, 8), EIO);
	check("seek whence 2", c(sys::lseek, fd, 0, 2), EINVAL);
	close((int)fd);

	/* Another process's memory, with trace rights (root over its child). */
	int go[2];
	c(sys::pipe2, (long)go, 0);
	long child = fork();
	if (child == 0) {
		char byte;
		read(go[0], &byte, 1);
		exit_now(target_word == 0x2222 ? 0 : 1);
	}
	char path[64] = "/proc/";
	{
		char digits[12];
		int n = 0;
		for (long v = child; v; v /= 10)
			digits[n++] = (char)('0' + v % 10);
		size_t k = ustrlen(path);
		while (n)
			path[k++] = digits[--n];
		const char *tail = "/mem";
		for (int i = 0; tail[i]; i++)
			path[k++] = tail[i];
		path[k] = 0;
	}
	long cfd = open_(path, O_RDWR);
	check("open the child's mem", cfd >= 0, 1);
	unsigned long v = 0;
	check("read the child's word", pread(cfd, &v, 8, (unsigned long)&target_word) == 8 && v == 0x1111, 1);
	v = 0x2222;
	check("write the child's word", pwrite(cfd, &v, 8, (unsigned long)&target_word), 8);
	check("our own word is unchanged", (long)target_word, 0x1111);
	write(go[1], "x", 1);
	int status = 0;
	check("the child saw the write", wait4(child, &status) == child && exited(status) ? exit_code(status) : -1, 0);
	close((int)cfd);
	close(go[0]);
	close(go[1]);

	/* Without trace rights: an ordinary user and init's memory. */
	child = fork();
	if (child == 0) {
		if (become_user())
			exit_now(10);
		if (open_("/proc/1/mem", O_RDONLY) != EACCES)
			exit_now(11);
		long own = open_("/proc/self/mem", O_RDWR);
		if (own < 0)
			exit_now(12);
		unsigned long w = 0;
		if (pread(own, &w, 8, (unsigned long)&target_word) != 8 || w != 0x1111)
			exit_now(13);
		exit_now(0);
	}
	check("mem refused without trace rights, an own mem allowed",
	      wait4(child, &status) == child && exited(status) ? exit_code(status) : -1, 0);
}

/* "%lx-%lx" */
void range_name(char *out, unsigned long start, unsigned long end)
{
	static const char hex[] = "0123456789abcdef";
	int k = 0;
	unsigned long both[2] = { start, end };
	for (unsigned long v : both) {
		char tmp[20];
		int n = 0;
		do {
			tmp[n++] = hex[v & 15];
			v >>= 4;
		} while (v);
		while (n)
			out[k++] = tmp[--n];
		out[k++] = '-';
	}
	out[k - 1] = 0;
}

void join(char *out, const char *a, const char *b)
{
	size_t k = 0;
	for (; *a; a++)
		out[k++] = *a;
	for (; *b; b++)
		out[k++] = *b;
	out[k] = 0;
}

long readlink_(const char *path, char *out, size_t size)
{
	long n = c(sys::readlinkat, AT_FDCWD, (long)path, (long)out, (long)size - 1);
	if (n >= 0)
		out[n] = 0;
	return n;
}

/* The names of a directory listed with a buffer of bufsize bytes, each
 * followed by "/", into out. */
long list_names(const char *dir, char *out, size_t size, size_t bufsize)
{
	long d = open_(dir, O_RDONLY | 0x4000);
	if (d < 0)
		return d;
	static char ents[4096];
	size_t k = 0;
	long got;
	while ((got = c(sys::getdents64, d, (long)ents, (long)bufsize)) > 0) {
		for (long off = 0; off < got;) {
			unsigned short reclen = *(unsigned short *)(ents + off + 16);
			for (const char *name = ents + off + 19; *name && k + 2 < size; name++)
				out[k++] = *name;
			out[k++] = '/';
			off += reclen;
		}
	}
	out[k] = 0;
	close((int)d);
	return got < 0 ? got : (long)k;
}

bool contains(const char *s, const char *needle)
{
	size_t k = ustrlen(needle);
	for (; *s; s++)
		if (same(s, needle, k))
			return true;
	return false;
}

void map_files()
{
	long file = open_("/init", O_RDONLY);
	long mapped = c(sys::mmap, 0, 2 * 4096, PROT_READ, MAP_PRIVATE, file, 0);
	check("map two pages of /init", mapped > 0, 1);
	char name[48], path[96], link[96];
	range_name(name, (unsigned long)mapped, (unsigned long)mapped + 2 * 4096);
	join(path, "/proc/self/map_files/", name);
	check("readlink of the area", readlink_(path, link, sizeof(link)), 5);
	check("it names the file", same(link, "/init", 6), 1);
	unsigned long st[16] = {};
	check("lstat of the link", c(sys::newfstatat, AT_FDCWD, (long)path, (long)st, 0x100), 0);
	check("a link readable by its owner", (long)(unsigned)(st[2] & 0xffffffff), 0120400);
	long f = open_(path, O_RDONLY);
	check("the administrator follows it", f >= 0, 1);
	char head[4] = {};
	check("to the file itself", read((int)f, head, 4) == 4 && same(head, "\177ELF", 4), 1);
	close((int)f);
	char zero[64];
	join(zero, "/proc/self/map_files/0", name);
	check("a leading zero is no name", readlink_(zero, link, sizeof(link)), -2);
	range_name(name, (unsigned long)mapped, (unsigned long)mapped + 4096);
	join(path, "/proc/self/map_files/", name);
	check("half an area is no name", readlink_(path, link, sizeof(link)), -2);
	range_name(name, (unsigned long)mapped, (unsigned long)mapped + 2 * 4096);
	{
		/* Names that are not "<start>-<end>" of the area. */
		char bad[5][64];
		size_t dash = 0;
		while (name[dash] != '-')
			dash++;
		join(bad[0], name, "x");
		join(bad[1], "1", name);
		join(bad[2], name, "");
		bad[2][dash + 1] = 0;
		join(bad[3], name + dash, "");
		join(bad[4], "10000000000000000", name + dash);
		for (auto &b : bad) {
			join(path, "/proc/self/map_files/", b);
			check("a name that is not the area's", readlink_(path, link, sizeof(link)), -2);
		}
		join(bad[0], name, "");
		bad[0][dash + 1] = '0';
		join(bad[0] + dash + 2, name + dash + 1, "");
		join(path, "/proc/self/map_files/", bad[0]);
		check("a leading zero in the end", readlink_(path, link, sizeof(link)), -2);
	}
	range_name(name, (unsigned long)mapped, (unsigned long)mapped + 2 * 4096);
	join(path, "/proc/self/map_files/", name);

	/* The listing: the area among the program's file areas, the same
	 * when read a few entries at a time. */
	static char whole[4096], pieces[4096];
	long n = list_names("/proc/self/map_files", whole, sizeof(whole), sizeof(whole));
	check("list map_files", n > 0, 1);
	check("the listing starts with the dots", same(whole, "./../", 5), 1);
	char entry[64];
	join(entry, "/", name);
	check("the listing holds the area", contains(whole, entry), 1);
	long anon = c(sys::mmap, 0, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	range_name(entry, (unsigned long)anon, (unsigned long)anon + 4096);
	check("no anonymous area", contains(whole, entry), 0);
	c(sys::munmap, anon, 4096);
	check("listed in small pieces", list_names("/proc/self/map_files", pieces, sizeof(pieces), 80), n);
	check("the same listing", same(pieces, whole, (size_t)n), 1);

	/* An ordinary user reads its own links but may not follow them, and
	 * may not look into another process's. */
	long child = fork();
	if (child == 0) {
		if (become_user())
			exit_now(10);
		if (readlink_(path, link, sizeof(link)) != 5)
			exit_now(11);
		if (open_(path, O_RDONLY) != EPERM)
			exit_now(12);
		if (list_names("/proc/1/map_files", pieces, sizeof(pieces), sizeof(pieces)) != EACCES)
			exit_now(13);
		exit_now(0);
	}
	int status = 0;
	check("an ordinary user's map_files", wait4(child, &status) == child && exited(status) ? exit_code(status) : -1, 0);
	c(sys::munmap, mapped, 2 * 4096);
	check("an unmapped area's link is gone", readlink_(path, link, sizeof(link)), -2);
	close((int)file);
}

void pid_file(char *out, long pid, const char *name)
{
	char digits[12];
	int n = 0;
	for (long v = pid; v; v /= 10)
		digits[n++] = (char)('0' + v % 10);
	size_t k = 0;
	for (const char *s = "/proc/"; *s; s++)
		out[k++] = *s;
	while (n)
		out[k++] = digits[--n];
	out[k++] = '/';
	for (; *name; name++)
		out[k++] = *name;
	out[k] = 0;
}

bool reads(const char *path, const char *want)
{
	long n = slurp(path);
	return n == (long)ustrlen(want) && same(buf, want, (size_t)n);
}

/* The id maps of a user namespace an ordinary user made for itself: one
 * extent of its own ids, written once, setgroups denied before the group
 * map, the text and the refusals. */
void id_maps()
{
	constexpr long NR_UNSHARE = 97, CLONE_NEWUSER = 0x10000000, NR_GETUID = 174;
	check("the initial uid_map", reads("/proc/self/uid_map", "         0          0 4294967295\n"), 1);
	check("the initial gid_map", reads("/proc/self/gid_map", "         0          0 4294967295\n"), 1);
	check("the initial setgroups", reads("/proc/self/setgroups", "allow\n"), 1);
	check("the initial namespace's map is not written", put("/proc/self/uid_map", "0 0 1", 5), EPERM);

	int ready[2], done[2];
	c(sys::pipe2, (long)ready, 0);
	c(sys::pipe2, (long)done, 0);
	long child = fork();
	if (child == 0) {
		check.failures = 0;
		check("become an ordinary user", become_user(), 0);
		check("setgroups for writing needs the capability", open_("/proc/self/setgroups", O_WRONLY), EACCES);
		check("unshare the user namespace", c(NR_UNSHARE, CLONE_NEWUSER), 0);
		check("a new namespace's map is empty", reads("/proc/self/uid_map", ""), 1);
		check("another's uid", put("/proc/self/uid_map", "0 0 1", 5), EPERM);
		check("its own uid", put("/proc/self/uid_map", "0 1000 1\n", 9), 9);
		check("a map is written once", put("/proc/self/uid_map", "0 1000 1", 8), EPERM);
		check("the uid map read inside", reads("/proc/self/uid_map", "         0       1000          1\n"), 1);
		check("root inside", c(NR_GETUID), 0);
		check("the group map before setgroups is denied", put("/proc/self/gid_map", "0 1000 1", 8), EPERM);
		check("deny setgroups", put("/proc/self/setgroups", "deny", 4), 4);
		check("setgroups reads deny", reads("/proc/self/setgroups", "deny\n"), 1);
		check("another's gid", put("/proc/self/gid_map", "0 0 1", 5), EPERM);
		check("its own gid", put("/proc/self/gid_map", "0 1000 1", 8), 8);
		check("setgroups denied for good", put("/proc/self/setgroups", "allow", 5), EPERM);
		check("a map of two numbers", put("/proc/self/projid_map", "0 0", 3), EINVAL);
		check("a map of no numbers", put("/proc/self/projid_map", "x", 1), EINVAL);
		check("a count of 0", put("/proc/self/projid_map", "0 0 0", 5), EINVAL);
		check("overlapping lines", put("/proc/self/projid_map", "0 0 10\n5 100 10\n", 16), EINVAL);
		check("project ids need no capability", put("/proc/self/projid_map", "0 0 10\n20 20 5\n", 15), 15);
		check("two lines of project ids",
		      reads("/proc/self/projid_map", "         0          0         10\n        20         20          5\n"), 1);
		write(ready[1], "x", 1);
		char byte;
		read(done[0], &byte, 1);
		exit_now(check.failures);
	}
	char byte;
	check("the child's namespace is ready", read(ready[0], &byte, 1), 1);
	char path[64];
	pid_file(path, child, "uid_map");
	check("its uid map read from outside", reads(path, "         0       1000          1\n"), 1);
	pid_file(path, child, "gid_map");
	check("its gid map read from outside", reads(path, "         0       1000          1\n"), 1);
	pid_file(path, child, "uid_map");
	check("a map of a namespace that is not the writer's or its child's",
	      put(path, "0 1000 1", 8), EPERM);
	write(done[1], "x", 1);
	int status = 0;
	check("the child's checks", wait4(child, &status) == child && exited(status) ? exit_code(status) : -1, 0);
	close(ready[0]);
	close(ready[1]);
	close(done[0]);
	close(done[1]);
}

/* fdinfo of a descriptor holding a lock ends with the lock's line. */
void fdinfo_locks()
{
	constexpr long NR_FLOCK = 32, LOCK_EX = 2;
	long f = open_("/init", O_RDONLY);
	char path[64] = "/proc/self/fdinfo/";
	size_t k = ustrlen(path);
	path[k++] = (char)('0' + f / 10 % 10);
	path[k++] = (char)('0' + f % 10);
	path[k] = 0;
	if (path[k - 2] == '0') {
		path[k - 2] = path[k - 1];
		path[k - 1] = 0;
	}
	slurp(path);
	check("fdinfo without a lock", contains(buf, "lock:"), 0);
	check("flock", c(NR_FLOCK, f, LOCK_EX), 0);
	slurp(path);
	check("fdinfo shows the lock", contains(buf, "\nlock:\t1: FLOCK  ADVISORY  WRITE "), 1);
	close((int)f);
}

void coredump_filter_and_timerslack()
{
	long n = slurp("/proc/self/coredump_filter");
	check("coredump_filter: eight digits and a newline", n == 9 && buf[8] == '\n', 1);
	char old[16];
	for (int i = 0; i < 9; i++)
		old[i] = buf[i];
	check("write 0x1ff", put("/proc/self/coredump_filter", "0x1ff\n", 6), 6);
	check("all nine bits", reads("/proc/self/coredump_filter", "000001ff\n"), 1);
	check("write 0x603", put("/proc/self/coredump_filter", "0x603", 5), 5);
	check("only the nine bits", reads("/proc/self/coredump_filter", "00000003\n"), 1);
	check("write a word", put("/proc/self/coredump_filter", "zz", 2), EINVAL);
	check("restore it", put("/proc/self/coredump_filter", old, 9), 9);

	check("the default slack", reads("/proc/self/timerslack_ns", "50000\n"), 1);
	check("set a slack", put("/proc/self/timerslack_ns", "1000", 4), 4);
	check("read it back", reads("/proc/self/timerslack_ns", "1000\n"), 1);
	check("0 restores the default", put("/proc/self/timerslack_ns", "0", 1), 1);
	check("the default again", reads("/proc/self/timerslack_ns", "50000\n"), 1);
	check("a negative slack", put("/proc/self/timerslack_ns", "-1", 2), EINVAL);
	check("a hexadecimal slack", put("/proc/self/timerslack_ns", "0x10", 4), EINVAL);
	long child = fork();
	if (child == 0) {
		if (become_user())
			exit_now(10);
		if (put("/proc/1/timerslack_ns", "1000", 4) != EPERM)
			exit_now(11);
		if (slurp("/proc/1/timerslack_ns") != EPERM)
			exit_now(12);
		if (put("/proc/self/timerslack_ns", "2000", 4) != 4 || !reads("/proc/self/timerslack_ns", "2000\n"))
			exit_now(13);
		exit_now(0);
	}
	int status = 0;
	check("another's slack needs the nice capability",
	      wait4(child, &status) == child && exited(status) ? exit_code(status) : -1, 0);
	check("init's slack unchanged", reads("/proc/self/timerslack_ns", "50000\n"), 1);
}

} // namespace

extern "C" int main(int, char **, char **)
{
	check("mkdir /proc", c(sys::mkdirat, AT_FDCWD, (long)"/proc", 0555), 0);
	check("mount proc", c(sys::mount, (long)"proc", (long)"/proc", (long)"proc", 0, 0), 0);
	pagemap();
	clear_refs();
	mem();
	map_files();
	id_maps();
	coredump_filter_and_timerslack();
	fdinfo_locks();
	uputs(1, "procfiles: ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures && getpid() == 1)
		power_off();
	return check.failures ? 1 : 0;
}
