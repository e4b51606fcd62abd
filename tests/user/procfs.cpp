/* The proc file system from user space, run as /init: /proc/self and the
 * process files (stat with its 52 fields, status, statm, cmdline, environ,
 * auxv, maps, fd, fdinfo, cwd, root, exe, task), the system files
 * (meminfo against sysinfo, cpuinfo against the online CPUs, /proc/stat,
 * loadavg, /proc/devices read whole and in pieces, /proc/interrupts,
 * /proc/consoles), the mount listings (mounts, mountinfo and mountstats with
 * escaped sources, parent ids, a read-only superblock under a read-write
 * mount, polling for a change (once per change, a sleeping poll woken by
 * another process's mount), a listing read in pieces while mounts come
 * and go, and mounts outside a changed root left out), limits,
 * personality, schedstat, wchan and comm (renamed by the process itself,
 * refused to another, a thread's own name open to it after a change of
 * user), io counting a write, a sleeping child's wchan, syscall and stack,
 * a thread's children, oom_score_adj and oom_adj (their scales, ranges
 * and floor) and oom_score, with the refusals to an ordinary user, smaps
 * (a block per area, an area's resident pages, the halved share of pages
 * a child maps too) and smaps_rollup against it, the ns links (their
 * order, "kind:[inode]", the namespace file they open, its ioctls, the
 * refusal without trace rights), timers (three timers' blocks byte for
 * byte, whole and in pieces) and numa_maps (a line per area, the counts of
 * touched pages), /proc/sys (the
 * system names, a write read back, malformed, out-of-range and over-long values with the old value kept, a write
 * without the administrator capability and one by an ordinary user; the
 * files of the built subsystems with their ranges, counters and rights,
 * the user namespaces' limits, each namespace's own), a
 * second mount with hidepid=2 seen by another user, a process that exits
 * while its files are open, and reads at huge offsets.  Every failure is
 * one "procfs: FAIL" line; the run powers off only when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

constexpr int O_DIRECTORY = 0x4000;
constexpr int SEEK_SET = 0;
constexpr long ENOENT = -2, ESRCH = -3, EBADF = -9, EACCES = -13, EPERM = -1, EINVAL = -22;
constexpr long NR_CAPGET = 90, NR_CAPSET = 91, NR_SETRESUID = 147, NR_SETRESGID = 149, NR_SYSINFO = 179,
	       NR_SCHED_GETAFFINITY = 123, NR_PPOLL = 73;

uchecker check{ "procfs" };
char buf[16384];


bool starts(const char *s, const char *prefix) { return same(s, prefix, ustrlen(prefix)); }

bool contains(const char *s, const char *needle)
{
	size_t k = ustrlen(needle);
	for (; *s; s++)
		if (same(s, needle, k))
			return true;
	return false;
}

long open_(const char *path, int flags) { return c(sys::openat, AT_FDCWD, (long)path, flags, 0); }

using ::put;
using ::slurp;
/* A whole file into buf. */
long slurp(const char *path) { return slurp(path, buf, sizeof(buf)); }
long put(const char *path, const char *text) { return put(path, text, ustrlen(text)); }

/* The decimal number after the first occurrence of key in b, or -1. */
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

long count(const char *s, const char *needle)
{
	long n = 0;
	size_t k = ustrlen(needle);
	for (; *s; s++)
		if (same(s, needle, k))
			n++;
	return n;
}

long readlink_(const char *path, char *out, size_t size)
{
	long n = c(sys::readlinkat, AT_FDCWD, (long)path, (long)out, (long)size - 1);
	if (n >= 0)
		out[n] = 0;
	return n;
}

long mount_(const char *src, const char *dir, const char *type, const char *data = nullptr)
{
	return c(sys::mount, (long)src, (long)dir, (long)type, 0, (long)data);
}

