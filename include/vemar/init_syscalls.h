/* Boot-time file operations: the system calls' work on kernel strings,
 * for the initial RAM disk unpacker and root mounting. */
#pragma once

#include <vemar/types.h>

struct file;
struct kstat;
struct timespec64;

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
int init_chown(const char *filename, uid_t user, gid_t group, int flags);
int init_chmod(const char *filename, umode_t mode);
int init_utimes(char *filename, struct timespec64 *ts);
/* With AT_SYMLINK_NOFOLLOW a final symbolic link is not followed. */
int init_stat(const char *filename, struct kstat *stat, int flags);
/* Installs the file in the lowest free descriptor of the current task. */
int init_dup(struct file *file);
__END_DECLS
