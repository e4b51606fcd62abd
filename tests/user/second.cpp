/* Executed by the first program's child: checks the arguments and the
 * environment it was given, shows them, and exits with 3. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {
bool same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}
} // namespace

extern "C" int main(int argc, char **argv, char **envp)
{
	if (argc != 3 || !same(argv[0], "second") || !same(argv[2], "two"))
		udie("second", "arguments", argc, 1);
	if (!envp[0] || !same(envp[0], "FROM=first") || !envp[1] || envp[2])
		udie("second", "environment", 0, 1);
	uputs(1, "second: argv ");
	for (int i = 0; i < argc; i++) {
		uputs(1, argv[i]);
		uputs(1, i + 1 < argc ? " " : "\n");
	}
	uputs(1, "second: env ");
	uputs(1, envp[0]);
	uputs(1, " ");
	uputs(1, envp[1]);
	uputs(1, "\n");
	return 3;
}
