/* The 64-bit system-call table from user space: every number that has no
 * built call returns -38 (ENOSYS) without side effects, numbers beyond the
 * table too, and a few built calls answer.  BUILT lists the numbers whose
 * handler is linked in: whoever adds a call adds its number here. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

/* Numbers with a handler in this kernel. */
const short HANDLERS[] = {
	17,  19,  20,  21,  22,  23,  24,  25,  29,  32,  33,  34,  35,  36,  37,  38,  39,  40,  43,  44,  45,  46,  47,  48,  49,
	50,  51,  52,  53,  54,  55,  56,  57,  59,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,
	71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,
	100, 101, 102, 103, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 124, 128, 129, 130, 131,
	118, 119, 120, 121, 122, 123, 125, 126, 127, 274, 275, /* the scheduler's calls */
	132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150,
	151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 172,
	173, 174, 175, 176, 177, 178, 179, 214, 215, 220, 221, 222, 226, 240, 260, 261, 267, 268, 276, 277, 278,
	281, 285, 286, 287, 291, 293, 424, 434, 435, 436, 437, 438, 439, 441,
};

bool built(long nr)
{
	for (short n : HANDLERS)
		if (n == nr)
			return true;
	return false;
}

int failures;

void check(bool ok, const char *what, long nr, long got)
{
	if (ok)
		return;
	failures++;
	uputs(2, "syscalls: ");
	uputs(2, what);
	uputs(2, " nr=");
	uputn(2, nr);
	uputs(2, " got=");
	uputn(2, got);
	uputs(2, "\n");
}

} // namespace

extern "C" int main(int, char **, char **)
{
	int unbuilt = 0;
	for (long nr = 0; nr < 449; nr++) {
		if (built(nr))
			continue;
		long r = sys::call(nr, 0, 0, 0, 0, 0, 0);
		check(r == -38, "unbuilt call did not return -38", nr, r);
		unbuilt++;
	}
	static const long beyond[] = { 449, 450, 1000, 0x7fffffff, -1 };
	for (long nr : beyond) {
		long r = sys::call(nr);
		check(r == -38, "number beyond the table did not return -38", nr, r);
	}
	long pid = sys::call(sys::getpid);
	check(pid == 1, "getpid of the first program", 172, pid);
	long tid = sys::call(sys::gettid);
	check(tid == pid, "gettid of a single-threaded program", 178, tid);
	long w = sys::call(sys::write, 1, (long)"syscalls: write\n", 16);
	check(w == 16, "write to standard output", 64, w);
	long bad = sys::call(sys::write, 1000, (long)"x", 1);
	check(bad == -9, "write to a closed descriptor", 64, bad);
	/* getrandom fills the buffer and refuses unknown flags; syslog
	 * reports the log's size. */
	static unsigned char rnd[32];
	long g = sys::call(278, (long)rnd, sizeof(rnd), 0);
	check(g == (long)sizeof(rnd), "getrandom of 32 bytes", 278, g);
	bool any = false;
	for (unsigned char b : rnd)
		any |= b != 0;
	check(any, "getrandom gave only zero bytes", 278, 0);
	g = sys::call(278, (long)rnd, sizeof(rnd), 8);
	check(g == -22, "getrandom with an unknown flag", 278, g);
	g = sys::call(278, (long)rnd, sizeof(rnd), 6);
	check(g == -22, "getrandom with GRND_RANDOM and GRND_INSECURE", 278, g);
	long sl = sys::call(116, 10, 0, 0);
	check(sl > 0, "syslog's buffer size", 116, sl);
	sl = sys::call(116, 11, 0, 0);
	check(sl == -22, "an unknown syslog action", 116, sl);
	uputs(1, "syscalls: ");
	uputn(1, unbuilt);
	uputs(1, " unbuilt numbers checked, ");
	uputn(1, failures);
	uputs(1, failures ? " failed\n" : " failures, ok\n");
	/* As /init: the run ends by powering off, which only success does. */
	if (!failures && pid == 1)
		power_off();
	return failures ? 1 : 0;
}
