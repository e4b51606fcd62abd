/* FIFO ring buffers of fixed-size elements with a power-of-two capacity,
 * so the free-running 32-bit indexes are masked instead of wrapped and a
 * full ring is told from an empty one without a spare slot.  One producer
 * (changing only in) and one consumer (changing only out) need no lock.
 * Record rings store variable-length messages, each behind a 1- or 2-byte
 * length field (low byte first). */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>

struct scatterlist;

struct __kfifo {
	unsigned int in;
	unsigned int out;
	unsigned int mask;
	unsigned int esize;
	void *data;
};
static_assert(sizeof(struct __kfifo) == 24);

__BEGIN_DECLS
int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask);
void __kfifo_free(struct __kfifo *fifo);
int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize);
unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len);
unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len);
unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len);
int __kfifo_from_user(struct __kfifo *fifo, const void *from, unsigned long len, unsigned int *copied);
int __kfifo_to_user(struct __kfifo *fifo, void *to, unsigned long len, unsigned int *copied);

unsigned int __kfifo_dma_in_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len);
unsigned int __kfifo_dma_out_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len);

unsigned int __kfifo_max_r(unsigned int len, size_t recsize);
unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize);
void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize);
int __kfifo_from_user_r(struct __kfifo *fifo, const void *from, unsigned long len, unsigned int *copied,
			size_t recsize);
int __kfifo_to_user_r(struct __kfifo *fifo, void *to, unsigned long len, unsigned int *copied, size_t recsize);
unsigned int __kfifo_dma_in_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize);
void __kfifo_dma_in_finish_r(struct __kfifo *fifo, unsigned int len, size_t recsize);
unsigned int __kfifo_dma_out_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize);
void __kfifo_dma_out_finish_r(struct __kfifo *fifo, size_t recsize);
__END_DECLS

static inline unsigned int kfifo_used(const struct __kfifo *fifo) { return fifo->in - fifo->out; }
static inline unsigned int kfifo_unused(const struct __kfifo *fifo)
{
	return (fifo->mask + 1) - (fifo->in - fifo->out);
}
static inline unsigned int kfifo_size(const struct __kfifo *fifo) { return fifo->mask + 1; }
static inline bool kfifo_is_empty(const struct __kfifo *fifo) { return fifo->in == fifo->out; }
static inline bool kfifo_is_full(const struct __kfifo *fifo) { return kfifo_used(fifo) > fifo->mask; }
static inline void kfifo_reset(struct __kfifo *fifo) { fifo->in = fifo->out = 0; }
