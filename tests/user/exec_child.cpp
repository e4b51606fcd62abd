/* The program exec_parent runs: prints its arguments and environment one
 * per line, checks the auxiliary vector after the environment (page size,
 * program headers, the random bytes and the file name exec recorded), and
 * ends with "exec child: ok" when everything is as the parent asked. */
#include "lib/ulib.h"

namespace {

bool same(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

unsigned long aux(unsigned long *v, unsigned long type)
{
	for (; v[0]; v += 2)
		if (v[0] == type)
			return v[1];
	return 0;
}

} // namespace

extern "C" int main(int argc, char **argv, char **envp)
{
	uputs(1, "exec child: argc=");
	uputn(1, argc);
	uputs(1, "\n");
	for (int i = 0; i < argc; i++) {
		uputs(1, "exec child: argv[");
		uputn(1, i);
		uputs(1, "]=\"");
		uputs(1, argv[i]);
		uputs(1, "\"\n");
	}
	char **e = envp;
	for (; *e; e++) {
		uputs(1, "exec child: env \"");
		uputs(1, *e);
		uputs(1, "\"\n");
	}
	auto *auxv = reinterpret_cast<unsigned long *>(e + 1);
	bool ok = argc == 4 && same(argv[0], "exec_child") && same(argv[1], "one") && same(argv[2], "two words") &&
		  same(argv[3], "") && e - envp == 2 && same(envp[0], "KEY=value") && same(envp[1], "EMPTY=");
	const char *execfn = reinterpret_cast<const char *>(aux(auxv, 31));
	ok = ok && aux(auxv, 6) == 4096 && aux(auxv, 3) && aux(auxv, 4) == 56 && aux(auxv, 25) && execfn &&
	     same(execfn, "/exec_child");
	uputs(1, ok ? "exec child: ok\n" : "exec child: wrong arguments or auxiliary vector\n");
	return ok ? 0 : 1;
}
