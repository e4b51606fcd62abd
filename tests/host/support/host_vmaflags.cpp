/* Host layer: a small mapping-flag name table in the memory manager's
 * format, until the mapping code provides the real one.  Weak, so that
 * table replaces this. */
#include <vemar/mmdebug.h>

extern "C" {
__attribute__((weak)) const struct trace_print_flags vmaflag_names[] = {
	{ 0x1, "read" },
	{ 0x2, "write" },
	{ 0x4, "exec" },
	{ 0x8, "shared" },
	{ 0, nullptr },
};
}
