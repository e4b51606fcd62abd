/* The build banner and version strings. */
#include <vemar/types.h>
#include <generated/compile.h>

__BEGIN_DECLS
extern const char vemar_banner[];
__END_DECLS

const char vemar_banner[] = "Vemar version " UTS_RELEASE " (" VEMAR_COMPILE_BY "@" VEMAR_COMPILE_HOST ") ("
			    VEMAR_COMPILER ") " UTS_VERSION "\n";
