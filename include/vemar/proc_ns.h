/* Namespaces as files: every namespace is one inode of the internal nsfs
 * mount at a time, reached through /proc/<pid>/ns/<kind>. */
#pragma once

#include <vemar/ns_common.h>

struct path;
struct file;

/* The namespace ioctl commands (type 0xB7). */
#define NS_GET_USERNS 0xB701
#define NS_GET_PARENT 0xB702
#define NS_GET_NSTYPE 0xB703
#define NS_GET_OWNER_UID 0xB704

constexpr unsigned long NSFS_MAGIC = 0x6E736673;

__BEGIN_DECLS
using ns_get_path_helper_t = struct ns_header *(*)(void *data);
int ns_get_path_cb(struct path *path, ns_get_path_helper_t ns_get_cb, void *private_data);
int ns_get_path(struct path *path, struct task_struct *task, const struct ns_operations *ns_ops);
/* "kind:[inode]" of the task's namespace of that kind; -2 without one. */
int ns_get_name(char *buf, size_t size, struct task_struct *task, const struct ns_operations *ns_ops);
int open_related_ns(struct ns_header *ns, struct ns_header *(*get_ns)(struct ns_header *ns));
bool proc_ns_file(const struct file *file);
struct file *proc_ns_fget(int fd);
bool ns_match(const struct ns_header *ns, u32 dev, unsigned long ino);
void nsfs_init(void);
__END_DECLS
