/* The boot display record.  It lives in initialised data, not BSS: the EFI
 * stub fills it before the image may be copied elsewhere, and only the
 * image's file part travels with such a copy. */
#include <vemar/screen_info.h>

struct screen_info screen_info __section(".data.screen_info") = {};
