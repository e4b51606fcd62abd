/* Interim, until the program loader is built: kernel_execve for the first
 * program.  No program format can be run yet, so a path that exists fails
 * as an unknown format and one that does not as missing, which is what the
 * start-up code reports and falls back on. */
#include <vemar/init_syscalls.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/errno.h>

__BEGIN_DECLS
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);
__END_DECLS

__weak int kernel_execve(const char *filename, const char *const *, const char *const *)
{
	struct kstat st;
	int err = init_stat(filename, &st, 0);
	return err ? err : -ENOEXEC;
}
