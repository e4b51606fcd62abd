/* eventfd: a 64-bit counter behind a descriptor; writers add, readers take
 * it (whole, or one unit in semaphore mode), poll reports it readable while
 * non-zero.  Kernel holders signal the counter itself (fs/eventfd.cpp). */
#pragma once

#include <vemar/types.h>

struct eventfd_ctx;
struct file;

#define EFD_SEMAPHORE 0x1
#define EFD_CLOEXEC 0x80000
#define EFD_NONBLOCK 0x800

__BEGIN_DECLS
struct file *eventfd_fget(int fd);
struct eventfd_ctx *eventfd_ctx_fdget(int fd);
struct eventfd_ctx *eventfd_ctx_fileget(struct file *file);
void eventfd_ctx_put(struct eventfd_ctx *ctx);
u64 eventfd_signal(struct eventfd_ctx *ctx, u64 n);
int do_eventfd(unsigned int count, int flags);
long sys_eventfd2(unsigned int count, int flags);
__END_DECLS
