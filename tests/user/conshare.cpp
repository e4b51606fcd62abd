/* Kernel messages and user output share the serial port: as /init, makes
 * /dev/kmsg, forks a child that writes numbered records into the kernel
 * log (each printed on the console) while the parent writes numbered lines
 * to its standard output, the two taking turns through sched_yield.  The
 * scenario checks that every line of both arrives whole. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/tty.h"

namespace {
constexpr int LINES = 40;

/* "<what> line NN\n": short, so that one line's text fits the port's
 * transmit FIFO in one go. */
size_t line(char *buf, const char *what, int i)
{
	size_t n = 0;
	for (const char *p = what; *p; p++)
		buf[n++] = *p;
	for (const char *p = " line "; *p; p++)
		buf[n++] = *p;
	buf[n++] = (char)('0' + i / 10);
	buf[n++] = (char)('0' + i % 10);
	buf[n++] = '\n';
	return n;
}
} // namespace

extern "C" int main(int, char **, char **)
{
	long r = mknod("/dev/kmsg", S_IFCHR | 0600, dev_number(1, 11));
	if (r)
		udie("conshare", "mknod /dev/kmsg failed", r, 1);
	int kmsg = openat(AT_FDCWD, "/dev/kmsg", O_WRONLY);
	if (kmsg < 0)
		udie("conshare", "open /dev/kmsg failed", kmsg, 1);
	long child = fork();
	if (child < 0)
		udie("conshare", "fork failed", child, 1);
	char buf[64];
	if (child == 0) {
		for (int i = 0; i < LINES; i++) {
			size_t n = line(buf, "kernel", i);
			if (write(kmsg, buf, n) != (ssize_t)n)
				exit_now(2);
			sys::call(sys::sched_yield);
		}
		exit_now(0);
	}
	for (int i = 0; i < LINES; i++) {
		size_t n = line(buf, "user", i);
		if (write(1, buf, n) != (ssize_t)n)
			udie("conshare", "short write to standard output", i, 1);
		sys::call(sys::sched_yield);
	}
	int status = 0;
	r = wait4(child, &status);
	if (r != child || !exited(status) || exit_code(status))
		udie("conshare", "the kernel-log writer failed", status, 1);
	uputs(1, "conshare: done\n");
	if (getpid() == 1)
		power_off();
	return 0;
}