void utoa(long v, char *out)
{
	char tmp[24];
	int n = 0;
	do {
		tmp[n++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	while (n)
		*out++ = tmp[--n];
	*out = 0;
}

/* "/proc/<pid>/<name>" */
void pid_path(char *out, const char *root, long pid, const char *name)
{
	size_t k = 0;
	for (const char *s = root; *s; s++)
		out[k++] = *s;
	out[k++] = '/';
	utoa(pid, out + k);
	k = ustrlen(out);
	if (*name) {
		out[k++] = '/';
		for (const char *s = name; *s; s++)
			out[k++] = *s;
	}
	out[k] = 0;
}

/* ---- the process files ---------------------------------------------------- */

long stat_fields(const char *text)
{
	/* The name sits between the first " (" and the last ") ". */
	const char *close_paren = nullptr;
	for (const char *s = text; *s; s++)
		if (s[0] == ')' && s[1] == ' ')
			close_paren = s;
	if (!close_paren)
		return -1;
	long fields = 2;
	for (const char *s = close_paren + 1; *s && *s != '\n'; s++)
		fields += *s == ' ';
	return fields;
}

void process_files()
{
	char link[256];
	long pid = getpid();
	check("readlink /proc/self", readlink_("/proc/self", link, sizeof(link)), 1);
	check("/proc/self names the reader", same(link, "1", 2), 1);
	check("/proc/1/stat", slurp("/proc/1/stat") > 0, 1);
	check("stat: starts with the pid and name", starts(buf, "1 (init) R 0 "), 1);
	check("stat of pid 1: 52 fields", stat_fields(buf), 52);
	check("stat: one line", buf[ustrlen(buf) - 1] == '\n' && count(buf, "\n") == 1, 1);
	check("/proc/self/status", slurp("/proc/self/status") > 0, 1);
	check("status: Name first", starts(buf, "Name:\tinit\n"), 1);
	check("status: Pid", field("\nPid:\t"), pid);
	check("status: Uid line", contains(buf, "\nUid:\t0\t0\t0\t0\n"), 1);
	check("status: VmRSS line", contains(buf, "\nVmRSS:\t"), 1);
	check("status: signal masks", contains(buf, "\nSigBlk:\t0000000000000000\n"), 1);
	check("status: the last line", contains(buf, "\nnonvoluntary_ctxt_switches:\t"), 1);
	check("/proc/self/statm", slurp("/proc/self/statm") > 0, 1);
	check("statm: seven figures", count(buf, " "), 6);
	check("statm: a size", field("") > 0, 1);

	long n = slurp("/proc/self/cmdline");
	check("cmdline: /init and its 0", n, 6);
	check("cmdline text", same(buf, "/init", 6), 1);
	n = slurp("/proc/self/environ");
	check("environ readable", n >= 0, 1);
	n = slurp("/proc/self/auxv");
	check("auxv: whole pairs", n > 0 && n % 16 == 0, 1);
	check("auxv: ends with the null pair", ((const long *)buf)[n / 8 - 2], 0);

	check("/proc/self/maps", slurp("/proc/self/maps") > 0, 1);
	check("maps: the program's text", contains(buf, " r-xp 00000000 ") && contains(buf, " /init\n"), 1);
	check("maps: the stack", contains(buf, " [stack]\n"), 1);
	{
		/* Lines are padded to column 73 before the name. */
		const char *nl = buf;
		const char *line = buf;
		while (*nl && *nl != '\n')
			nl++;
		check("maps: first line's name column", nl - line > 73 && line[72] == ' ' && line[73] == '/', 1);
	}

	long fd = open_("/proc/self/stat", O_RDONLY);
	check("open a file", fd, 3);
	check("fd/3 link", readlink_("/proc/self/fd/3", link, sizeof(link)) > 0, 1);
	check("fd/3 names the file", same(link, "/proc/1/stat", 13), 1);
	check("fdinfo/3", slurp("/proc/self/fdinfo/3") > 0, 1);
	check("fdinfo text", starts(buf, "pos:\t0\nflags:\t0") && contains(buf, "\nmnt_id:\t") &&
				     contains(buf, "\nino:\t"), 1);
	if (!starts(buf, "pos:\t0\nflags:\t0"))
		uputs(1, buf);
	check("fd/4 absent", readlink_("/proc/self/fd/4", link, sizeof(link)), ENOENT);
	close((int)fd);
	check("fd/3 gone after close", readlink_("/proc/self/fd/3", link, sizeof(link)), ENOENT);
	check("cwd link", readlink_("/proc/self/cwd", link, sizeof(link)), 1);
	check("cwd is /", same(link, "/", 2), 1);
	check("root link", readlink_("/proc/self/root", link, sizeof(link)), 1);
	check("exe link", readlink_("/proc/self/exe", link, sizeof(link)), 5);
	check("exe is /init", same(link, "/init", 6), 1);
	long d = open_("/proc/self/cwd", O_RDONLY | O_DIRECTORY);
	check("open through the cwd link", d >= 0, 1);
	if (d >= 0)
		close((int)d);
	check("thread-self", slurp("/proc/thread-self/stat") > 0 && starts(buf, "1 (init) "), 1);
	check("task/1/stat", slurp("/proc/1/task/1/stat") > 0 && stat_fields(buf) == 52, 1);

	/* The listing of /proc holds self and pid 1. */
	d = open_("/proc", O_RDONLY | O_DIRECTORY);
	long got = c(sys::getdents64, d, (long)buf, sizeof(buf));
	bool self = false, one = false;
	for (long off = 0; got > 0 && off < got;) {
		unsigned short reclen = *(unsigned short *)(buf + off + 16);
		const char *name = buf + off + 19;
		self |= same(name, "self", 5);
		one |= same(name, "1", 2);
		off += reclen;
	}
	close((int)d);
	check("/proc lists self", self, 1);
	check("/proc lists 1", one, 1);
	check("a name that is no pid", open_("/proc/01/stat", O_RDONLY), ENOENT);
	check("a pid nobody has", open_("/proc/4000000/stat", O_RDONLY), ENOENT);

	/* Huge offsets read nothing. */
	fd = open_("/proc/self/stat", O_RDONLY);
	check("seek far into stat", c(sys::lseek, fd, 1L << 40, SEEK_SET), 1L << 40);
	check("read far into stat", read((int)fd, buf, 100), 0);
	check("seek before the start", c(sys::lseek, fd, -1, SEEK_SET), EINVAL);
	close((int)fd);
	fd = open_("/proc/self/cmdline", O_RDONLY);
	check("seek past the file-size limit", c(sys::lseek, fd, 1L << 50, SEEK_SET), EINVAL);
	check("seek far into cmdline", c(sys::lseek, fd, 1L << 30, SEEK_SET), 1L << 30);
	check("read far into cmdline", read((int)fd, buf, 100), 0);
	close((int)fd);
	fd = open_("/proc/self/environ", O_RDONLY);
	check("seek far into environ", c(sys::lseek, fd, 1L << 30, SEEK_SET), 1L << 30);
	check("read far into environ", read((int)fd, buf, 100), 0);
	close((int)fd);
	fd = open_("/proc/meminfo", O_RDONLY);
	c(sys::lseek, fd, 1L << 50, SEEK_SET);
	check("read far into meminfo", read((int)fd, buf, 100), 0);
	close((int)fd);
}

/* A child that exits while the parent holds its files open. */
void exiting_process()
{
	int sync_pipe[2];
	check("pipe", c(sys::pipe2, (long)sync_pipe, 0), 0);
	long child = fork();
	if (child == 0) {
		char byte;
		read(sync_pipe[0], &byte, 1);
		exit_now(0);
	}
	char path[64];
	pid_path(path, "/proc", child, "stat");
	long fstat = open_(path, O_RDONLY);
	pid_path(path, "/proc", child, "status");
	long fstatus = open_(path, O_RDONLY);
	pid_path(path, "/proc", child, "maps");
	long fmaps = open_(path, O_RDONLY);
	pid_path(path, "/proc", child, "");
	long fdir = open_(path, O_RDONLY | O_DIRECTORY);
	check("child's files open", fstat >= 0 && fstatus >= 0 && fmaps >= 0 && fdir >= 0, 1);
	check("child's stat while it lives", read((int)fstat, buf, 100) > 0, 1);
	c(sys::lseek, fstat, 0, SEEK_SET);
	write(sync_pipe[1], "x", 1);
	int status = 0;
	check("reap the child", wait4(child, &status), child);
	check("stat after exit", read((int)fstat, buf, sizeof(buf)), ESRCH);
	check("status after exit", read((int)fstatus, buf, sizeof(buf)), ESRCH);
	long r = read((int)fmaps, buf, sizeof(buf));
	check("maps after exit", r == ESRCH || r == 0, 1);
	check("listing after exit", c(sys::getdents64, fdir, (long)buf, sizeof(buf)), ENOENT);
	pid_path(path, "/proc", child, "stat");
	check("open after exit", open_(path, O_RDONLY), ENOENT);
	close((int)fstat);
	close((int)fstatus);
	close((int)fmaps);
	close((int)fdir);
	close(sync_pipe[0]);
	close(sync_pipe[1]);
}

/* ---- system files ------------------------------------------------------------ */

struct sysinfo_record {
	long uptime;
	unsigned long loads[3];
	unsigned long totalram, freeram, sharedram, bufferram, totalswap, freeswap;
	unsigned short procs, pad;
	unsigned long totalhigh, freehigh;
	unsigned int mem_unit;
	char reserved[256];
};

/* The line of text holding needle, copied into out; false if none. */
bool line_with(const char *text, const char *needle, char *out, size_t size)
{
	size_t k = ustrlen(needle);
	for (const char *s = text; *s; s++) {
		if (!same(s, needle, k))
			continue;
		const char *b = s;
		while (b > text && b[-1] != '\n')
			b--;
		size_t n = 0;
		while (b[n] && b[n] != '\n' && n + 1 < size) {
			out[n] = b[n];
			n++;
		}
		out[n] = 0;
		return true;
	}
	return false;
}

/* /proc/devices: each line "%3d %s" in ascending majors under its
 * heading, the block heading after a blank line; read in small pieces it
 * is the same text. */
void devices_file()
{
	static char whole[4096], pieces[4096];
	long n = slurp("/proc/devices", whole, sizeof(whole));
	check("/proc/devices", n > 0, 1);
	check("devices: the character heading, then mem", starts(whole, "Character devices:\n  1 mem\n"), 1);
	check("devices: the terminal majors", contains(whole, "\n  5 /dev/tty\n  5 /dev/console\n  5 /dev/ptmx\n"), 1);
	check("devices: the serial port", contains(whole, "\n204 ttyAMA\n"), 1);
	check("devices: the misc major", contains(whole, "\n 10 misc\n"), 1);
	check("devices: no block majors, the heading last", n > 17 && same(whole + n - 17, "\n\nBlock devices:\n", 18), 1);
	long last = 0, lines = 0;
	bool ordered = true, shaped = true;
	const char *s = whole + ustrlen("Character devices:\n");
	while (*s && *s != '\n') {
		/* "%3d %s\n": the major right-aligned in three columns. */
		long major = 0;
		for (int i = 0; i < 3; i++) {
			if (s[i] >= '0' && s[i] <= '9')
				major = major * 10 + (s[i] - '0');
			else if (s[i] != ' ' || major)
				shaped = false;
		}
		if (s[3] != ' ' || s[4] == ' ' || s[4] == '\n')
			shaped = false;
		ordered &= major >= last;
		last = major;
		lines++;
		while (*s && *s != '\n')
			s++;
		if (*s)
			s++;
	}
	check("devices: lines of major and name", shaped && lines >= 5, 1);
	check("devices: majors ascending", ordered, 1);
	long f = open_("/proc/devices", O_RDONLY), m = 0, r;
	while (m < (long)sizeof(pieces) - 1 && (r = read((int)f, pieces + m, 7)) > 0)
		m += r;
	pieces[m] = 0;
	close((int)f);
	check("devices: read in pieces", m == n && same(pieces, whole, (size_t)n), 1);
}

/* /proc/interrupts: the header of online CPUs, the timer's line, and the
 * seven IPI lines at the end (the IPIs are not listed as interrupts). */
void interrupts_file(long cpus)
{
	static char text[8192];
	char line[256], want[256];
	check("/proc/interrupts", slurp("/proc/interrupts", text, sizeof(text)) > 0, 1);
	/* Eleven spaces (a number column of three, then eight), "CPU%-8d" each. */
	size_t k = 0;
	for (; k < 11; k++)
		want[k] = ' ';
	for (long cpu = 0; cpu < cpus && cpu < 10; cpu++) {
		const char *head = "CPU";
		for (int i = 0; i < 3; i++)
			want[k++] = head[i];
		want[k++] = (char)('0' + cpu);
		for (int i = 0; i < 7; i++)
			want[k++] = ' ';
	}
	want[k++] = '\n';
	want[k] = 0;
	check("interrupts: the header of online CPUs", starts(text, want), 1);

	/* "%3d: ", "%10u " per CPU, the controller, the hardware number, the
	 * trigger and the action. */
	check("interrupts: the timer's line", line_with(text, "  arch_timer", line, sizeof(line)), 1);
	size_t len = ustrlen(line);
	const char *tail = "    GIC-0  27 Level     arch_timer";
	check("interrupts: the timer's columns", len == 5 + 11 * (size_t)cpus + ustrlen(tail) && line[3] == ':' &&
							 same(line + 5 + 11 * cpus, tail, ustrlen(tail) + 1), 1);
	long ticks = 0;
	for (long cpu = 0; cpu < cpus; cpu++)
		ticks += field("", line + 5 + 11 * cpu);
	check("interrupts: the timer ticked", ticks > 0, 1);

	/* The IPIs last, by the architecture, and not as interrupts of their own. */
	check("interrupts: seven IPI lines", count(text, "\nIPI"), 7);
	check("interrupts: no IPI among the interrupts", contains(text, "  IPI\n"), 0);
	check("interrupts: the first IPI", line_with(text, "IPI0:", line, sizeof(line)) &&
						   ustrlen(line) == 5 + 11 * (size_t)cpus + 6 + ustrlen("Rescheduling interrupts") &&
						   contains(line, "       Rescheduling interrupts"), 1);
	check("interrupts: the last IPI ends the file",
	      line_with(text, "IPI6:", line, sizeof(line)) && contains(line, "      CPU wake-up interrupts") &&
		      contains(text, "CPU wake-up interrupts\n") &&
		      text[ustrlen(text) - 1] == '\n' && count(text, "CPU wake-up interrupts\n") == 1 &&
		      same(text + ustrlen(text) - 23, "CPU wake-up interrupts\n", 24), 1);
}

void system_files()
{
	struct sysinfo_record si = {};
	check("sysinfo", c(NR_SYSINFO, (long)&si), 0);
	check("/proc/meminfo", slurp("/proc/meminfo") > 0, 1);
	long total_kb = field("MemTotal:");
	check("MemTotal is the allocator's total", total_kb, (long)(si.totalram * si.mem_unit / 1024));
	long free_kb = field("MemFree:");
	long si_free_kb = (long)(si.freeram * si.mem_unit / 1024);
	long diff = free_kb - si_free_kb;
	check("MemFree near the allocator's free count", diff > -4096 && diff < 4096, 1);
	check("meminfo lines of 28 bytes", buf[27] == '\n' && buf[55] == '\n', 1);

	unsigned long mask[16] = {};
	long bytes = c(NR_SCHED_GETAFFINITY, 0, sizeof(mask), (long)mask);
	long online = 0;
	if (bytes > 0) {
		for (long i = 0; i < bytes / 8; i++)
			online += __builtin_popcountl(mask[i]);
	}
	check("/proc/cpuinfo", slurp("/proc/cpuinfo") > 0, 1);
	long processors = count(buf, "processor\t: ");
	check("cpuinfo: one record per CPU", processors >= 1, 1);
	if (bytes > 0)
		check("cpuinfo: every online CPU", processors, online);
	check("cpuinfo: features name cpuid", contains(buf, "Features\t:") && contains(buf, " cpuid"), 1);
	check("cpuinfo: architecture 8", count(buf, "CPU architecture: 8\n"), processors);
	check("/proc/stat", slurp("/proc/stat") > 0, 1);
	check("stat: the sum line", starts(buf, "cpu  "), 1);
	check("stat: a line per CPU", count(buf, "\ncpu"), processors);
	check("stat: the counters", contains(buf, "\nintr ") && contains(buf, "\nctxt ") &&
					contains(buf, "\nbtime ") && contains(buf, "\nprocesses ") &&
					contains(buf, "\nprocs_running ") && contains(buf, "\nsoftirq "), 1);
	check("/proc/loadavg", slurp("/proc/loadavg") > 0, 1);
	check("loadavg: five fields", count(buf, " ") == 4 && contains(buf, "/"), 1);
	check("/proc/uptime", slurp("/proc/uptime") > 0 && count(buf, ".") == 2, 1);
	devices_file();
	/* No driver of this system publishes a misc device at start-up: the
	 * listing is there and empty. */
	check("/proc/misc", slurp("/proc/misc"), 0);
	interrupts_file(processors);
	/* The serial console alone, once the boot console has gone: name and
	 * index in 20 columns, write only, enabled, preferred and usable on
	 * CPUs not yet online, and its terminal's number. */
	check("/proc/consoles", slurp("/proc/consoles") > 0, 1);
	check("consoles: the serial console", same(buf, "ttyAMA0              -W- (EC   a)  204:64\n", 43), 1);
}

/* ---- /proc/sys ------------------------------------------------------------------ */

struct cap_header {
	unsigned int version;
	int pid;
};
struct cap_data {
	unsigned int effective, permitted, inheritable;
};

void sysctls()
{
	check("ostype", slurp("/proc/sys/kernel/ostype"), 6);
	check("ostype text", same(buf, "Vemar\n", 7), 1);
	check("hostname", slurp("/proc/sys/kernel/hostname"), 7);
	check("hostname text", same(buf, "(none)\n", 8), 1);
	check("write hostname", put("/proc/sys/kernel/hostname", "corvane\n"), 8);
	check("hostname read back", slurp("/proc/sys/kernel/hostname") == 8 && same(buf, "corvane\n", 9), 1);
	static char long_name[200];
	for (int i = 0; i < 199; i++)
		long_name[i] = 'h';
	check("over-long hostname consumed", put("/proc/sys/kernel/hostname", long_name, 199), 199);
	check("over-long hostname cut to 64", slurp("/proc/sys/kernel/hostname"), 65);
	check("hostname restored", put("/proc/sys/kernel/hostname", "(none)"), 6);
	check("ostype is read-only", open_("/proc/sys/kernel/ostype", O_WRONLY), EACCES);

	const char *pid_max = "/proc/sys/kernel/pid_max";
	check("pid_max", slurp(pid_max) > 0, 1);
	long old = field("");
	check("pid_max a number", old > 0, 1);
	check("write pid_max", put(pid_max, "4096\n"), 5);
	check("pid_max read back", slurp(pid_max) > 0 && field("") == 4096, 1);
	struct {
		const char *text;
		long want;
	} const bad[] = {
		{ "abc", EINVAL },
		{ "12x", EINVAL },
		{ "-", EINVAL },
		{ "99999999999", EINVAL },
		{ "4194305", EINVAL },
		{ "1", EINVAL },
		{ "000000000000000000004096", EINVAL },
	};
	for (const auto &b : bad) {
		check(b.text, put(pid_max, b.text), b.want);
		check("pid_max kept", slurp(pid_max) > 0 && field("") == 4096, 1);
	}
	char text[24];
	utoa(old, text);
	check("pid_max restored", put(pid_max, text), (long)ustrlen(text));

	const char *dmesg = "/proc/sys/kernel/dmesg_restrict";
	check("dmesg_restrict", slurp(dmesg) > 0, 1);
	long dmesg_old = field("");
	check("dmesg_restrict out of range", put(dmesg, "2"), EINVAL);
	long child = fork();
	if (child == 0) {
		/* Root without the administrator capability. */
		struct cap_header h = { 0x20080522, 0 };
		struct cap_data dat[2] = {};
		c(NR_CAPGET, (long)&h, (long)dat);
		dat[0].effective &= ~(1U << 21);
		long r = c(NR_CAPSET, (long)&h, (long)dat);
		long w = put(dmesg, "0");
		exit_now(r == 0 && w == EPERM ? 0 : 1);
	}
	int status = 0;
	wait4(child, &status);
	check("sysctl write without the capability: EPERM", exited(status) ? exit_code(status) : 99, 0);
	check("dmesg_restrict kept", slurp(dmesg) > 0 && field("") == dmesg_old, 1);

	child = fork();
	if (child == 0) {
		long r = c(NR_SETRESGID, 1000, 1000, 1000) | c(NR_SETRESUID, 1000, 1000, 1000);
		long w = open_("/proc/sys/kernel/hostname", O_WRONLY);
		long rd = slurp("/proc/sys/kernel/hostname");
		exit_now(r == 0 && w == EACCES && rd == 7 ? 0 : 1);
	}
	wait4(child, &status);
	check("sysctl open for writing by an ordinary user: EACCES", exited(status) ? exit_code(status) : 99, 0);
}

/* ---- mount listings ------------------------------------------------------------ */

struct poll_fd {
	int fd;
	short events, revents;
};

/* The events of fd after waiting at most seconds (0: a plain look). */
long poll_now(long fd, long seconds = 0)
{
	struct poll_fd p = { (int)fd, 0x43 /* readable and priority */, 0 };
	long ts[2] = { seconds, 0 };
	long r = c(NR_PPOLL, (long)&p, 1, (long)ts, 0, 0);
	return r < 0 ? r : p.revents;
}

/* What a poll that only waits for a change of the namespace gets:
 * the number of ready descriptors, then the events. */
long poll_change(long fd, long seconds, long *revents)
{
	struct poll_fd p = { (int)fd, 0x0a /* priority and error */, 0 };
	long ts[2] = { seconds, 0 };
	long r = c(NR_PPOLL, (long)&p, 1, (long)ts, 0, 0);
	*revents = p.revents;
	return r;
}

/* The first two numbers of a mountinfo line. */
void ids_of(const char *line, long *id, long *parent)
{
	*id = field("", line);
	const char *s = line;
	while (*s && *s != ' ')
		s++;
	*parent = field("", s);
}

void mount_listings()
{
	constexpr long MS_RDONLY = 1, MS_NOSUID = 2, MS_NODEV = 4, MS_REMOUNT = 32, MS_BIND = 4096;
	char line[256], root_line[256];
	check("/proc/mounts", slurp("/proc/mounts") > 0, 1);
	check("mounts: the root first", starts(buf, "rootfs / rootfs rw"), 1);
	check("mounts: proc", contains(buf, "\nproc /proc proc rw,relatime 0 0\n"), 1);
	check("/proc/self/mounts is the same file", slurp("/proc/self/mounts") > 0 && starts(buf, "rootfs / "), 1);

	check("mkdir /m1", c(sys::mkdirat, AT_FDCWD, (long)"/m1", 0755), 0);
	check("mkdir /m2", c(sys::mkdirat, AT_FDCWD, (long)"/m2", 0755), 0);
	check("mkdir /m3", c(sys::mkdirat, AT_FDCWD, (long)"/m3", 0755), 0);
	check("mount a source with a space",
	      c(sys::mount, (long)"src one", (long)"/m1", (long)"ramfs", MS_NOSUID | MS_NODEV, 0), 0);
	slurp("/proc/mounts");
	check("mounts: escaped source and options", contains(buf, "\nsrc\\040one /m1 ramfs rw,nosuid,nodev,relatime 0 0\n"), 1);
	if (!contains(buf, "\nsrc\\040one /m1 "))
		uputs(1, buf);

	check("/proc/self/mountinfo", slurp("/proc/self/mountinfo") > 0, 1);
	long root_id = -1, root_parent = -2, id = -1, parent = -2;
	check("mountinfo: the root's line", line_with(buf, " / / rw", root_line, sizeof(root_line)), 1);
	ids_of(root_line, &root_id, &root_parent);
	check("mountinfo: the root is its own parent", root_parent, root_id);
	check("mountinfo: the root's type", contains(root_line, " - rootfs rootfs rw"), 1);
	check("mountinfo: /m1's line", line_with(buf, " / /m1 ", line, sizeof(line)), 1);
	ids_of(line, &id, &parent);
	check("mountinfo: /m1 hangs on the root", parent, root_id);
	check("mountinfo: /m1's own id", id != root_id && id > 0, 1);
	{
		/* "<id> <parent> <major>:<minor> " before the root in the file system. */
		const char *s = line;
		int spaces = 0;
		while (*s && spaces < 2)
			spaces += *s++ == ' ';
		check("mountinfo: /m1's device is major 0", same(s, "0:", 2), 1);
		s += 2;
		long minor = 0;
		while (*s >= '0' && *s <= '9')
			minor = minor * 10 + (*s++ - '0');
		check("mountinfo: /m1's minor then its root", minor > 0 && same(s, " / /m1 ", 7), 1);
	}
	check("mountinfo: /m1's options", contains(line, " / /m1 rw,nosuid,nodev,relatime - ramfs src\\040one rw"), 1);
	check("mountinfo: proc's line", contains(buf, " / /proc rw,relatime - proc proc rw"), 1);
	check("thread directory's mountinfo", slurp("/proc/self/task/1/mountinfo") > 0 && contains(buf, " / /m1 "), 1);

	/* A read-only superblock under a mount whose own flag is cleared. */
	check("mount read-only", c(sys::mount, (long)"rosrc", (long)"/m2", (long)"ramfs", MS_RDONLY, 0), 0);
	check("bind remount read-write", c(sys::mount, 0, (long)"/m2", 0, MS_REMOUNT | MS_BIND, 0), 0);
	slurp("/proc/mounts");
	check("mounts: read-only by its superblock", contains(buf, "\nrosrc /m2 ramfs ro,relatime 0 0\n"), 1);
	slurp("/proc/self/mountinfo");
	check("mountinfo: rw mount, ro superblock", line_with(buf, " / /m2 ", line, sizeof(line)) &&
							contains(line, " / /m2 rw,relatime - ramfs rosrc ro"), 1);

	check("/proc/self/mountstats", slurp("/proc/self/mountstats") > 0, 1);
	check("mountstats: a device", contains(buf, "device src\\040one mounted on /m1 with fstype ramfs\n"), 1);
	check("mountstats: proc", contains(buf, "device proc mounted on /proc with fstype proc\n"), 1);
	check("no mountstats in a thread directory", open_("/proc/self/task/1/mountstats", O_RDONLY), ENOENT);

	/* Polling reports a change of the namespace once. */
	long pf = open_("/proc/self/mountinfo", O_RDONLY);
	check("poll: no change yet", poll_now(pf), 0x41);
	check("mount /m3", c(sys::mount, (long)"three", (long)"/m3", (long)"ramfs", 0, 0), 0);
	check("poll: the change", poll_now(pf), 0x4b);
	check("poll: reported once", poll_now(pf), 0x41);
	check("umount /m3", c(sys::umount, (long)"/m3", 0), 0);
	check("poll: an umount is a change", poll_now(pf), 0x4b);
	check("poll: umount reported once", poll_now(pf), 0x41);

	/* A poll waiting only for a change sleeps until another process mounts. */
	long revents = -1;
	check("poll: nothing to wait for yet", poll_change(pf, 0, &revents), 0);
	/* The mounter stays until the pipe closes, so its exit cannot be what
	 * wakes the poll. */
	int hold[2] = { -1, -1 };
	check("pipe", c(sys::pipe2, (long)hold, 0), 0);
	long mounter = fork();
	if (mounter == 0) {
		close(hold[1]);
		long pause[2] = { 0, 100000000 };
		c(sys::nanosleep, (long)pause, 0);
		long r = c(sys::mount, (long)"three", (long)"/m3", (long)"ramfs", 0, 0);
		char byte;
		read(hold[0], &byte, 1);
		exit_now(r == 0 ? 0 : 1);
	}
	close(hold[0]);
	long t0[2] = { 0, 0 }, t1[2] = { 0, 0 };
	c(sys::clock_gettime, 1 /* monotonic */, (long)t0);
	check("poll: woken by the other process's mount", poll_change(pf, 10, &revents), 1);
	c(sys::clock_gettime, 1, (long)t1);
	/* A poll that only ran out its time would see the change as well. */
	check("poll: woken well before its time-out", t1[0] - t0[0] < 5, 1);
	check("poll: woken with priority and error", revents, 0x0a);
	int mstatus = 0;
	check("poll: woken while the mounter lives", wait4(mounter, &mstatus, 1 /* no hang */), 0);
	close(hold[1]);
	wait4(mounter, &mstatus);
	check("the other process mounted /m3", exited(mstatus) ? exit_code(mstatus) : 99, 0);
	check("poll: /m3 is back", slurp("/proc/self/mounts") > 0 && contains(buf, "\nthree /m3 ramfs rw,relatime 0 0\n"), 1);
	close((int)pf);
	check("mountstats cannot report changes",
	      (pf = open_("/proc/self/mountstats", O_RDONLY)) >= 0 && (poll_now(pf) & 0x0a) == 0, 1);
	close((int)pf);

	/* A listing read in small pieces while mounts come and go shows each
	 * mount that stayed exactly once. */
	static char whole[8192];
	long lf = open_("/proc/mounts", O_RDONLY);
	long n = read((int)lf, whole, 20);
	check("first piece", n, 20);
	check("umount /m2 between reads", c(sys::umount, (long)"/m2", 0), 0);
	check("mount /m2 again between reads", c(sys::mount, (long)"again", (long)"/m2", (long)"ramfs", 0, 0), 0);
	long r;
	while (n < (long)sizeof(whole) - 1 && (r = read((int)lf, whole + n, 20)) > 0)
		n += r;
	whole[n] = 0;
	close((int)lf);
	check("pieces: the root once", count(whole, "rootfs / rootfs"), 1);
	check("pieces: proc once", count(whole, " /proc proc "), 1);
	check("pieces: /m1 once", count(whole, " /m1 ramfs "), 1);
	check("pieces: /m3 once", count(whole, " /m3 ramfs "), 1);
	check("pieces: the old /m2 gone", count(whole, "rosrc"), 0);
	check("pieces: the new /m2 at the end", count(whole, "\nagain /m2 ramfs rw,relatime 0 0\n"), 1);

	/* Mounts outside the reader's root are left out. */
	check("mkdir /m1/p", c(sys::mkdirat, AT_FDCWD, (long)"/m1/p", 0755), 0);
	check("proc inside /m1", mount_("proc", "/m1/p", "proc"), 0);
	long child = fork();
	if (child == 0) {
		int bad = 0;
		if (c(sys::chdir, (long)"/m1") || c(sys::chroot, (long)"."))
			bad |= 1;
		if (slurp("/p/self/mounts") <= 0)
			bad |= 2;
		if (contains(buf, "rootfs") || contains(buf, " /m1 ") || contains(buf, "three"))
			bad |= 4;
		if (!starts(buf, "src\\040one / ramfs rw,") || !contains(buf, "\nproc /p proc "))
			bad |= 8;
		exit_now(bad);
	}
	int status = 0;
	wait4(child, &status);
	check("listing under a changed root", exited(status) ? exit_code(status) : 99, 0);
	check("umount /m1/p", c(sys::umount, (long)"/m1/p", 0), 0);
	check("umount /m1", c(sys::umount, (long)"/m1", 0), 0);
	check("umount /m2", c(sys::umount, (long)"/m2", 0), 0);
	check("umount /m3", c(sys::umount, (long)"/m3", 0), 0);
	slurp("/proc/mounts");
	check("mounts after the umounts", contains(buf, "ramfs"), 0);
}

/* ---- process information files --------------------------------------------------- */

void information_files()
{
	check("/proc/self/limits", slurp("/proc/self/limits") > 0, 1);
	check("limits: the header",
	      starts(buf, "Limit                     Soft Limit           Hard Limit           Units     \n"), 1);
	check("limits: sixteen rows", count(buf, "\n"), 17);
	{
		/* Name, soft and hard columns of 25, 20 and 20 characters with a
		 * space after each, then the unit in 10 when the row has one. */
		char row[128];
		check("limits: a row with a unit", line_with(buf, "Max open files ", row, sizeof(row)) &&
							  ustrlen(row) == 78 && same(row + 68, "files     ", 10), 1);
		check("limits: a row without a unit",
		      line_with(buf, "Max nice priority ", row, sizeof(row)) && ustrlen(row) == 68, 1);
		check("limits: unlimited left-aligned",
		      line_with(buf, "Max address space ", row, sizeof(row)) && same(row + 26, "unlimited ", 10), 1);
	}
	check("personality", slurp("/proc/self/personality"), 9);
	check("personality text", same(buf, "00000000\n", 10), 1);
	check("schedstat", slurp("/proc/self/schedstat") > 0 && count(buf, " ") == 2 && field("") > 0, 1);
	{
		/* Run time, wait time, then the number of times it ran, and a newline. */
		const char *s = buf;
		for (int spaces = 0; *s && spaces < 2; s++)
			spaces += *s == ' ';
		check("schedstat: ran at least once", field("", s) > 0, 1);
		check("schedstat: one line", count(buf, "\n") == 1 && buf[ustrlen(buf) - 1] == '\n', 1);
	}
	check("wchan of the running reader", slurp("/proc/self/wchan"), 1);
	check("wchan text", buf[0], '0');
	check("task/1/limits", slurp("/proc/self/task/1/limits") > 0 && starts(buf, "Limit "), 1);

	check("comm", slurp("/proc/self/comm"), 5);
	check("comm text", same(buf, "init\n", 6), 1);
	check("rename through comm", put("/proc/self/comm", "a-longer-name-than-fits"), 23);
	check("comm cut to 15", slurp("/proc/self/comm"), 16);
	check("comm renamed", same(buf, "a-longer-name-t\n", 17), 1);
	check("stat shows the new name", slurp("/proc/self/stat") > 0 && starts(buf, "1 (a-longer-name-t) "), 1);
	long child = fork();
	if (child == 0) {
		/* Another process may not rename this one. */
		exit_now(put("/proc/1/comm", "other") == EINVAL ? 0 : 1);
	}
	int status = 0;
	wait4(child, &status);
	check("comm of another process: EINVAL", exited(status) ? exit_code(status) : 99, 0);
	child = fork();
	if (child == 0) {
		/* After a change of user the process files belong to root: the
		 * process's comm is closed to it, its thread's stays open. */
		int bad = 0;
		if (c(NR_SETRESGID, 1000, 1000, 1000) | c(NR_SETRESUID, 1000, 1000, 1000))
			bad |= 1;
		if (put("/proc/self/comm", "denied") != EACCES)
			bad |= 2;
		if (put("/proc/thread-self/comm", "own-thread") != 10)
			bad |= 4;
		if (slurp("/proc/self/comm") != 11 || !same(buf, "own-thread\n", 12))
			bad |= 8;
		exit_now(bad);
	}
	wait4(child, &status);
	check("comm of the own thread after a change of user", exited(status) ? exit_code(status) : 99, 0);
	check("rename through the thread's comm", put("/proc/self/task/1/comm", "thread-name"), 11);
	check("thread's comm read back", slurp("/proc/self/comm") == 12 && same(buf, "thread-name\n", 13), 1);
	check("comm restored", put("/proc/self/comm", "init"), 4);
	check("comm read back", slurp("/proc/self/comm") == 5 && same(buf, "init\n", 6), 1);
}

/* ---- io, syscall, stack, wchan, children, the out-of-memory files ------------ */

/* Waits until pid's stat shows it asleep; false after a bounded wait. */
bool wait_sleeping(long pid)
{
	char path[64], text[512];
	pid_path(path, "/proc", pid, "stat");
	for (int i = 0; i < 2000; i++) {
		if (slurp(path, text, sizeof(text)) > 0) {
			const char *s = text;
			while (*s && !(s[0] == ')' && s[1] == ' '))
				s++;
			if (*s && s[2] == 'S')
				return true;
		}
		c(sys::sched_yield);
	}
	return false;
}

/* The value of an io line ("wchar: 123"), or -1. */
long io_field(const char *key, const char *text = buf) { return field(key, text); }

void root_without(int cap)
{
	struct cap_header h = { 0x20080522, 0 };
	struct cap_data dat[2] = {};
	c(NR_CAPGET, (long)&h, (long)dat);
	dat[0].effective &= ~(1U << cap);
	c(NR_CAPSET, (long)&h, (long)dat);
}

void io_and_task_files()
{
	/* io: the seven counters in order; a write is counted in wchar and syscw. */
	check("/proc/self/io", slurp("/proc/self/io") > 0 && count(buf, "\n") == 7, 1);
	check("io layout", starts(buf, "rchar: ") && contains(buf, "\nwchar: ") && contains(buf, "\nsyscr: ") &&
				  contains(buf, "\nsyscw: ") && contains(buf, "\nread_bytes: ") &&
				  contains(buf, "\nwrite_bytes: ") && contains(buf, "\ncancelled_write_bytes: "),
	      1);
	long wchar = io_field("wchar:"), syscw = io_field("syscw:"), rchar = io_field("rchar:");
	int p[2];
	c(sys::pipe2, (long)p, 0);
	static char block[3000];
	check("write 3000 bytes", write(p[1], block, sizeof(block)), 3000);
	slurp("/proc/self/io");
	check("io counts the write's bytes", io_field("wchar:") >= wchar + 3000, 1);
	check("io counts the write call", io_field("syscw:") >= syscw + 1, 1);
	check("io counts the reads of io itself", io_field("rchar:") > rchar, 1);
	check("task/1/io", slurp("/proc/self/task/1/io") > 0 && starts(buf, "rchar: "), 1);

	/* A child asleep in a pipe read: its wait channel, call and stack. */
	long child = fork();
	if (child == 0) {
		char byte;
		read(p[0], block, sizeof(block));
		read(p[0], &byte, 1);
		exit_now(0);
	}
	check("the child sleeps", wait_sleeping(child), 1);
	char path[64];
	pid_path(path, "/proc", child, "wchan");
	long n = slurp(path);
	check("wchan of a sleeping child names a function", n > 1 && buf[0] != '0', 1);
	check("wchan is outside the scheduler", !starts(buf, "schedule") && !starts(buf, "__schedule"), 1);
	check("wchan has no newline", n > 0 && buf[n - 1] != '\n', 1);
	if (n > 1 && (!contains(buf, "pipe") || starts(buf, "schedule"))) {
		uputs(1, "procfs: wchan of the child: ");
		uputs(1, buf);
		uputs(1, "\n");
	}
	pid_path(path, "/proc", child, "syscall");
	check("syscall of a child in read", slurp(path) > 0 && starts(buf, "63 ") && count(buf, " ") == 8 &&
						 count(buf, "0x") == 8,
	      1);
	check("syscall names the pipe", contains(buf, " 0x") && field("63 0x") == (long)p[0], 1);
	check("syscall of the reader itself", slurp("/proc/self/syscall") == 8 && same(buf, "running\n", 9), 1);
	pid_path(path, "/proc", child, "stack");
	check("stack of the sleeping child", slurp(path) > 0 && starts(buf, "[<0>] ") && count(buf, "\n") >= 2, 1);
	check("stack leaves the scheduler out", !contains(buf, "] schedule+") && !contains(buf, "] __schedule"), 1);
	check("children of pid 1's thread", slurp("/proc/1/task/1/children") > 0, 1);
	{
		char mine[24];
		utoa(child, mine);
		size_t k = ustrlen(mine);
		mine[k] = ' ';
		mine[k + 1] = 0;
		check("children lists the child, a space after it", contains(buf, mine) && buf[ustrlen(buf) - 1] == ' ',
		      1);
	}
	pid_path(path, "/proc", child, "task");
	{
		char kids[80];
		pid_path(kids, path, child, "children");
		check("children of a childless thread: empty", slurp(kids), 0);
	}
	/* An ordinary user may not read kernel stacks, even its own. */
	long other = fork();
	if (other == 0) {
		int bad = 0;
		if (c(NR_SETRESGID, 1000, 1000, 1000) | c(NR_SETRESUID, 1000, 1000, 1000))
			bad |= 1;
		if (slurp("/proc/self/stack") != EACCES)
			bad |= 2;
		char cpath[64];
		pid_path(cpath, "/proc", 1, "io");
		if (slurp(cpath) != EACCES)
			bad |= 4;
		pid_path(cpath, "/proc", 1, "oom_score_adj");
		if (put(cpath, "5") != EACCES)
			bad |= 8;
		exit_now(bad);
	}
	int status = 0;
	wait4(other, &status);
	check("stack, io and oom_score_adj refused to an ordinary user", exited(status) ? exit_code(status) : 99, 0);
	write(p[1], block, sizeof(block));
	write(p[1], "x", 1);
	wait4(child, &status);
	close(p[0]);
	close(p[1]);
	check("a process's io after its child wrote: rchar still counted", slurp("/proc/self/io") > 0, 1);

	/* oom_score_adj and oom_adj, their scales and ranges. */
	const char *adj = "/proc/self/oom_score_adj", *old_adj = "/proc/self/oom_adj";
	check("oom_score_adj", slurp(adj) == 2 && same(buf, "0\n", 3), 1);
	check("oom_adj", slurp(old_adj) == 2 && same(buf, "0\n", 3), 1);
	check("oom_score of init", slurp("/proc/self/oom_score") == 2 && same(buf, "0\n", 3), 1);
	check("oom_score_adj 1001", put(adj, "1001"), EINVAL);
	check("oom_score_adj -1001", put(adj, "-1001"), EINVAL);
	check("oom_score_adj not a number", put(adj, "ten"), EINVAL);
	check("oom_adj 16", put(old_adj, "16"), EINVAL);
	check("oom_adj -18", put(old_adj, "-18"), EINVAL);
	check("oom_score_adj kept", slurp(adj) == 2 && same(buf, "0\n", 3), 1);
	check("oom_score_adj 500", put(adj, " 500\n"), 5);
	check("oom_score_adj reads 500", slurp(adj) == 4 && same(buf, "500\n", 5), 1);
	check("oom_adj from 500", slurp(old_adj) == 2 && same(buf, "8\n", 3), 1);
	check("oom_adj 15", put(old_adj, "15"), 2);
	check("oom_adj 15 reads 15", slurp(old_adj) == 3 && same(buf, "15\n", 4), 1);
	check("oom_adj 15 is 1000", slurp(adj) == 5 && same(buf, "1000\n", 6), 1);
	check("oom_adj -16", put(old_adj, "-16"), 3);
	check("oom_adj -16 is -941", slurp(adj) == 5 && same(buf, "-941\n", 6), 1);
	check("oom_adj -16 reads -15", slurp(old_adj) == 4 && same(buf, "-15\n", 5), 1);
	check("oom_adj -17", put(old_adj, "-17"), 3);
	check("oom_adj -17 is -1000", slurp(adj) == 6 && same(buf, "-1000\n", 7), 1);
	check("oom_adj -17 reads -17", slurp(old_adj) == 4 && same(buf, "-17\n", 5), 1);
	check("oom_score_adj in hex", put(adj, "0x10"), 4);
	check("oom_score_adj 0x10 reads 16", slurp(adj) == 3 && same(buf, "16\n", 4), 1);
	/* The writes above set the floor (the writer has the capability); a
	 * child without it may raise its value but not go below the floor. */
	check("oom_score_adj floor -100", put(adj, "-100"), 4);
	child = fork();
	if (child == 0) {
		root_without(24);
		int bad = 0;
		if (put("/proc/self/oom_score_adj", "-200") != EACCES)
			bad |= 1;
		if (put("/proc/self/oom_score_adj", "300") != 3)
			bad |= 2;
		if (put("/proc/self/oom_score_adj", "-100") != 4)
			bad |= 4;
		if (put("/proc/self/oom_adj", "-15") != EACCES)
			bad |= 8;
		exit_now(bad);
	}
	wait4(child, &status);
	check("below the floor without the capability: EACCES", exited(status) ? exit_code(status) : 99, 0);
	check("oom_score_adj back to 0", put(adj, "0"), 1);
	child = fork();
	if (child == 0) {
		/* (1000 + badness * 1000 / total) * 2 / 3: a small process reads
		 * about 666 at adjustment 0, about 1333 at 1000 (the adjustment
		 * counts in thousandths of the memory, rounded down), 0 at -1000
		 * (it is never chosen). */
		int bad = 0;
		long score = slurp("/proc/self/oom_score") > 0 ? field("") : -1;
		if (score < 666 || score > 680)
			bad |= 1;
		put("/proc/self/oom_score_adj", "1000");
		score = slurp("/proc/self/oom_score") > 0 ? field("") : -1;
		if (score < 1300 || score > 1340)
			bad |= 2;
		put("/proc/self/oom_score_adj", "-1000");
		if (slurp("/proc/self/oom_score") != 2 || field("") != 0)
			bad |= 4;
		exit_now(bad);
	}
	wait4(child, &status);
	check("oom_score of a child at 0, 1000 and -1000", exited(status) ? exit_code(status) : 99, 0);
}

/* ---- smaps and smaps_rollup --------------------------------------------------- */

constexpr long PROT_READ = 1, PROT_WRITE = 2, PROT_EXEC = 4, MAP_PRIVATE = 2, MAP_ANONYMOUS = 0x20;

/* The smaps block of the area starting at start, copied into out (up to
 * the next area's line); false if none. */
bool smaps_block(const char *text, unsigned long start, char *out, size_t size)
{
	char head[24];
	static const char hex[] = "0123456789abcdef";
	int n = 0;
	char tmp[20];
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
	head[k] = 0;
	for (const char *s = text; *s; s++) {
		if ((s == text || s[-1] == '\n') && same(s, head, (size_t)k)) {
			size_t len = 0;
			const char *e = s;
			do {
				while (*e && *e != '\n')
					e++;
				if (*e)
					e++;
			} while (*e && !(*e >= '0' && *e <= '9') && !(*e >= 'a' && *e <= 'f'));
			len = (size_t)(e - s);
			if (len >= size)
				len = size - 1;
			for (size_t i = 0; i < len; i++)
				out[i] = s[i];
			out[len] = 0;
			return true;
		}
	}
	return false;
}

/* The sum of one figure over every block of an smaps text. */
long sum_of(const char *text, const char *label)
{
	long total = 0;
	size_t k = ustrlen(label);
	for (const char *s = text; *s; s++)
		if ((s == text || s[-1] == '\n') && same(s, label, k))
			total += field(label, s);
	return total;
}

void smaps_files()
{
	static char text[65536];
	long area = sys::call(sys::mmap, 0, 5 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	check("mmap five pages", area > 0 && (area & 4095) == 0, 1);
	for (int i = 0; i < 3; i++)
		((volatile char *)area)[i * 4096] = 1;
	long n = slurp("/proc/self/smaps", text, sizeof(text));
	check("/proc/self/smaps", n > 0, 1);
	long maps_lines = slurp("/proc/self/maps") > 0 ? count(buf, "\n") : -1;
	check("one block per area", count(text, "\nRss:") + (starts(text, "Rss:") ? 1 : 0), maps_lines);
	check("each block's figure lines", count(text, "\nVmFlags: "), maps_lines);
	check("each block has its page sizes", count(text, "\nKernelPageSize:        4 kB\nMMUPageSize:           4 kB\n"),
	      maps_lines);
	char block[2048];
	check("the block of the new area", smaps_block(text, (unsigned long)area, block, sizeof(block)), 1);
	check("its Size", contains(block, "\nSize:                 20 kB\n"), 1);
	check("its Rss: the three touched pages", contains(block, "\nRss:                  12 kB\n"), 1);
	check("its Pss", contains(block, "\nPss:                  12 kB\n"), 1);
	check("its Private_Dirty", contains(block, "\nPrivate_Dirty:        12 kB\n"), 1);
	check("its Anonymous", contains(block, "\nAnonymous:            12 kB\n"), 1);
	check("its Shared_Dirty", contains(block, "\nShared_Dirty:          0 kB\n"), 1);
	check("its Private_Hugetlb line", contains(block, "\nPrivate_Hugetlb:       0 kB\n"), 1);
	check("its last lines", contains(block, "\nLocked:                0 kB\nTHPeligible:    0\nVmFlags: rd wr mr mw me "), 1);
	check("no rollup lines in smaps", contains(text, "Pss_Anon:"), 0);

	/* smaps_rollup: one line over the whole space, the sums of smaps. */
	long rn = slurp("/proc/self/smaps_rollup");
	check("/proc/self/smaps_rollup", rn > 0 && count(buf, "\n") == 21, 1);
	{
		const char *nl = buf;
		while (*nl && *nl != '\n')
			nl++;
		long len = nl - buf;
		check("rollup line: --- p, no file, [rollup] after column 72",
		      len == 81 && contains(buf, " ---p 00000000 00:00 0 ") && same(buf + 72, " [rollup]", 9), 1);
		check("rollup: the three Pss lines by kind", contains(buf, "\nPss:") && contains(buf, "\nPss_Anon:       ") &&
								 contains(buf, "\nPss_File:       ") &&
								 contains(buf, "\nPss_Shmem:      "),
		      1);
		long rss = field("Rss:"), smaps_rss = sum_of(text, "Rss:");
		check("rollup Rss is the sum of smaps' (within 16 kB)",
		      rss >= 12 && rss - smaps_rss <= 16 && smaps_rss - rss <= 16, 1);
		long anon = field("Anonymous:"), smaps_anon = sum_of(text, "Anonymous:");
		check("rollup Anonymous is the sum of smaps' (within 16 kB)",
		      anon - smaps_anon <= 16 && smaps_anon - anon <= 16, 1);
		check("rollup has no VmFlags", contains(buf, "VmFlags"), 0);
	}

	/* A page two processes map: each takes half of it. */
	int p[2];
	c(sys::pipe2, (long)p, 0);
	long child = fork();
	if (child == 0) {
		char byte;
		read(p[0], &byte, 1);
		exit_now(0);
	}
	slurp("/proc/self/smaps", text, sizeof(text));
	check("the area after fork", smaps_block(text, (unsigned long)area, block, sizeof(block)), 1);
	check("shared with the child: Rss", contains(block, "\nRss:                  12 kB\n"), 1);
	check("shared with the child: half the Pss", contains(block, "\nPss:                   6 kB\n"), 1);
	check("shared with the child: Shared_Dirty", contains(block, "\nShared_Dirty:         12 kB\n"), 1);
	check("shared with the child: no Private_Dirty", contains(block, "\nPrivate_Dirty:         0 kB\n"), 1);
	char path[64];
	pid_path(path, "/proc", child, "smaps");
	check("the child's smaps", slurp(path, text, sizeof(text)) > 0 && smaps_block(text, (unsigned long)area, block,
										     sizeof(block)),
	      1);
	check("the child's half", contains(block, "\nPss:                   6 kB\n"), 1);
	write(p[1], "x", 1);
	int status = 0;
	wait4(child, &status);
	close(p[0]);
	close(p[1]);

	long other = fork();
	if (other == 0) {
		int bad = 0;
		if (c(NR_SETRESGID, 1000, 1000, 1000) | c(NR_SETRESUID, 1000, 1000, 1000))
			bad |= 1;
		if (open_("/proc/1/smaps", O_RDONLY) != EACCES)
			bad |= 2;
		if (open_("/proc/1/smaps_rollup", O_RDONLY) != EACCES)
			bad |= 4;
		exit_now(bad);
	}
	wait4(other, &status);
	check("another user's smaps and smaps_rollup: EACCES", exited(status) ? exit_code(status) : 99, 0);
	check("munmap", c(sys::munmap, area, 5 * 4096), 0);
}

/* ---- the ns directory --------------------------------------------------------- */

struct stat_record {
	unsigned long dev, ino;
	unsigned int mode, nlink;
	unsigned int uid, gid;
	unsigned long rdev, pad1;
	long size;
	int blksize, pad2;
	long blocks;
	long times[6];
	unsigned int unused[2];
};

/* ---- the sysctl files of the built subsystems --------------------------------------- */

/* The text of a sysctl file without its newline. */
bool reads_as(const char *path, const char *text)
{
	size_t k = ustrlen(text);
	return slurp(path) == (long)k + 1 && same(buf, text, k) && buf[k] == '\n';
}

void subsystem_sysctls()
{
	struct {
		const char *path;
		const char *value, *shown; /* written, and read back */
		const char *bad[3];	   /* each refused with EINVAL, the value kept */
	} const rows[] = {
		{ "/proc/sys/kernel/threads-max", "5000", "5000", { "0", "1073741824", "x" } },
		{ "/proc/sys/kernel/ns_last_pid", "3000", "3000", { "-1", "4194305", "3q" } },
		{ "/proc/sys/kernel/overflowuid", "65000", "65000", { "65536", "-1", "0x10000" } },
		{ "/proc/sys/kernel/overflowgid", "1", "1", { "70000", "-5", "g" } },
		{ "/proc/sys/kernel/print-fatal-signals", "1", "1", { "2147483648", "1y", "-" } },
		{ "/proc/sys/kernel/max_lock_depth", "512", "512", { "9999999999", "--1", "0x" } },
		{ "/proc/sys/kernel/randomize_va_space", "1", "1", { "z", "0000000000000000000001", "1.5" } },
		{ "/proc/sys/fs/nr_open", "4096", "4096", { "63", "2147483585", "-1" } },
		{ "/proc/sys/fs/file-max", "60000", "60000", { "-1", "9223372036854775808", "f" } },
		{ "/proc/sys/fs/mount-max", "500", "500", { "0", "-5", "1x" } },
		{ "/proc/sys/fs/pipe-max-size", "5000", "8192", { "2147483649", "-1", "p" } },
		{ "/proc/sys/fs/pipe-user-pages-soft", "100", "100", { "-1", "x1", "18446744073709551616" } },
		{ "/proc/sys/vm/max_map_count", "70000", "70000", { "-1", "abc", "99999999999" } },
		{ "/proc/sys/vm/user_reserve_kbytes", "4096", "4096", { "-4096", "k", "4096k" } },
		{ "/proc/sys/vm/mmap_min_addr", "8192", "8192", { "-1", "a", "9x" } },
		{ "/proc/sys/vm/min_free_kbytes", "4096", "4096", { "-1", "m", "99999999999" } },
		{ "/proc/sys/vm/watermark_boost_factor", "0", "0", { "-1", "b", "2147483648" } },
		{ "/proc/sys/vm/watermark_scale_factor", "20", "20", { "0", "3001", "w" } },
		{ "/proc/sys/vm/percpu_pagelist_high_fraction", "8", "8", { "5", "1", "-1" } },
		{ "/proc/sys/vm/min_unmapped_ratio", "2", "2", { "101", "-1", "2%" } },
		{ "/proc/sys/vm/min_slab_ratio", "6", "6", { "101", "-1", "s" } },
		{ "/proc/sys/kernel/printk", "6 4 1 7", "6\t4\t1\t7", { "6 4 x", "2147483648", "-" } },
		{ "/proc/sys/kernel/printk_delay", "5", "5", { "10001", "-1", "5ms" } },
		{ "/proc/sys/kernel/sched_schedstats", "1", "1", { "2", "-1", "yes" } },
		{ "/proc/sys/kernel/sched_rr_timeslice_ms", "100", "100", { "x", "2147483648", "1e3" } },
		{ "/proc/sys/kernel/panic_on_rcu_stall", "1", "1", { "2", "-1", "on" } },
	};
	for (const auto &r : rows) {
		static char old[64];
		long n = slurp(r.path);
		check(r.path, n > 1 && n < (long)sizeof(old), 1);
		for (long i = 0; i < n && i < (long)sizeof(old); i++)
			old[i] = buf[i];
		old[n > 0 ? n - 1 : 0] = 0;
		check(r.value, put(r.path, r.value), (long)ustrlen(r.value));
		check("read back", reads_as(r.path, r.shown), 1);
		for (const char *b : r.bad) {
			check(b, put(r.path, b), EINVAL);
			check("old value kept", reads_as(r.path, r.shown), 1);
		}
		check("restored", put(r.path, old), (long)ustrlen(old));
		check("restored text", reads_as(r.path, old), 1);
	}

	/* Read-only counters: their word counts; no one may write them. */
	struct {
		const char *path;
		long words;
	} const counters[] = {
		{ "/proc/sys/fs/file-nr", 3 },	   { "/proc/sys/fs/inode-nr", 2 },
		{ "/proc/sys/fs/inode-state", 7 }, { "/proc/sys/fs/dentry-state", 6 },
		{ "/proc/sys/kernel/ngroups_max", 1 },
	};
	for (const auto &r : counters) {
		long n = slurp(r.path);
		check(r.path, n > 0 && buf[n - 1] == '\n' && count(buf, "\t") == r.words - 1, 1);
		check("read-only", open_(r.path, O_WRONLY), EACCES);
	}
	check("ngroups_max", reads_as("/proc/sys/kernel/ngroups_max", "65536"), 1);
	check("file-nr counts open files", slurp("/proc/sys/fs/file-nr") > 0 && field("") >= 3, 1);
	check("dentry-state age limit", slurp("/proc/sys/fs/dentry-state") > 0 && contains(buf, "\t45\t0\t"), 1);

	/* Files with their own rules. */
	const char *devkmsg = "/proc/sys/kernel/printk_devkmsg";
	check("printk_devkmsg", reads_as(devkmsg, "on"), 1);
	check("printk_devkmsg off", put(devkmsg, "off\n"), 4);
	check("printk_devkmsg reads off", reads_as(devkmsg, "off"), 1);
	check("printk_devkmsg needs its newline", put(devkmsg, "ratelimit"), EINVAL);
	check("printk_devkmsg: an unknown word", put(devkmsg, "loud\n"), EINVAL);
	check("printk_devkmsg: a word with more after it", put(devkmsg, "on and on\n"), EINVAL);
	check("printk_devkmsg kept", reads_as(devkmsg, "off"), 1);
	check("printk_devkmsg restored", put(devkmsg, "on\n"), 3);
	const char *stall_max = "/proc/sys/kernel/max_rcu_stall_to_panic";
	check("max_rcu_stall_to_panic starts at 0", reads_as(stall_max, "0"), 1);
	check("max_rcu_stall_to_panic 3", put(stall_max, "3"), 1);
	check("max_rcu_stall_to_panic 0 refused", put(stall_max, "0"), EINVAL);
	check("max_rcu_stall_to_panic kept", reads_as(stall_max, "3"), 1);
	const char *lowmem = "/proc/sys/vm/lowmem_reserve_ratio";
	check("lowmem_reserve_ratio", reads_as(lowmem, "256\t256\t32\t0"), 1);
	check("lowmem_reserve_ratio written", put(lowmem, "128 -5 16"), 9);
	check("ratios below 1 become 0", reads_as(lowmem, "128\t0\t16\t0"), 1);
	put(lowmem, "256 256 32 0");
	const char *order = "/proc/sys/vm/numa_zonelist_order";
	check("numa_zonelist_order", reads_as(order, "Node"), 1);
	check("numa_zonelist_order node accepted", put(order, "node\n"), 5);
	check("numa_zonelist_order zone refused", put(order, "zone\n"), EINVAL);
	check("numa_zonelist_order unchanged", reads_as(order, "Node"), 1);
	const char *poweroff = "/proc/sys/kernel/poweroff_cmd";
	check("poweroff_cmd", reads_as(poweroff, "/sbin/poweroff"), 1);
	static char long_cmd[300];
	for (int i = 0; i < 299; i++)
		long_cmd[i] = 'p';
	check("over-long poweroff_cmd consumed", put(poweroff, long_cmd, 299), 299);
	check("over-long poweroff_cmd cut to 255", slurp(poweroff), 256);
	check("poweroff_cmd restored", put(poweroff, "/sbin/poweroff\n"), 15);
	check("poweroff_cmd reads back", reads_as(poweroff, "/sbin/poweroff"), 1);
	const char *cad = "/proc/sys/kernel/cad_pid";
	check("cad_pid is the first process", reads_as(cad, "1"), 1);
	check("cad_pid of no process: ESRCH", put(cad, "99999"), ESRCH);
	check("cad_pid malformed", put(cad, "one"), EINVAL);
	check("cad_pid kept", reads_as(cad, "1"), 1);
	struct stat_record cad_st = {};
	check("cad_pid is for its owner only",
	      c(sys::newfstatat, AT_FDCWD, (long)cad, (long)&cad_st, 0) == 0 && cad_st.mode == 0100600, 1);
	const char *tainted = "/proc/sys/kernel/tainted";
	check("tainted", slurp(tainted) > 1, 1);
	long taint = field("");
	check("tainted: writing nothing new", put(tainted, "0"), 1);
	check("tainted: malformed", put(tainted, "t"), EINVAL);
	check("tainted kept", slurp(tainted) > 1 && field("") == taint, 1);

	/* The SVE default vector length, where the machine has SVE. */
	const char *sve = "/proc/sys/abi/sve_default_vector_length";
	if (slurp(sve) > 0) {
		long vl = field("");
		static char old_vl[24];
		utoa(vl, old_vl);
		check("sve_default_vector_length is a length", vl >= 16 && vl % 16 == 0, 1);
		check("sve_default_vector_length 32", put(sve, "32"), 2);
		check("sve_default_vector_length reads 32", reads_as(sve, "32"), 1);
		check("a length not a multiple of 16", put(sve, "33"), EINVAL);
		check("a length below 16", put(sve, "0"), EINVAL);
		check("sve_default_vector_length kept", reads_as(sve, "32"), 1);
		check("-1 asks for the longest", put(sve, "-1") == 2 && slurp(sve) > 0 && field("") >= 32, 1);
		check("sve_default_vector_length restored", put(sve, old_vl), (long)ustrlen(old_vl));
	}

	/* threads-max 1: no fork while this task exists. */
	const char *threads = "/proc/sys/kernel/threads-max";
	slurp(threads);
	static char old_threads[24];
	utoa(field(""), old_threads);
	check("threads-max 1", put(threads, "1"), 1);
	long child = fork();
	if (child == 0)
		exit_now(0);
	check("fork past threads-max: EAGAIN", child, -11);
	check("threads-max restored", put(threads, old_threads), (long)ustrlen(old_threads));

	/* The last pid: the next child takes the number after it. */
	check("ns_last_pid 2999", put("/proc/sys/kernel/ns_last_pid", "2999"), 4);
	child = fork();
	if (child == 0)
		exit_now(0);
	int status = 0;
	wait4(child, &status);
	check("the next pid follows ns_last_pid", child, 3000);

	/* mmap_min_addr needs raw I/O access; ns_last_pid the administrator. */
	child = fork();
	if (child == 0) {
		struct cap_header h = { 0x20080522, 0 };
		struct cap_data dat[2] = {};
		c(NR_CAPGET, (long)&h, (long)dat);
		dat[0].effective &= ~((1U << 17) | (1U << 21));
		dat[1].effective &= ~(1U << (40 - 32));
		long r = c(NR_CAPSET, (long)&h, (long)dat);
		long w = put("/proc/sys/vm/mmap_min_addr", "0");
		long p = put("/proc/sys/kernel/ns_last_pid", "100");
		exit_now(r == 0 && w == EPERM && p == EPERM ? 0 : 1);
	}
	wait4(child, &status);
	check("mmap_min_addr and ns_last_pid without the capabilities: EPERM",
	      exited(status) ? exit_code(status) : 99, 0);
	check("mmap_min_addr kept", reads_as("/proc/sys/vm/mmap_min_addr", "4096"), 1);
}

/* The user namespaces' limits: each namespace sees its own. */
void user_limits()
{
	constexpr long NR_UNSHARE = 97, CLONE_NEWUSER = 0x10000000;
	const char *limit = "/proc/sys/user/max_user_namespaces";
	long d = open_("/proc/sys/user", O_RDONLY | O_DIRECTORY);
	check("open /proc/sys/user", d >= 0, 1);
	static char dents[4096];
	long n = c(sys::getdents64, d, (long)dents, sizeof(dents));
	c(sys::close, d);
	static char names[1024];
	size_t k = 0;
	for (long off = 0; off < n;) {
		unsigned short reclen = *(unsigned short *)(dents + off + 16);
		const char *name = dents + off + 19;
		if (name[0] != '.')
			for (const char *q = name; *q && k < sizeof(names) - 2; q++)
				names[k++] = *q;
		if (name[0] != '.')
			names[k++] = ' ';
		off += reclen;
	}
	names[k] = 0;
	check("/proc/sys/user lists the twelve limits in name order",
	      same(names,
		   "max_cgroup_namespaces max_fanotify_groups max_fanotify_marks max_inotify_instances "
		   "max_inotify_watches max_ipc_namespaces max_mnt_namespaces max_net_namespaces "
		   "max_pid_namespaces max_time_namespaces max_user_namespaces max_uts_namespaces ",
		   k + 1),
	      1);
	slurp("/proc/sys/kernel/threads-max");
	long half = field("") / 2;
	check("the initial limits are half the thread limit", slurp(limit) > 0 && field("") == half, 1);
	static char old[24];
	utoa(half, old);
	check("write a limit", put(limit, "100\n"), 4);
	check("limit read back", reads_as(limit, "100"), 1);
	check("limit above 2147483647", put(limit, "2147483648"), EINVAL);
	check("negative limit", put(limit, "-1"), EINVAL);
	check("malformed limit", put(limit, "lots"), EINVAL);
	check("limit kept", reads_as(limit, "100"), 1);

	int status = 0;
	long child = fork();
	if (child == 0) {
		/* Root without the resource capability reads only. */
		struct cap_header h = { 0x20080522, 0 };
		struct cap_data dat[2] = {};
		c(NR_CAPGET, (long)&h, (long)dat);
		dat[0].effective &= ~(1U << 24);
		long r = c(NR_CAPSET, (long)&h, (long)dat);
		long w = open_(limit, O_WRONLY);
		exit_now(r == 0 && w == EACCES && reads_as(limit, "100") ? 0 : 1);
	}
	wait4(child, &status);
	check("limits without the resource capability: read-only", exited(status) ? exit_code(status) : 99, 0);

	child = fork();
	if (child == 0) {
		/* A new namespace has limits of its own, which its owner sets. */
		long u = c(NR_UNSHARE, CLONE_NEWUSER);
		bool fresh = reads_as(limit, "2147483647");
		long w = put(limit, "5");
		bool own = reads_as(limit, "5") && reads_as("/proc/sys/user/max_pid_namespaces", "2147483647");
		exit_now(u == 0 ? (fresh ? 0 : 2) | (w == 1 ? 0 : 4) | (own ? 0 : 8) : 1);
	}
	wait4(child, &status);
	check("a new user namespace's own limits", exited(status) ? exit_code(status) : 99, 0);
	check("the parent's limit unchanged", reads_as(limit, "100"), 1);
	check("limit restored", put(limit, old), (long)ustrlen(old));
}

/* ---- timers and numa_maps ---------------------------------------------------------- */

/* Appends text, a decimal or a hexadecimal number to a line being built. */
struct text_out {
	char *p;
	text_out &operator<<(const char *s)
	{
		while (*s)
			*p++ = *s++;
		*p = 0;
		return *this;
	}
	text_out &num(long v)
	{
		utoa(v, p);
		p += ustrlen(p);
		return *this;
	}
	text_out &hex(unsigned long v, int digits)
	{
		static const char x[] = "0123456789abcdef";
		char tmp[20];
		int n = 0;
		do {
			tmp[n++] = x[v & 15];
			v >>= 4;
		} while (v);
		while (n < digits)
			tmp[n++] = '0';
		while (n)
			*p++ = tmp[--n];
		*p = 0;
		return *this;
	}
};

struct sigevent_rec {
	long value;
	int signo, notify, tid;
	int pad[11];
};

void timers_and_numa_maps()
{
	constexpr long NR_TIMER_CREATE = 107, NR_TIMER_DELETE = 111, NR_GETTID = 178;
	constexpr int SIGEV_NONE = 1, SIGEV_THREAD_ID = 4;
	long self = getpid();
	check("timers without timers: empty", slurp("/proc/self/timers"), 0);
	int id[3] = { -1, -1, -1 };
	sigevent_rec tid_ev = { 0x1234, 10, SIGEV_THREAD_ID, (int)c(NR_GETTID), {} };
	sigevent_rec none_ev = { 0, 0, SIGEV_NONE, 0, {} };
	check("timer_create (monotonic, default event)", c(NR_TIMER_CREATE, 1, 0, (long)&id[0]), 0);
	check("timer_create (real time, to this thread)", c(NR_TIMER_CREATE, 0, (long)&tid_ev, (long)&id[1]), 0);
	check("timer_create (boot time, no notification)", c(NR_TIMER_CREATE, 7, (long)&none_ev, (long)&id[2]), 0);
	static char want[1024];
	text_out w = { want };
	/* Newest first; the default event carries SIGALRM and the timer's id. */
	w << "ID: ";
	w.num(id[2]) << "\nsignal: 0/";
	w.hex(0, 16) << "\nnotify: none/pid.";
	w.num(self) << "\nClockID: 7\nID: ";
	w.num(id[1]) << "\nsignal: 10/";
	w.hex(0x1234, 16) << "\nnotify: signal/tid.";
	w.num(self) << "\nClockID: 0\nID: ";
	w.num(id[0]) << "\nsignal: 14/";
	w.hex((unsigned long)id[0], 16) << "\nnotify: signal/pid.";
	w.num(self) << "\nClockID: 1\n";
	long n = slurp("/proc/self/timers");
	check("timers: three blocks, byte for byte", n == (long)ustrlen(want) && same(buf, want, ustrlen(want)), 1);
	/* Read in small pieces, the blocks come out whole and in order. */
	{
		static char pieces[1024];
		long fd = open_("/proc/self/timers", O_RDONLY);
		long got = 0, r;
		while ((r = c(sys::read, fd, (long)pieces + got, 7)) > 0)
			got += r;
		c(sys::close, fd);
		check("timers read 7 bytes at a time", got == (long)ustrlen(want) && same(pieces, want, (size_t)got), 1);
	}
	for (int i = 0; i < 3; i++)
		c(NR_TIMER_DELETE, id[i]);
	check("timers after timer_delete: empty", slurp("/proc/self/timers"), 0);
	check("no timers file in a thread directory", open_("/proc/thread-self/timers", O_RDONLY), ENOENT);

	/* numa_maps: one line per area, in address order, starting with the
	 * area's start and the default policy. */
	/* Executable, so that it merges with no other area. */
	long area = sys::call(sys::mmap, 0, 3 * 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
			      -1, 0);
	long quiet = sys::call(sys::mmap, 0, 2 * 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	check("mmap for numa_maps", area > 0 && quiet > 0, 1);
	((volatile char *)area)[0] = 1;
	((volatile char *)area)[4096] = 1;
	long maps_lines = slurp("/proc/self/maps") > 0 ? count(buf, "\n") : -1;
	static char numa[16384];
	n = slurp("/proc/self/numa_maps", numa, sizeof(numa));
	check("/proc/self/numa_maps", n > 0, 1);
	check("numa_maps: a line per area", count(numa, "\n"), maps_lines);
	check("numa_maps: every line has the default policy", count(numa, " default"), maps_lines);
	char line[256];
	char head[32];
	text_out h = { head };
	h.hex((unsigned long)area, 8) << " default ";
	check("numa_maps: the touched area", line_with(numa, head, line, sizeof(line)), 1);
	check("its counts: two anonymous dirty pages on node 0",
	      contains(line, " anon=2 dirty=2") && contains(line, " N0=2 kernelpagesize_kB=4"), 1);
	check("no mapped or mapmax for private pages", contains(line, "mapped=") || contains(line, "mapmax="), 0);
	head[0] = 0;
	h = { head };
	h.hex((unsigned long)quiet, 8) << " default";
	check("numa_maps: an untouched area has no counts", line_with(numa, head, line, sizeof(line)) &&
								    ustrlen(line) == ustrlen(head),
	      1);
	check("numa_maps: the program's file", contains(numa, " default file=/init"), 1);
	check("numa_maps: the stack", contains(numa, " default stack "), 1);
	c(sys::munmap, area, 3 * 4096);
	c(sys::munmap, quiet, 2 * 4096);
	check("numa_maps in a thread directory", slurp("/proc/thread-self/numa_maps") > 0, 1);
}

void namespace_links()
{
	/* The kinds in their order, each a link that reads "kind:[inode]". */
	long d = open_("/proc/self/ns", O_RDONLY | O_DIRECTORY);
	check("open /proc/self/ns", d >= 0, 1);
	long got = c(sys::getdents64, d, (long)buf, sizeof(buf));
	char names[256];
	size_t k = 0;
	for (long off = 0; got > 0 && off < got;) {
		unsigned short reclen = *(unsigned short *)(buf + off + 16);
		unsigned char type = *(unsigned char *)(buf + off + 18);
		const char *name = buf + off + 19;
		if (name[0] != '.') {
			if (type != 10)
				check.fail("ns entry is a link", type, 10);
			for (const char *p = name; *p && k < sizeof(names) - 2; p++)
				names[k++] = *p;
			names[k++] = ' ';
		}
		off += reclen;
	}
	names[k] = 0;
	close((int)d);
	check("ns lists the kinds in order", same(names, "uts pid pid_for_children user ", 31), 1);
	struct stat_record st = {};
	check("stat /proc/self/ns", c(sys::newfstatat, AT_FDCWD, (long)"/proc/self/ns", (long)&st, 0), 0);
	check("ns is a directory of mode 0511", st.mode, 040511);

	char target[64];
	check("readlink ns/uts", readlink_("/proc/self/ns/uts", target, sizeof(target)), 16);
	check("ns/uts text", same(target, "uts:[4026531838]", 17), 1);
	check("readlink ns/pid", readlink_("/proc/self/ns/pid", target, sizeof(target)) == 16 &&
					 same(target, "pid:[4026531836]", 17),
	      1);
	check("ns/pid_for_children reads as pid", readlink_("/proc/self/ns/pid_for_children", target, sizeof(target)) == 16 &&
							  same(target, "pid:[4026531836]", 17),
	      1);
	check("readlink ns/user", readlink_("/proc/self/ns/user", target, sizeof(target)) == 17 &&
					  same(target, "user:[4026531837]", 18),
	      1);
	check("readlink of pid 1's ns/uts", readlink_("/proc/1/ns/uts", target, sizeof(target)), 16);
	check("a short readlink buffer", c(sys::readlinkat, AT_FDCWD, (long)"/proc/self/ns/uts", (long)target, 4), 4);
	check("an unknown kind", readlink_("/proc/self/ns/bogus", target, sizeof(target)), ENOENT);
	check("the thread's ns", readlink_("/proc/thread-self/ns/uts", target, sizeof(target)), 16);

	/* Following a link opens the namespace's file: one inode per namespace. */
	long a = open_("/proc/self/ns/uts", O_RDONLY), b = open_("/proc/1/ns/uts", O_RDONLY);
	check("open ns/uts twice", a >= 0 && b >= 0, 1);
	struct stat_record sa = {}, sb = {};
	c(sys::newfstat, a, (long)&sa);
	c(sys::newfstat, b, (long)&sb);
	check("the namespace file's inode is the link's number", (long)sa.ino, 4026531838L);
	check("both opens reach one inode", sa.ino == sb.ino && sa.dev == sb.dev, 1);
	check("the namespace file is a regular file of mode 0444", sa.mode, 0100444);
	check("its type", c(sys::ioctl, a, 0xB703, 0), 0x04000000);
	check("its owner's uid: only for user namespaces", c(sys::ioctl, a, 0xB704, (long)target), EINVAL);
	check("an undefined command", c(sys::ioctl, a, 0xB7ff, 0), -25);
	close((int)a);
	close((int)b);
	long u = open_("/proc/self/ns/user", O_RDONLY);
	unsigned int owner = 99;
	check("the user namespace's owner", c(sys::ioctl, u, 0xB704, (long)&owner) == 0 && owner == 0, 1);
	check("the initial user namespace has no parent", c(sys::ioctl, u, 0xB702, 0), EPERM);
	close((int)u);

	long child = fork();
	if (child == 0) {
		/* Without trace rights over pid 1 its links are closed. */
		int bad = 0;
		if (c(NR_SETRESGID, 1000, 1000, 1000) | c(NR_SETRESUID, 1000, 1000, 1000))
			bad |= 1;
		char t[64];
		if (readlink_("/proc/1/ns/uts", t, sizeof(t)) != EACCES)
			bad |= 2;
		if (open_("/proc/1/ns/uts", O_RDONLY) != EACCES)
			bad |= 4;
		if (readlink_("/proc/self/ns/uts", t, sizeof(t)) != 16)
			bad |= 8;
		exit_now(bad);
	}
	int status = 0;
	wait4(child, &status);
	check("another user's ns links: EACCES", exited(status) ? exit_code(status) : 99, 0);
}

/* ---- hidepid ------------------------------------------------------------------- */

void hidden_processes()
{
	check("mkdir /proc2", c(sys::mkdirat, AT_FDCWD, (long)"/proc2", 0755), 0);
	check("bad hidepid", mount_("proc", "/proc2", "proc", "hidepid=3"), EINVAL);
	check("bad subset", mount_("proc", "/proc2", "proc", "subset=sys"), EINVAL);
	check("mount hidepid=2", mount_("proc", "/proc2", "proc", "hidepid=2"), 0);
	long child = fork();
	if (child == 0) {
		int bad = 0;
		if (c(NR_SETRESGID, 1000, 1000, 1000) | c(NR_SETRESUID, 1000, 1000, 1000))
			bad |= 1;
		long me = getpid();
		if (open_("/proc2/1/stat", O_RDONLY) != ENOENT)
			bad |= 2;
		char path[64];
		pid_path(path, "/proc2", me, "stat");
		long f = open_(path, O_RDONLY);
		if (f < 0)
			bad |= 4;
		close((int)f);
		long d = open_("/proc2", O_RDONLY | O_DIRECTORY);
		long got = c(sys::getdents64, d, (long)buf, sizeof(buf));
		bool saw_one = false, saw_me = false;
		char mine[24];
		utoa(me, mine);
		for (long off = 0; got > 0 && off < got;) {
			unsigned short reclen = *(unsigned short *)(buf + off + 16);
			const char *name = buf + off + 19;
			saw_one |= same(name, "1", 2);
			saw_me |= same(name, mine, ustrlen(mine) + 1);
			off += reclen;
		}
		close((int)d);
		if (saw_one)
			bad |= 8;
		if (!saw_me)
			bad |= 16;
		/* The unhidden mount still shows pid 1. */
		if (open_("/proc/1/stat", O_RDONLY) < 0)
			bad |= 32;
		exit_now(bad);
	}
	int status = 0;
	wait4(child, &status);
	check("hidepid=2 hides other users' processes", exited(status) ? exit_code(status) : 99, 0);
	check("root sees pid 1 there", slurp("/proc2/1/stat") > 0, 1);
	check("umount /proc2", c(sys::umount, (long)"/proc2", 0), 0);
	check("mount hidepid=invisible,gid=1000", mount_("proc", "/proc2", "proc", "hidepid=invisible,gid=1000"), 0);
	child = fork();
	if (child == 0) {
		long r = c(NR_SETRESGID, 1000, 1000, 1000) | c(NR_SETRESUID, 1000, 1000, 1000);
		exit_now(r == 0 && open_("/proc2/1/stat", O_RDONLY) >= 0 ? 0 : 1);
	}
	wait4(child, &status);
	check("the exempt group sees everything", exited(status) ? exit_code(status) : 99, 0);
	check("umount /proc2 again", c(sys::umount, (long)"/proc2", 0), 0);
	(void)EBADF;
}

} // namespace

extern "C" int main(int, char **, char **)
{
	check("mkdir /proc", c(sys::mkdirat, AT_FDCWD, (long)"/proc", 0555), 0);
	check("mount proc", mount_("proc", "/proc", "proc"), 0);
	process_files();
	exiting_process();
	system_files();
	mount_listings();
	information_files();
	io_and_task_files();
	smaps_files();
	timers_and_numa_maps();
	namespace_links();
	sysctls();
	subsystem_sysctls();
	user_limits();
	hidden_processes();
	uputs(1, "procfs: ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures && getpid() == 1)
		power_off();
	return check.failures ? 1 : 0;
}
