/* The initial RAM disk: its physical range as the boot loader hands it over
 * (through the device tree's /chosen node or the "initrd=" option), for the
 * memory set-up that reserves it, and its linear-map range for the unpacker
 * that fills the initial root from it (init/initramfs.cpp). */
#pragma once

#include <vemar/types.h>
#include <vemar/async.h>

__BEGIN_DECLS
extern phys_addr_t phys_initrd_start;
extern unsigned long phys_initrd_size;
/* Linear-map range; 0 once the disk is unpacked and forgotten. */
extern unsigned long initrd_start, initrd_end;
/* The disk may lie below the start of memory the allocator uses. */
extern int initrd_below_start_ok;

/* The built-in archive (usr/initramfs_data.cpp). */
extern unsigned char __initramfs_start[];
extern const unsigned long __initramfs_size;

/* Unpacks one buffer of archives, compressed or not, into the root;
 * returns null or the first error message. */
const char *unpack_to_rootfs(char *buf, unsigned long len);
/* Waits until the asynchronous unpacking has finished. */
void wait_for_initramfs(void);
void reserve_initrd_mem(void);
void free_initrd_mem(unsigned long start, unsigned long end);
__END_DECLS
