/* File-system statistics as statfs reports them. */
#pragma once

#include <vemar/types.h>

struct path;
struct dentry;

typedef struct {
	int val[2];
} fsid_t;

struct kstatfs {
	long f_type;
	long f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	fsid_t f_fsid;
	long f_namelen;
	long f_frsize;
	long f_flags;
	long f_spare[4];
};
static_assert(sizeof(struct kstatfs) == 120);

#define ST_RDONLY 0x0001
#define ST_NOSUID 0x0002
#define ST_NODEV 0x0004
#define ST_NOEXEC 0x0008
#define ST_SYNCHRONOUS 0x0010
#define ST_VALID 0x0020
#define ST_MANDLOCK 0x0040
#define ST_NOATIME 0x0400
#define ST_NODIRATIME 0x0800
#define ST_RELATIME 0x1000
#define ST_NOSYMFOLLOW 0x2000

__BEGIN_DECLS
int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf);
int vfs_statfs(const struct path *path, struct kstatfs *buf);
int vfs_get_fsid(struct dentry *dentry, fsid_t *fsid);
int user_statfs(const char *pathname, struct kstatfs *st);
int fd_statfs(int fd, struct kstatfs *st);
__END_DECLS
