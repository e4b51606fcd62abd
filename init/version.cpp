/* The build banner and version strings. */
#include <vemar/types.h>
#include <vemar/utsname.h>
#include <vemar/user_namespace.h>
#include <generated/compile.h>

__BEGIN_DECLS
extern const char vemar_banner[];
__END_DECLS

const char vemar_banner[] = "Vemar version " UTS_RELEASE " (" VEMAR_COMPILE_BY "@" VEMAR_COMPILE_HOST ") ("
			    VEMAR_COMPILER ") " UTS_VERSION "\n";

/* The initial UTS namespace carries the build's identification strings. */
struct uts_namespace init_uts_ns = {
	.name = {
		.sysname = "Vemar",
		.nodename = "(none)",
		.release = UTS_RELEASE,
		.version = UTS_VERSION,
		.machine = "aarch64",
		.domainname = "(none)",
	},
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.ns = { .stashed = nullptr, .ops = &utsns_operations, .inum = PROC_UTS_INIT_INO, .count = REFCOUNT_INIT(2) },
};
