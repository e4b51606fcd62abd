/* Sequential files: output routines that render records into a buffer,
 * and the open, release and read of files built on an iterator. */
#include <vemar/seq_file.h>
#include <vemar/fs.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/printk.h>
#include <vemar/list.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>
#include <asm/memory.h>
#include "internal.h"

namespace {
struct kmem_cache *seq_file_cache;

void seq_set_overflow(struct seq_file *m)
{
	m->count = m->size;
}

void *seq_buf_alloc(unsigned long size)
{
	if (unlikely(size > 0x7ffff000UL))
		return nullptr;
	return kvmalloc(size, GFP_KERNEL_ACCOUNT);
}

struct seq_file *alloc_seq()
{
	if (seq_file_cache) {
		void *p = kmem_cache_alloc(seq_file_cache, GFP_KERNEL);
		if (p)
			memset(p, 0, sizeof(struct seq_file));
		return (struct seq_file *)p;
	}
	return (struct seq_file *)kzalloc(sizeof(struct seq_file), GFP_KERNEL);
}

void free_seq(struct seq_file *p)
{
	if (seq_file_cache)
		kmem_cache_free(seq_file_cache, p);
	else
		kfree(p);
}

/* Renders from record index m->index until offset bytes have been skipped. */
int traverse(struct seq_file *m, loff_t offset)
{
	loff_t pos = 0;
	int error = 0;
	void *p;

	m->index = 0;
	m->count = m->from = 0;
	if (!offset)
		return 0;
	if (!m->buf) {
		m->buf = (char *)seq_buf_alloc(m->size = PAGE_SIZE);
		if (!m->buf)
			return -ENOMEM;
	}
	p = m->op->start(m, &m->index);
	while (p) {
		error = (int)PTR_ERR(p);
		if (IS_ERR(p))
			break;
		error = m->op->show(m, p);
		if (error < 0)
			break;
		if (unlikely(error)) {
			error = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m))
			goto Eoverflow;
		p = m->op->next(m, p, &m->index);
		if (pos + (loff_t)m->count > offset) {
			m->from = (size_t)(offset - pos);
			m->count -= m->from;
			break;
		}
		pos += (loff_t)m->count;
		m->count = 0;
		if (pos == offset)
			break;
	}
	m->op->stop(m, p);
	return error;

Eoverflow:
	m->op->stop(m, p);
	kvfree(m->buf);
	m->count = 0;
	m->buf = (char *)seq_buf_alloc(m->size <<= 1);
	return !m->buf ? -ENOMEM : -EAGAIN;
}

void *single_start(struct seq_file *, loff_t *pos)
{
	return *pos ? nullptr : SEQ_START_TOKEN;
}

void *single_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

void single_stop(struct seq_file *, void *) {}
} // namespace

void seq_file_init(void)
{
	seq_file_cache = kmem_cache_create("seq_file", sizeof(struct seq_file), 0, SLAB_ACCOUNT | SLAB_PANIC, nullptr);
}

int seq_open(struct file *file, const struct seq_operations *op)
{
	struct seq_file *p;

	WARN_ON(file->private_data);
	p = alloc_seq();
	if (!p)
		return -ENOMEM;
	file->private_data = p;
	mutex_init(&p->lock);
	p->op = op;
	p->file = file;
	file->f_mode &= ~FMODE_PWRITE;
	return 0;
}

int seq_release(struct inode *, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	kvfree(m->buf);
	free_seq(m);
	return 0;
}

void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	int rc;
	void *priv;
	struct seq_file *seq;

	priv = kzalloc((size_t)psize, GFP_KERNEL_ACCOUNT);
	if (!priv)
		goto out;
	rc = seq_open(f, ops);
	if (rc < 0)
		goto out_free;
	seq = (struct seq_file *)f->private_data;
	seq->private_data = priv;
	return priv;
out_free:
	kfree(priv);
out:
	return nullptr;
}

int seq_open_private(struct file *filp, const struct seq_operations *ops, int psize)
{
	return __seq_open_private(filp, ops, psize) ? 0 : -ENOMEM;
}

int seq_release_private(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	kfree(seq->private_data);
	seq->private_data = nullptr;
	return seq_release(inode, file);
}

