/* The driver side of the flip buffers: terminal drivers append received
 * characters with their status flags to their port and push them towards
 * the line discipline (drivers/tty/tty_buffer.cpp).  Callable from
 * interrupt context; one producer per port at a time. */
#pragma once

#include <vemar/tty_port.h>

struct tty_ldisc;

__BEGIN_DECLS
int tty_buffer_request_room(struct tty_port *port, size_t size);
size_t tty_insert_flip_string_fixed_flag(struct tty_port *port, const u8 *chars, u8 flag, size_t size);
size_t tty_insert_flip_string_flags(struct tty_port *port, const u8 *chars, const u8 *flags, size_t size);
int __tty_insert_flip_char(struct tty_port *port, u8 ch, u8 flag);
size_t tty_prepare_flip_string(struct tty_port *port, u8 **chars, size_t size);
void tty_flip_buffer_push(struct tty_port *port);
size_t tty_insert_flip_string_and_push_buffer(struct tty_port *port, const u8 *chars, size_t size);
size_t tty_ldisc_receive_buf(struct tty_ldisc *ld, const u8 *p, const u8 *f, size_t count);
__END_DECLS

static inline int tty_insert_flip_char(struct tty_port *port, u8 ch, u8 flag)
{
	struct tty_buffer *tb = port->buf.tail;
	bool change = (tb->flags & TTYB_FLAGS_OMITTED) && flag != TTY_NORMAL;
	if (!change && tb->used < tb->size) {
		u8 *data = tty_buffer_data(tb);
		if (!(tb->flags & TTYB_FLAGS_OMITTED))
			data[tb->size + tb->used] = flag;
		data[tb->used++] = ch;
		return 1;
	}
	return __tty_insert_flip_char(port, ch, flag);
}

static inline size_t tty_insert_flip_string(struct tty_port *port, const u8 *chars, size_t size)
{
	return tty_insert_flip_string_fixed_flag(port, chars, TTY_NORMAL, size);
}
