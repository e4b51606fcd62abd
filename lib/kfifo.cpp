/* FIFO ring buffers.  A copy into or out of the ring is at most two memory
 * copies (before and after the end of the buffer), followed by a store
 * barrier so the data is visible before the caller publishes the index. */
#include <vemar/kfifo.h>
#include <vemar/atomic.h>
#include <vemar/bitops.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/scatterlist.h>
#include <vemar/slab.h>
#include <vemar/string.h>

extern "C" {
/* The architecture's user copies: the number of bytes not copied. */
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);
unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n);
}

namespace {

unsigned int roundup_pow2_u32(unsigned int n, bool *overflow)
{
	*overflow = false;
	if (n <= 1)
		return n;
	if (n > (1U << 31)) {
		*overflow = true;
		return 0;
	}
	return (unsigned int)__roundup_pow_of_two(n);
}

void kfifo_copy_in(struct __kfifo *fifo, const void *src, unsigned int len, unsigned int off)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;
	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min(len, size - off);
	memcpy((char *)fifo->data + off, src, l);
	memcpy(fifo->data, (const char *)src + l, len - l);
	smp_wmb();
}

void kfifo_copy_out(struct __kfifo *fifo, void *dst, unsigned int len, unsigned int off)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;
	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min(len, size - off);
	memcpy(dst, (const char *)fifo->data + off, l);
	memcpy((char *)dst + l, fifo->data, len - l);
	smp_wmb();
}

/* Returns the elements not copied in full; bytes of a faulting copy that
 * were not written are zero-filled. */
unsigned long kfifo_copy_from_user(struct __kfifo *fifo, const void *from, unsigned int len, unsigned int off,
				   unsigned int *copied)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;
	unsigned long ret;
	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min(len, size - off);
	char *data = (char *)fifo->data;

	ret = __arch_copy_from_user(data + off, from, l);
	if (unlikely(ret)) {
		memset(data + off + (l - ret), 0, ret);
		memset(data, 0, len - l);
		ret = DIV_ROUND_UP(ret + len - l, esize);
	} else {
		ret = __arch_copy_from_user(data, (const char *)from + l, len - l);
		if (unlikely(ret)) {
			memset(data + (len - l - ret), 0, ret);
			ret = DIV_ROUND_UP(ret, esize);
		}
	}
	smp_wmb();
	*copied = len - (unsigned int)ret * esize;
	return ret;
}

unsigned long kfifo_copy_to_user(struct __kfifo *fifo, void *to, unsigned int len, unsigned int off,
				 unsigned int *copied)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;
	unsigned long ret;
	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min(len, size - off);
	const char *data = (const char *)fifo->data;

	ret = __arch_copy_to_user(to, data + off, l);
	if (unlikely(ret))
		ret = DIV_ROUND_UP(ret + len - l, esize);
	else {
		ret = __arch_copy_to_user((char *)to + l, data, len - l);
		if (unlikely(ret))
			ret = DIV_ROUND_UP(ret, esize);
	}
	smp_wmb();
	*copied = len - (unsigned int)ret * esize;
	return ret;
}

unsigned int kfifo_out_copy_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize,
			      unsigned int *n);

/* The length field of the record at the out position. */
unsigned int kfifo_peek_n(struct __kfifo *fifo, size_t recsize)
{
	const unsigned char *data = (const unsigned char *)fifo->data;
	unsigned int mask = fifo->mask;
	unsigned int l = data[fifo->out & mask];
	if (--recsize)
		l |= (unsigned int)data[(fifo->out + 1) & mask] << 8;
	return l;
}

void kfifo_poke_n(struct __kfifo *fifo, unsigned int n, size_t recsize)
{
	unsigned char *data = (unsigned char *)fifo->data;
	unsigned int mask = fifo->mask;
	data[fifo->in & mask] = (unsigned char)n;
	if (recsize > 1)
		data[(fifo->in + 1) & mask] = (unsigned char)(n >> 8);
}

unsigned int kfifo_out_copy_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize,
			      unsigned int *n)
{
	*n = kfifo_peek_n(fifo, recsize);
	if (len > *n)
		len = *n;
	kfifo_copy_out(fifo, buf, len, fifo->out + (unsigned int)recsize);
	return len;
}

/* Entries for one contiguous part of the buffer: an entry grows page by
 * page while the next page is physically adjacent. */
unsigned int setup_sgl_buf(struct scatterlist *sgl, char *buf, int nents, unsigned int len)
{
	if (!nents || !len)
		return 0;

	int n = 0;
	struct page *page = virt_to_page(buf);
	unsigned int off = (unsigned int)offset_in_page(buf);
	unsigned int l = 0;

	while (len >= l + PAGE_SIZE - off) {
		l += PAGE_SIZE;
		buf += PAGE_SIZE;
		struct page *npage = virt_to_page(buf);
		if (page_to_pfn(npage) != page_to_pfn(page) + l / PAGE_SIZE) {
			sg_set_page(sgl, page, l - off, off);
			sgl = sg_next(sgl);
			if (++n == nents || !sgl)
				return (unsigned int)n;
			page = npage;
			len -= l - off;
			l = off = 0;
		}
	}
	sg_set_page(sgl, page, len, off);
	return (unsigned int)n + 1;
}

unsigned int setup_sgl(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len, unsigned int off)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;

	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min(len, size - off);
	unsigned int n = setup_sgl_buf(sgl, (char *)fifo->data + off, nents, l);
	if (n < (unsigned int)nents && len - l) {
		struct scatterlist *next = sgl;
		for (unsigned int k = 0; k < n && next; k++)
			next = sg_next(next);
		if (next)
			n += setup_sgl_buf(next, (char *)fifo->data, nents - (int)n, len - l);
	}
	return n;
}

} // namespace