int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	struct seq_operations *op = (struct seq_operations *)kmalloc(sizeof(*op), GFP_KERNEL_ACCOUNT);
	int res = -ENOMEM;

	if (op) {
		op->start = single_start;
		op->next = single_next;
		op->stop = single_stop;
		op->show = show;
		res = seq_open(file, op);
		if (!res)
			((struct seq_file *)file->private_data)->private_data = data;
		else
			kfree(op);
	}
	return res;
}

int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data, size_t size)
{
	char *buf = (char *)seq_buf_alloc(size);
	int ret;
	if (!buf)
		return -ENOMEM;
	ret = single_open(file, show, data);
	if (ret) {
		kvfree(buf);
		return ret;
	}
	((struct seq_file *)file->private_data)->buf = buf;
	((struct seq_file *)file->private_data)->size = size;
	return 0;
}

int single_release(struct inode *inode, struct file *file)
{
	const struct seq_operations *op = ((struct seq_file *)file->private_data)->op;
	int res = seq_release(inode, file);
	kfree(op);
	return res;
}

long seq_read_kernel(struct file *file, char *buf, size_t size, loff_t *ppos)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	size_t copied = 0;
	size_t n;
	void *p;
	int err = 0;

	if (!size)
		return 0;
	mutex_lock(&m->lock);
	if (unlikely(*ppos != m->read_pos)) {
		while ((err = traverse(m, *ppos)) == -EAGAIN)
			;
		if (err) {
			m->read_pos = 0;
			m->index = 0;
			m->count = 0;
			goto done;
		}
		m->read_pos = *ppos;
	}
	if (!m->buf) {
		m->buf = (char *)seq_buf_alloc(m->size = PAGE_SIZE);
		if (!m->buf) {
			err = -ENOMEM;
			goto done;
		}
	}
	if (m->count) {
		n = m->count < size ? m->count : size;
		memcpy(buf, m->buf + m->from, n);
		m->count -= n;
		m->from += n;
		copied += n;
		if (m->count)
			goto done;
	}
	m->from = 0;
	p = m->op->start(m, &m->index);
	while (1) {
		err = (int)PTR_ERR(p);
		if (!p || IS_ERR(p))
			break;
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (unlikely(err))
			m->count = 0;
		if (unlikely(!m->count)) {
			p = m->op->next(m, p, &m->index);
			continue;
		}
		if (!seq_has_overflowed(m))
			goto Fill;
		m->op->stop(m, p);
		kvfree(m->buf);
		m->count = 0;
		m->buf = (char *)seq_buf_alloc(m->size <<= 1);
		if (!m->buf) {
			err = -ENOMEM;
			goto done;
		}
		p = m->op->start(m, &m->index);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto done;
Fill:
	while (1) {
		size_t offs = m->count;
		loff_t pos = m->index;

		p = m->op->next(m, p, &m->index);
		if (pos == m->index)
			m->index++;
		if (!p || IS_ERR(p))
			break;
		if (m->count >= size - copied)
			break;
		err = m->op->show(m, p);
		if (err > 0) {
			m->count = offs;
		} else if (err || seq_has_overflowed(m)) {
			m->count = offs;
			break;
		}
	}
	m->op->stop(m, p);
	n = m->count < size - copied ? m->count : size - copied;
	memcpy(buf + copied, m->buf, n);
	copied += n;
	m->count -= n;
	m->from = n;
done:
	if (unlikely(!copied)) {
		copied = m->count ? (size_t)-EFAULT : (size_t)err;
	} else {
		*ppos += (loff_t)copied;
		m->read_pos += (loff_t)copied;
	}
	mutex_unlock(&m->lock);
	return (long)copied;
}

loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	loff_t retval = -EINVAL;

	mutex_lock(&m->lock);
	switch (whence) {
	case 1:
		offset += file->f_pos;
		[[fallthrough]];
	case 0:
		if (offset < 0)
			break;
		retval = offset;
		if (offset != m->read_pos) {
			while ((retval = traverse(m, offset)) == -EAGAIN)
				;
			if (retval) {
				file->f_pos = 0;
				m->read_pos = 0;
				m->index = 0;
				m->count = 0;
			} else {
				m->read_pos = offset;
				retval = file->f_pos = offset;
			}
		} else {
			file->f_pos = offset;
		}
	}
	mutex_unlock(&m->lock);
	return retval;
}

