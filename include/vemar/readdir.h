/* Directory reading: the directory context file systems call once per
 * entry from their iterate operations, iterate_dir and the 64-bit record
 * of getdents64 (fs/readdir.cpp), and the in-memory file systems' listing
 * over the dentry cache (fs/libfs.cpp). */
#pragma once

#include <vemar/fs.h>

struct dir_context;
typedef int (*filldir_t)(struct dir_context *, const char *, int, loff_t, u64, unsigned);

struct dir_context {
	filldir_t actor;
	loff_t pos;
};

/* The record getdents64 writes: 19 bytes of header, the name and its NUL,
 * rounded up to 8. */
struct dirent64_record {
	u64 d_ino;
	s64 d_off;
	unsigned short d_reclen;
	unsigned char d_type;
	char d_name[];
};
static_assert(__builtin_offsetof(struct dirent64_record, d_name) == 19);
static inline unsigned dirent64_reclen(int namlen) { return (19u + (unsigned)namlen + 1u + 7u) & ~7u; }

#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12
#define DT_WHT 14

__BEGIN_DECLS
extern const struct file_operations simple_dir_operations;
int iterate_dir(struct file *file, struct dir_context *ctx);
int verify_dirent_name(const char *name, int len);
long ksys_getdents64(unsigned int fd, void *dirent, unsigned int count);
long sys_getdents64(unsigned int fd, void *dirent, unsigned int count);
int dcache_dir_open(struct inode *inode, struct file *file);
int dcache_dir_close(struct inode *inode, struct file *file);
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence);
int dcache_readdir(struct file *file, struct dir_context *ctx);
long generic_read_dir(struct file *filp, char *buf, size_t siz, loff_t *ppos);
__END_DECLS

static inline bool dir_emit(struct dir_context *ctx, const char *name, int namelen, u64 ino, unsigned type)
{
	return ctx->actor(ctx, name, namelen, ctx->pos, ino, type) == 0;
}
static inline bool dir_emit_dot(struct file *file, struct dir_context *ctx)
{
	return ctx->actor(ctx, ".", 1, ctx->pos, file->f_path.dentry->d_inode->i_ino, DT_DIR) == 0;
}
static inline bool dir_emit_dotdot(struct file *file, struct dir_context *ctx)
{
	return ctx->actor(ctx, "..", 2, ctx->pos, file->f_path.dentry->d_parent->d_inode->i_ino, DT_DIR) == 0;
}
static inline bool dir_emit_dots(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos == 0) {
		if (!dir_emit_dot(file, ctx))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!dir_emit_dotdot(file, ctx))
			return false;
		ctx->pos = 2;
	}
	return true;
}
