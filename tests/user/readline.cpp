/* Typed input reaches a reader: as /init, checks that its standard input is
 * a terminal in canonical mode, says it is ready, reads one line from it
 * (the scenario types it into the serial port) and shows what it got, the
 * line end as "\n", then powers off. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/tty.h"

extern "C" int main(int, char **, char **)
{
	termios_rec t;
	long r = ioctl(0, TCGETS, (long)&t);
	if (r)
		udie("readline", "TCGETS on standard input failed", r, 1);
	if (!(t.c_lflag & ICANON) || !(t.c_lflag & ECHO))
		udie("readline", "standard input is not in canonical mode with echo", (long)t.c_lflag, 1);
	uputs(1, "readline: canonical mode with echo\n");
	uputs(1, "readline: ready\n");
	static char buf[256];
	ssize_t n = read(0, buf, sizeof(buf) - 1);
	if (n <= 0)
		udie("readline", "read from standard input failed", n, 1);
	static char shown[600];
	size_t j = 0;
	for (ssize_t i = 0; i < n; i++) {
		if (buf[i] == '\n') {
			shown[j++] = '\\';
			shown[j++] = 'n';
		} else if (buf[i] == '\r') {
			shown[j++] = '\\';
			shown[j++] = 'r';
		} else {
			shown[j++] = buf[i];
		}
	}
	shown[j] = 0;
	uputs(1, "readline: got '");
	uputs(1, shown);
	uputs(1, "' (");
	uputn(1, n);
	uputs(1, " bytes)\n");
	if (getpid() == 1)
		power_off();
	return 0;
}
