/* Boot-time file operations: the system calls' work on kernel strings,
 * for the initial RAM disk unpacker and root mounting. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
	       void *data_page);
int init_umount(const char *name, int flags);
int init_chdir(const char *filename);
int init_chroot(const char *filename);
int init_eaccess(const char *filename);
int init_mknod(const char *filename, umode_t mode, unsigned int dev);
int init_link(const char *oldname, const char *newname);
int init_symlink(const char *oldname, const char *newname);
int init_unlink(const char *pathname);
int init_mkdir(const char *pathname, umode_t mode);
int init_rmdir(const char *pathname);
__END_DECLS
