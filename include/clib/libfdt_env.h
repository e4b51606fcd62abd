/* The environment the device-tree library's header expects, made of the
 * kernel's own types: fixed-width integers, big-endian conversions and the
 * string routines it calls. */
#pragma once

#include <vemar/types.h>
#include <vemar/string.h>
#include <limits.h>

typedef uint16_t fdt16_t;
typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

static inline uint16_t fdt16_to_cpu(fdt16_t x) { return __builtin_bswap16(x); }
static inline fdt16_t cpu_to_fdt16(uint16_t x) { return __builtin_bswap16(x); }
static inline uint32_t fdt32_to_cpu(fdt32_t x) { return __builtin_bswap32(x); }
static inline fdt32_t cpu_to_fdt32(uint32_t x) { return __builtin_bswap32(x); }
static inline uint64_t fdt64_to_cpu(fdt64_t x) { return __builtin_bswap64(x); }
static inline fdt64_t cpu_to_fdt64(uint64_t x) { return __builtin_bswap64(x); }

__BEGIN_DECLS
unsigned long strtoul(const char *nptr, char **endptr, int base);
__END_DECLS
