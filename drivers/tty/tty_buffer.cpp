/* Flip buffers: chains of received characters with their status flags,
 * filled by a driver (often in interrupt context) and drained by a work
 * item on the unbound workqueue into the port's client, normally the line
 * discipline.  Producer and consumer meet only through `commit` and the
 * chunk links, published with release and read with acquire. */
#include "tty_internal.h"
#include <vemar/tty_flip.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/printk.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/string.h>

namespace {

constexpr int MIN_TTYB_SIZE = 256;
constexpr int TTYB_ALIGN_MASK = 0xff;
static_assert(TTY_BUFFER_PAGE == ((4096 - 64) / 2 & ~TTYB_ALIGN_MASK));

u8 *char_buf_ptr(struct tty_buffer *b, int ofs)
{
	return tty_buffer_data(b) + ofs;
}
u8 *flag_buf_ptr(struct tty_buffer *b, int ofs)
{
	return char_buf_ptr(b, ofs) + b->size;
}

void tty_buffer_reset(struct tty_buffer *p, size_t size)
{
	p->used = 0;
	p->size = (int)size;
	p->next = nullptr;
	p->commit = 0;
	p->read = 0;
	p->flags = 0;
}

int load_commit(struct tty_buffer *b)
{
	return __atomic_load_n(&b->commit, __ATOMIC_ACQUIRE);
}
void store_commit(struct tty_buffer *b, int v)
{
	__atomic_store_n(&b->commit, v, __ATOMIC_RELEASE);
}
struct tty_buffer *load_next(struct tty_buffer *b)
{
	return __atomic_load_n(&b->next, __ATOMIC_ACQUIRE);
}

struct tty_buffer *tty_buffer_alloc(struct tty_port *port, size_t size)
{
	struct tty_buffer *p;
	size = (size + TTYB_ALIGN_MASK) & ~(size_t)TTYB_ALIGN_MASK;
	if (size <= MIN_TTYB_SIZE) {
		struct llist_node *free = llist_del_first(&port->buf.free_list);
		if (free) {
			p = container_of(free, struct tty_buffer, free);
			goto found;
		}
	}
	/* The limit is tested before each allocation: a port may exceed it
	 * by at most one chunk. */
	if (atomic_read(&port->buf.bytes_used) > port->buf.bytes_limit)
		return nullptr;
	p = (struct tty_buffer *)kmalloc(sizeof(struct tty_buffer) + 2 * size, GFP_ATOMIC | __GFP_NOWARN);
	if (!p)
		return nullptr;
found:
	tty_buffer_reset(p, size);
	atomic_add((int)size, &port->buf.bytes_used);
	return p;
}

void tty_buffer_free(struct tty_port *port, struct tty_buffer *b)
{
	struct tty_bufhead *buf = &port->buf;
	WARN_ON(atomic_sub_return(b->size, &buf->bytes_used) < 0);
	if (b->size > MIN_TTYB_SIZE)
		kfree(b);
	else if (b->size > 0)
		llist_add(&b->free, &buf->free_list);
}

int __tty_buffer_request_room(struct tty_port *port, size_t size, bool flags)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *b = buf->tail, *n;
	int left;
	bool omitted = b->flags & TTYB_FLAGS_OMITTED;
	if (omitted)
		left = 2 * b->size - b->used;
	else
		left = b->size - b->used;
	bool change = omitted && flags;
	if (change || left < (int)size) {
		n = tty_buffer_alloc(port, size);
		if (n) {
			n->flags = flags ? 0 : TTYB_FLAGS_OMITTED;
			buf->tail = n;
			/* The worker may see the link before the commit of
			 * the old tail: publish the commit first. */
			store_commit(b, b->used);
			__atomic_store_n(&b->next, n, __ATOMIC_RELEASE);
		} else if (change) {
			size = 0;
		} else {
			size = (size_t)left;
		}
	}
	return (int)size;
}

