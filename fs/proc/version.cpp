/* /proc/version: the build banner with the reader's system name, release
 * and version. */
#include "internal.h"
#include <vemar/seq_file.h>
#include <vemar/utsname.h>
#include <vemar/init.h>
#include <generated/compile.h>

namespace {
int version_proc_show(struct seq_file *m, void *)
{
	struct new_utsname *u = utsname();
	seq_printf(m, "%s version %s (" VEMAR_COMPILE_BY "@" VEMAR_COMPILE_HOST ") (" VEMAR_COMPILER ") %s\n",
		   u->sysname, u->release, u->version);
	return 0;
}

} // namespace

extern "C" int __init proc_version_init(void)
{
	proc_create_single("version", 0, nullptr, version_proc_show);
	return 0;
}
fs_initcall(proc_version_init);
