/* The vDSO's interface to the kernel: the data page holding the time
 * records (vemar/vdso_datapage.h) and the offsets of the image's symbols
 * the kernel uses. */
#pragma once

#include <vemar/types.h>
#include <vemar/vdso_datapage.h>
#include <generated/vdso-offsets.h>

/* The user address of a vDSO symbol in the current address space. */
#define VDSO_SYMBOL(base, name) ((unsigned long)(base) + vdso_offset_##name)

__BEGIN_DECLS
extern struct vdso_data *vdso_data;
__END_DECLS