template <typename CopyFlags>
size_t insert_flip(struct tty_port *port, const u8 *chars, size_t size, bool need_flags, CopyFlags copy_flags)
{
	size_t copied = 0;
	do {
		size_t goal = min_t(size_t, size - copied, TTY_BUFFER_PAGE);
		int space = __tty_buffer_request_room(port, goal, need_flags);
		struct tty_buffer *tb = port->buf.tail;
		if (space <= 0)
			break;
		memcpy(char_buf_ptr(tb, tb->used), chars, (size_t)space);
		if (!(tb->flags & TTYB_FLAGS_OMITTED))
			copy_flags(flag_buf_ptr(tb, tb->used), copied, (size_t)space);
		tb->used += space;
		copied += (size_t)space;
		chars += space;
	} while (copied < size);
	return copied;
}

void flush_to_ldisc(struct work_item *work)
{
	struct tty_port *port = container_of(work, struct tty_port, buf.work);
	struct tty_bufhead *buf = &port->buf;

	mutex_lock(&buf->lock);
	while (1) {
		struct tty_buffer *head = buf->head;
		/* An exclusive user wants the lock: yield at this boundary. */
		if (atomic_read(&buf->exclusive_waiters))
			break;
		struct tty_buffer *next = load_next(head);
		int count = load_commit(head) - head->read;
		if (!count) {
			if (next == nullptr)
				break;
			buf->head = next;
			tty_buffer_free(port, head);
			continue;
		}
		const u8 *p = char_buf_ptr(head, head->read);
		const u8 *f = (head->flags & TTYB_FLAGS_OMITTED) ? nullptr : flag_buf_ptr(head, head->read);
		size_t rcvd = port->client_ops->receive_buf(port, p, f, (size_t)count);
		if (!rcvd)
			break;
		/* Typed secrets must not linger in freed chunks. */
		memset((void *)p, 0, rcvd);
		head->read += (int)rcvd;
		cond_resched();
	}
	mutex_unlock(&buf->lock);
}

} // namespace

extern "C" void tty_buffer_free_all(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *p;
	struct llist_node *llist;
	int freed = 0;

	while ((p = buf->head) != nullptr) {
		buf->head = p->next;
		freed += p->size;
		if (p->size > 0)
			kfree(p);
	}
	llist = llist_del_all(&buf->free_list);
	for (struct llist_node *n = llist; n;) {
		struct llist_node *nn = n->next;
		p = container_of(n, struct tty_buffer, free);
		kfree(p);
		n = nn;
	}
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	int still_used = atomic_xchg(&buf->bytes_used, 0);
	WARN(still_used != freed, "we still have not freed %d bytes!", still_used - freed);
}

extern "C" void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld)
{
	struct tty_port *port = tty->port;
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *next;

	atomic_inc(&buf->exclusive_waiters);
	mutex_lock(&buf->lock);
	/* The driver keeps filling the tail: everything before it goes. */
	while ((next = load_next(buf->head)) != nullptr) {
		tty_buffer_free(port, buf->head);
		buf->head = next;
	}
	buf->head->read = load_commit(buf->head);
	if (ld && ld->ops->flush_buffer)
		ld->ops->flush_buffer(tty);
	atomic_dec(&buf->exclusive_waiters);
	mutex_unlock(&buf->lock);
}

extern "C" int tty_buffer_request_room(struct tty_port *port, size_t size)
{
	return __tty_buffer_request_room(port, size, true);
}

extern "C" size_t tty_insert_flip_string_fixed_flag(struct tty_port *port, const u8 *chars, u8 flag, size_t size)
{
	bool flags = flag != TTY_NORMAL;
	return insert_flip(port, chars, size, flags,
			   [flag](u8 *dst, size_t, size_t n) { memset(dst, flag, n); });
}

extern "C" size_t tty_insert_flip_string_flags(struct tty_port *port, const u8 *chars, const u8 *flags, size_t size)
{
	return insert_flip(port, chars, size, true,
			   [flags](u8 *dst, size_t done, size_t n) { memcpy(dst, flags + done, n); });
}

