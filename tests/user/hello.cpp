/* The smallest program: says so on standard output and exits with 0. */
#include "lib/ulib.h"

extern "C" int main(int argc, char **argv, char **)
{
	if (!uputs(1, "hello from user space\n"))
		return 1;
	uputs(1, "argc=");
	uputn(1, argc);
	uputs(1, argc > 0 ? " argv0=" : "\n");
	if (argc > 0) {
		uputs(1, argv[0]);
		uputs(1, "\n");
	}
	return 0;
}
