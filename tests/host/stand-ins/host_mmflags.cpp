/* Host layer: small page- and allocation-flag name tables in the memory
 * manager's format, for a test of the flag printer that wants short,
 * known tables in place of the real ones (mm/page_alloc_names.cpp). */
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
}
