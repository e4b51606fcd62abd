/* Replaces itself with /exec_child, passing arguments and an environment;
 * exec returns only on failure, which it reports with the error number. */
#include "lib/ulib.h"

extern "C" int main(int, char **, char **)
{
	const char *argv[] = { "exec_child", "one", "two words", "", nullptr };
	const char *envp[] = { "KEY=value", "EMPTY=", nullptr };
	uputs(1, "exec parent: running /exec_child\n");
	long r = sys::call(sys::execve, (long)"/exec_child", (long)argv, (long)envp);
	udie("exec parent", "execve failed", r, 1);
}