extern "C" {

unsigned int __kfifo_dma_in_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);
	if (len > l)
		len = l;
	return setup_sgl(fifo, sgl, nents, len, fifo->in);
}

unsigned int __kfifo_dma_out_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len)
{
	unsigned int l = fifo->in - fifo->out;
	if (len > l)
		len = l;
	return setup_sgl(fifo, sgl, nents, len, fifo->out);
}

unsigned int __kfifo_dma_in_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > kfifo_unused(fifo))
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->in + (unsigned int)recsize);
}

void __kfifo_dma_in_finish_r(struct __kfifo *fifo, unsigned int len, size_t recsize)
{
	len = __kfifo_max_r(len, recsize);
	kfifo_poke_n(fifo, len, recsize);
	fifo->in += len + (unsigned int)recsize;
}

unsigned int __kfifo_dma_out_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > fifo->in - fifo->out)
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->out + (unsigned int)recsize);
}

void __kfifo_dma_out_finish_r(struct __kfifo *fifo, size_t recsize)
{
	unsigned int len = kfifo_peek_n(fifo, recsize);
	fifo->out += len + (unsigned int)recsize;
}

int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
	bool overflow;
	size = roundup_pow2_u32(size, &overflow);

	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;

	if (size < 2) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -EINVAL;
	}

	fifo->data = kmalloc_array(esize, size, gfp_mask);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = size - 1;
	return 0;
}

void __kfifo_free(struct __kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = nullptr;
	fifo->mask = 0;
}

int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	size /= (unsigned int)esize;
	if (size)
		size = (unsigned int)__rounddown_pow_of_two(size);

	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	fifo->data = buffer;

	if (size < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = size - 1;
	return 0;
}

unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);
	if (len > l)
		len = l;
	kfifo_copy_in(fifo, buf, len, fifo->in);
	fifo->in += len;
	return len;
}

unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len)
{
	unsigned int l = fifo->in - fifo->out;
	if (len > l)
		len = l;
	kfifo_copy_out(fifo, buf, len, fifo->out);
	return len;
}

unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}

int __kfifo_from_user(struct __kfifo *fifo, const void *from, unsigned long len, unsigned int *copied)
{
	int err = 0;
	unsigned long n = len;
	if (fifo->esize != 1)
		n /= fifo->esize;
	unsigned int l = kfifo_unused(fifo);
	if (n > l)
		n = l;
	unsigned long ret = kfifo_copy_from_user(fifo, from, (unsigned int)n, fifo->in, copied);
	if (unlikely(ret)) {
		n -= ret;
		err = -EFAULT;
	}
	fifo->in += (unsigned int)n;
	return err;
}

int __kfifo_to_user(struct __kfifo *fifo, void *to, unsigned long len, unsigned int *copied)
{
	int err = 0;
	unsigned long n = len;
	if (fifo->esize != 1)
		n /= fifo->esize;
	unsigned int l = fifo->in - fifo->out;
	if (n > l)
		n = l;
	unsigned long ret = kfifo_copy_to_user(fifo, to, (unsigned int)n, fifo->out, copied);
	if (unlikely(ret)) {
		n -= ret;
		err = -EFAULT;
	}
	fifo->out += (unsigned int)n;
	return err;
}

unsigned int __kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1U << (recsize << 3)) - 1;
	return len > max ? max : len;
}

unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize)
{
	return kfifo_peek_n(fifo, recsize);
}

unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	/* A record longer than its length field can describe would be read
	 * back with a truncated length and corrupt every later record. */
	if (len > __kfifo_max_r(len, recsize))
		return 0;
	if ((u64)len + recsize > kfifo_unused(fifo))
		return 0;
	kfifo_poke_n(fifo, len, recsize);
	kfifo_copy_in(fifo, buf, len, fifo->in + (unsigned int)recsize);
	fifo->in += len + (unsigned int)recsize;
	return len;
}

unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;
	if (fifo->in == fifo->out)
		return 0;
	return kfifo_out_copy_r(fifo, buf, len, recsize, &n);
}

unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;
	if (fifo->in == fifo->out)
		return 0;
	len = kfifo_out_copy_r(fifo, buf, len, recsize, &n);
	fifo->out += n + (unsigned int)recsize;
	return len;
}

void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize)
{
	unsigned int n = kfifo_peek_n(fifo, recsize);
	fifo->out += n + (unsigned int)recsize;
}

int __kfifo_from_user_r(struct __kfifo *fifo, const void *from, unsigned long len, unsigned int *copied,
			size_t recsize)
{
	len = __kfifo_max_r((unsigned int)min(len, (unsigned long)U32_MAX), recsize);
	if (len + recsize > kfifo_unused(fifo)) {
		*copied = 0;
		return 0;
	}
	kfifo_poke_n(fifo, (unsigned int)len, recsize);
	unsigned long ret = kfifo_copy_from_user(fifo, from, (unsigned int)len, fifo->in + (unsigned int)recsize,
						 copied);
	if (unlikely(ret)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->in += (unsigned int)len + (unsigned int)recsize;
	return 0;
}

int __kfifo_to_user_r(struct __kfifo *fifo, void *to, unsigned long len, unsigned int *copied, size_t recsize)
{
	if (fifo->in == fifo->out) {
		*copied = 0;
		return 0;
	}
	unsigned int n = kfifo_peek_n(fifo, recsize);
	if (len > n)
		len = n;
	unsigned long ret = kfifo_copy_to_user(fifo, to, (unsigned int)len, fifo->out + (unsigned int)recsize,
					       copied);
	if (unlikely(ret)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->out += n + (unsigned int)recsize;
	return 0;
}

} // extern "C"
