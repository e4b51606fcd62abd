/* File-system contexts: the request object of a mount, a sub-mount or a
 * reconfiguration, and the parameters it collects before a tree is made. */
#pragma once

#include <vemar/fs.h>
#include <vemar/mutex.h>

struct fs_context;
struct fs_parameter;
struct fc_log;

enum fs_context_purpose : u8 {
	FS_CONTEXT_FOR_MOUNT,
	FS_CONTEXT_FOR_SUBMOUNT,
	FS_CONTEXT_FOR_RECONFIGURE,
};

enum fs_context_phase : u8 {
	FS_CONTEXT_CREATE_PARAMS,
	FS_CONTEXT_CREATING,
	FS_CONTEXT_AWAITING_MOUNT,
	FS_CONTEXT_AWAITING_RECONF,
	FS_CONTEXT_RECONF_PARAMS,
	FS_CONTEXT_RECONFIGURING,
	FS_CONTEXT_FAILED,
};

enum fs_value_type : u8 {
	fs_value_is_undefined,
	fs_value_is_flag,
	fs_value_is_string,
	fs_value_is_blob,
	fs_value_is_filename,
	fs_value_is_file,
};

struct fs_parameter {
	const char *key;
	enum fs_value_type type;
	union {
		char *string;
		void *blob;
		struct filename *name;
		struct file *file;
	};
	size_t size;
	int dirfd;
};

struct p_log {
	const char *prefix;
	struct fc_log *log;
};

struct fs_context_ops {
	void (*free)(struct fs_context *fc);
	int (*dup)(struct fs_context *fc, struct fs_context *src_fc);
	int (*parse_param)(struct fs_context *fc, struct fs_parameter *param);
	int (*parse_monolithic)(struct fs_context *fc, void *data);
	int (*get_tree)(struct fs_context *fc);
	int (*reconfigure)(struct fs_context *fc);
};

struct fs_context {
	const struct fs_context_ops *ops;
	struct mutex uapi_mutex;
	struct fs_type *fs_type;
	void *fs_private;
	void *sb_match_key;
	struct dentry *root;
	struct user_namespace *user_ns;
	void *net_ns;
	const struct cred *cred;
	struct p_log log;
	const char *source;
	void *security;
	void *proposed_fs_info;
	unsigned int sb_flags;
	unsigned int sb_flags_mask;
	unsigned int sb_internal_flags;
	unsigned int security_info_flags;
	enum fs_context_purpose purpose : 8;
	enum fs_context_phase phase : 8;
	bool need_free : 1;
	bool global : 1;
	bool classic_api : 1;
};

/* Message log of a context reached through a descriptor. */
struct fc_log {
	int usage;
	u8 head;
	u8 tail;
	u8 need_free;
	struct module *owner;
	char *buffer[8];
};

__BEGIN_DECLS
struct fs_context *fs_context_for_mount(struct fs_type *fs_type, unsigned int sb_flags);
struct fs_context *fs_context_for_reconfigure(struct dentry *dentry, unsigned int sb_flags,
					      unsigned int sb_flags_mask);
struct fs_context *fs_context_for_submount(struct fs_type *fs_type, struct dentry *reference);
struct fs_context *vfs_dup_fs_context(struct fs_context *src);
int vfs_parse_fs_param(struct fs_context *fc, struct fs_parameter *param);
int vfs_parse_fs_param_source(struct fs_context *fc, struct fs_parameter *param);
int vfs_parse_fs_string(struct fs_context *fc, const char *key, const char *value, size_t v_size);
int generic_parse_monolithic(struct fs_context *fc, void *data);
int parse_monolithic_mount_data(struct fs_context *fc, void *data);
void put_fs_context(struct fs_context *fc);
void vfs_clean_context(struct fs_context *fc);
int finish_clean_context(struct fs_context *fc);
void fc_drop_locked(struct fs_context *fc);
void logfc(struct fc_log *log, const char *prefix, char level, const char *fmt, ...) __printf(4, 5);
int reconfigure_super(struct fs_context *fc);
__END_DECLS

#define __logfc(fc, l, fmt, ...) logfc((fc)->log.log, nullptr, l, fmt, ##__VA_ARGS__)
#define errorf(fc, fmt, ...) __logfc(fc, 'e', fmt, ##__VA_ARGS__)
#define warnf(fc, fmt, ...) __logfc(fc, 'w', fmt, ##__VA_ARGS__)
#define infof(fc, fmt, ...) __logfc(fc, 'i', fmt, ##__VA_ARGS__)
#define invalf(fc, fmt, ...) (errorf(fc, fmt, ##__VA_ARGS__), -EINVAL)
#define __plog(p, l, fmt, ...) logfc((p)->log, (p)->prefix, l, fmt, ##__VA_ARGS__)
#define inval_plog(p, fmt, ...) (__plog(p, 'e', fmt, ##__VA_ARGS__), -EINVAL)
