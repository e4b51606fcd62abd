/* Files without a file on disk (event counters, event queues, timers,
 * mount contexts): opened on the internal "anon_inodefs", sharing one
 * inode by default (fs/anon_inodes.cpp). */
#pragma once

#include <vemar/fs.h>

__BEGIN_DECLS
struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags);
int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags);
int anon_inode_getfd_secure(const char *name, const struct file_operations *fops, void *priv, int flags,
			    const struct inode *context_inode);
int anon_inode_init(void);
__END_DECLS
