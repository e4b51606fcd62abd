/* A fixed-size text buffer that records overflow instead of failing half-way:
 * producers add text and check once at the end whether it all fit.  Used by
 * tracing and diagnostic code that builds text under locks. */
#pragma once

#include <vemar/types.h>
#include <stdarg.h>

struct seq_buf {
	char *buffer;
	size_t size;
	size_t len;	/* bytes used; size + 1 once the buffer has overflowed */
	u64 readpos;	/* bytes already copied out */
};

static inline void seq_buf_clear(struct seq_buf *s)
{
	s->len = 0;
	s->readpos = 0;
}

static inline void seq_buf_init(struct seq_buf *s, char *buf, size_t size)
{
	s->buffer = buf;
	s->size = size;
	seq_buf_clear(s);
}

static inline bool seq_buf_has_overflowed(const struct seq_buf *s)
{
	return s->len > s->size;
}

static inline void seq_buf_set_overflow(struct seq_buf *s)
{
	s->len = s->size + 1;
}

/* Bytes of the buffer that hold text. */
static inline size_t seq_buf_used(const struct seq_buf *s)
{
	return s->len < s->size ? s->len : s->size;
}

__BEGIN_DECLS
int seq_buf_printf(struct seq_buf *s, const char *fmt, ...) __printf(2, 3);
int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args) __printf(2, 0);
int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary);
int seq_buf_puts(struct seq_buf *s, const char *str);
int seq_buf_putc(struct seq_buf *s, unsigned char c);
int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len);
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len);
int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii);
__END_DECLS
