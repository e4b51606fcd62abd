/* Root mounting at start-up: the initial in-memory root "rootfs" and the
 * mounting of the real root. */
#pragma once

#include <vemar/types.h>

struct fs_type;

__BEGIN_DECLS
extern struct fs_type rootfs_fs_type;
void init_rootfs(void);
void prepare_namespace(void);
__END_DECLS
