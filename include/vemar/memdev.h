/* The file operations the memory devices of major 1 route to. */
#pragma once

#include <vemar/types.h>

struct file_operations;

__BEGIN_DECLS
extern const struct file_operations random_fops;
extern const struct file_operations urandom_fops;
/* /dev/kmsg: the kernel log's records (kernel/printk/devkmsg.cpp). */
extern const struct file_operations kmsg_fops;
__END_DECLS
