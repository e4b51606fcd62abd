/* Host layer: the offset of the stand-in linear map (asm/memory.h). */
#include <asm/memory.h>

uintptr_t host_linear_offset;