extern "C" int __tty_insert_flip_char(struct tty_port *port, u8 ch, u8 flag)
{
	bool flags = flag != TTY_NORMAL;
	if (!__tty_buffer_request_room(port, 1, flags))
		return 0;
	struct tty_buffer *tb = port->buf.tail;
	if (!(tb->flags & TTYB_FLAGS_OMITTED))
		*flag_buf_ptr(tb, tb->used) = flag;
	*char_buf_ptr(tb, tb->used++) = ch;
	return 1;
}

extern "C" size_t tty_prepare_flip_string(struct tty_port *port, u8 **chars, size_t size)
{
	int space = __tty_buffer_request_room(port, size, false);
	if (likely(space)) {
		struct tty_buffer *tb = port->buf.tail;
		*chars = char_buf_ptr(tb, tb->used);
		if (!(tb->flags & TTYB_FLAGS_OMITTED))
			memset(flag_buf_ptr(tb, tb->used), TTY_NORMAL, (size_t)space);
		tb->used += space;
	}
	return (size_t)space;
}

extern "C" size_t tty_ldisc_receive_buf(struct tty_ldisc *ld, const u8 *p, const u8 *f, size_t count)
{
	if (ld->ops->receive_buf2) {
		count = ld->ops->receive_buf2(ld->tty, p, f, count);
	} else {
		count = min_t(size_t, count, ld->tty->receive_room);
		if (count && ld->ops->receive_buf)
			ld->ops->receive_buf(ld->tty, p, f, count);
	}
	return count;
}

extern "C" void tty_flip_buffer_push(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	store_commit(buf->tail, buf->tail->used);
	queue_work(system_unbound_wq, &buf->work);
}

extern "C" size_t tty_insert_flip_string_and_push_buffer(struct tty_port *port, const u8 *chars, size_t size)
{
	struct tty_bufhead *buf = &port->buf;
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	size = tty_insert_flip_string(port, chars, size);
	if (size)
		store_commit(buf->tail, buf->tail->used);
	spin_unlock_irqrestore(&port->lock, flags);
	queue_work(system_unbound_wq, &buf->work);
	return size;
}

extern "C" void tty_buffer_init(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	mutex_init(&buf->lock);
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	init_llist_head(&buf->free_list);
	atomic_set(&buf->bytes_used, 0);
	atomic_set(&buf->exclusive_waiters, 0);
	INIT_WORK(&buf->work, flush_to_ldisc);
	buf->bytes_limit = TTY_BUFFER_LIMIT;
}

extern "C" void tty_buffer_lock_exclusive(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	atomic_inc(&buf->exclusive_waiters);
	mutex_lock(&buf->lock);
}

extern "C" void tty_buffer_unlock_exclusive(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	bool restart = load_commit(buf->head) != buf->head->read;
	atomic_dec(&buf->exclusive_waiters);
	mutex_unlock(&buf->lock);
	if (restart)
		queue_work(system_unbound_wq, &buf->work);
}

extern "C" unsigned int tty_buffer_space_avail(struct tty_port *port)
{
	int space = port->buf.bytes_limit - atomic_read(&port->buf.bytes_used);
	return (unsigned int)max(space, 0);
}

extern "C" int tty_buffer_set_limit(struct tty_port *port, int limit)
{
	if (limit < MIN_TTYB_SIZE)
		return -EINVAL;
	port->buf.bytes_limit = limit;
	return 0;
}

extern "C" void tty_buffer_set_lock_subclass(struct tty_port *) {}

extern "C" bool tty_buffer_restart_work(struct tty_port *port)
{
	return queue_work(system_unbound_wq, &port->buf.work);
}

extern "C" bool tty_buffer_cancel_work(struct tty_port *port)
{
	return cancel_work_sync(&port->buf.work);
}

extern "C" void tty_buffer_flush_work(struct tty_port *port)
{
	flush_work(&port->buf.work);
}
