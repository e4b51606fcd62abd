/* epoll: instances that watch many files (fs/eventpoll.cpp).  The user
 * record and the option bits are this system's ABI. */
#pragma once

#include <vemar/types.h>
#include <vemar/poll.h>
#include <vemar/fs.h>

struct file;

#ifndef __user
#define __user
#endif

#define EPOLL_CLOEXEC 0x80000
#define EPOLL_CTL_ADD 1
#define EPOLL_CTL_DEL 2
#define EPOLL_CTL_MOD 3

#define EPOLLEXCLUSIVE (1U << 28)
#define EPOLLWAKEUP (1U << 29)
#define EPOLLONESHOT (1U << 30)
#define EPOLLET (1U << 31)

/* One event as user programs lay it out (the same for 32-bit programs). */
struct epoll_event {
	u32 events;
	u64 data;
};
static_assert(sizeof(struct epoll_event) == 16 && __builtin_offsetof(struct epoll_event, data) == 8);

__BEGIN_DECLS
int do_epoll_create(int flags);
int do_epoll_ctl(int epfd, int op, int fd, struct epoll_event *epds, bool nonblock);
long sys_epoll_create1(int flags);
long sys_epoll_ctl(int epfd, int op, int fd, struct epoll_event __user *event);
long sys_epoll_pwait(int epfd, struct epoll_event __user *events, int maxevents, int timeout,
		     const u64 __user *sigmask, size_t sigsetsize);
long sys_epoll_pwait2(int epfd, struct epoll_event __user *events, int maxevents,
		      const void __user *timeout, const u64 __user *sigmask, size_t sigsetsize);
/* The final release of a file with items (__fput, through eventpoll_release). */
void eventpoll_release_file(struct file *file);
/* The file of the n-th item (tree order) registered with descriptor tfd. */
struct file *get_epoll_tfile_raw_ptr(struct file *file, int tfd, unsigned long toff);
bool is_file_epoll(const struct file *f);
/* The "max_user_watches" limit. */
extern long max_user_watches;
__END_DECLS

static inline void eventpoll_release(struct file *file)
{
	/* Most files were never watched: one load decides. */
	if (__builtin_expect(!__atomic_load_n(&file->f_ep, __ATOMIC_RELAXED), 1))
		return;
	eventpoll_release_file(file);
}
