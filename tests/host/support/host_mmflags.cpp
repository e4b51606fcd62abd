/* Host layer: small flag-name tables in the memory manager's format, so
 * flag printing can be tested.  Weak, so a test of the memory manager's own
 * tables links those. */
#include <vemar/mmdebug.h>

extern "C" {
__attribute__((weak)) const struct trace_print_flags pageflag_names[] = {
	{ 1UL << 0, "locked" },
	{ 1UL << 2, "referenced" },
	{ 1UL << 3, "uptodate" },
	{ 1UL << 4, "dirty" },
	{ 1UL << 5, "lru" },
	{ 0, nullptr },
};
__attribute__((weak)) const struct trace_print_flags gfpflag_names[] = {
	{ 0xc0, "GFP_NOFS_IO" },
	{ 0x40, "__GFP_IO" },
	{ 0x80, "__GFP_FS" },
	{ 0x100, "__GFP_ZERO" },
	{ 0, nullptr },
};
__attribute__((weak)) const struct trace_print_flags vmaflag_names[] = {
	{ 0x1, "read" },
	{ 0x2, "write" },
	{ 0x4, "exec" },
	{ 0x8, "shared" },
	{ 0, nullptr },
};
}
