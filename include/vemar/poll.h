/* The poll request: files that can wait register their wait queues
 * through poll_wait, which the caller's queueing routine turns into wait
 * entries (select and poll, epoll).  Event bits are this system's ABI. */
#pragma once

#include <vemar/types.h>
#include <vemar/wait.h>

struct file;

#define EPOLLIN 0x001U
#define EPOLLPRI 0x002U
#define EPOLLOUT 0x004U
#define EPOLLERR 0x008U
#define EPOLLHUP 0x010U
#define EPOLLNVAL 0x020U
#define EPOLLRDNORM 0x040U
#define EPOLLRDBAND 0x080U
#define EPOLLWRNORM 0x100U
#define EPOLLWRBAND 0x200U
#define EPOLLMSG 0x400U
#define EPOLLRDHUP 0x2000U
#define DEFAULT_POLLMASK (EPOLLIN | EPOLLOUT | EPOLLRDNORM | EPOLLWRNORM)

typedef struct poll_table_struct {
	void (*_qproc)(struct file *, struct waitqueue_head *, struct poll_table_struct *);
	unsigned int _key;
} poll_table;

static inline void poll_wait(struct file *filp, struct waitqueue_head *wait_address, poll_table *p)
{
	if (p && p->_qproc && wait_address)
		p->_qproc(filp, wait_address, p);
}
static inline unsigned int poll_requested_events(const poll_table *p) { return p ? p->_key : ~0U; }
static inline void init_poll_funcptr(poll_table *pt,
				     void (*qproc)(struct file *, struct waitqueue_head *, poll_table *))
{
	pt->_qproc = qproc;
	pt->_key = ~0U;
}

/* One record of poll and ppoll, as user programs lay it out. */
struct pollfd_record {
	int fd;
	short events;
	short revents;
};
static_assert(sizeof(struct pollfd_record) == 8);

struct timespec64;
__BEGIN_DECLS
int poll_select_set_timeout(struct timespec64 *to, s64 sec, s64 nsec);
/* The timer slack, in nanoseconds, of a sleep until the end time. */
u64 select_estimate_accuracy(const struct timespec64 *tv);
int do_sys_poll_kernel(struct pollfd_record *fds, unsigned int nfds, struct timespec64 *end_time);
long sys_ppoll(struct pollfd_record *ufds, unsigned int nfds, const struct timespec64 *tsp, const void *sigmask,
	       size_t sigsetsize);
int core_sys_select(int n, unsigned long *inp, unsigned long *outp, unsigned long *exp, struct timespec64 *end_time);
long sys_pselect6(int n, unsigned long *inp, unsigned long *outp, unsigned long *exp, struct timespec64 *tsp,
		  void *sig);
int do_select_kernel(int n, unsigned long *in, unsigned long *out, unsigned long *ex, unsigned long *res_in,
		     unsigned long *res_out, unsigned long *res_ex, struct timespec64 *end_time);
__END_DECLS