void seq_vprintf(struct seq_file *m, const char *f, va_list args)
{
	int len;

	if (m->count < m->size) {
		len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
		if (m->count + (size_t)len < m->size) {
			m->count += (size_t)len;
			return;
		}
	}
	seq_set_overflow(m);
}

void seq_printf(struct seq_file *m, const char *f, ...)
{
	va_list args;
	va_start(args, f);
	seq_vprintf(m, f, args);
	va_end(args);
}

void seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}

void seq_write(struct seq_file *seq, const void *data, size_t len)
{
	if (seq->count + len < seq->size) {
		memcpy(seq->buf + seq->count, data, len);
		seq->count += len;
		return;
	}
	seq_set_overflow(seq);
}

void seq_puts(struct seq_file *m, const char *s)
{
	seq_write(m, s, strlen(s));
}

void seq_pad(struct seq_file *m, char c)
{
	size_t size = m->pad_until - m->count;
	if (m->pad_until > m->count) {
		if (size + m->count > m->size) {
			seq_set_overflow(m);
			return;
		}
		memset(m->buf + m->count, ' ', size);
		m->count += size;
	}
	if (c)
		seq_putc(m, c);
}

void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num)
{
	if (delimiter && *delimiter)
		seq_puts(m, delimiter);
	seq_printf(m, "%llu", num);
}

void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num)
{
	if (delimiter && *delimiter)
		seq_puts(m, delimiter);
	seq_printf(m, "%lld", num);
}

void seq_escape_mem(struct seq_file *m, const char *src, size_t len, unsigned int, const char *esc)
{
	/* Octal escapes for the characters named in esc. */
	for (size_t i = 0; i < len; i++) {
		unsigned char c = (unsigned char)src[i];
		if (esc && strchr(esc, c) && c) {
			seq_printf(m, "\\%03o", c);
		} else {
			seq_putc(m, (char)c);
		}
	}
}

void seq_escape(struct seq_file *m, const char *s, const char *esc)
{
	seq_escape_mem(m, s, strlen(s), 0, esc);
}

int seq_path(struct seq_file *m, const struct path *path, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int res = -1;

	if (size) {
		char *p = d_path(path, buf, (int)size);
		if (!IS_ERR(p)) {
			size_t l = strlen(p);
			char tmp[256];
			if (l < sizeof(tmp)) {
				memcpy(tmp, p, l + 1);
				seq_escape(m, tmp, esc);
				res = (int)l;
				return res;
			}
		}
	}
	seq_set_overflow(m);
	return res;
}

int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc)
{
	char tmp[256];
	char *p = dentry_path(dentry, tmp, sizeof(tmp));
	if (IS_ERR(p)) {
		seq_set_overflow(m);
		return -1;
	}
	seq_escape(m, p, esc);
	return (int)strlen(p);
}

struct hlist_node *seq_hlist_start_percpu(struct hlist_head *head, int *cpu, loff_t pos)
{
	struct hlist_node *node;

	for (*cpu = (int)cpumask_next(-1, cpu_possible_mask); *cpu < (int)nr_cpu_ids;
	     *cpu = (int)cpumask_next(*cpu, cpu_possible_mask)) {
		hlist_for_each(node, per_cpu_ptr(head, *cpu)) {
			if (pos-- == 0)
				return node;
		}
	}
	return nullptr;
}

struct hlist_node *seq_hlist_next_percpu(void *v, struct hlist_head *head, int *cpu, loff_t *pos)
{
	struct hlist_node *node = (struct hlist_node *)v;

	++*pos;
	if (node->next)
		return node->next;
	for (*cpu = (int)cpumask_next(*cpu, cpu_possible_mask); *cpu < (int)nr_cpu_ids;
	     *cpu = (int)cpumask_next(*cpu, cpu_possible_mask)) {
		struct hlist_head *bucket = per_cpu_ptr(head, *cpu);
		if (bucket->first)
			return bucket->first;
	}
	return nullptr;
}
