/* The lock-free kernel log ring.
 *
 * Two rings work together: a ring of descriptors (one per record, with the
 * record's metadata in a parallel info array) and a ring of text bytes in
 * which each record owns one block.  Every state change is a
 * compare-and-exchange on a descriptor's state word or on one of the four
 * head/tail counters, ordered so that:
 *  - a block's ID word is written before its descriptor leaves "reserved";
 *  - the descriptor tail only moves past finalized or reusable descriptors;
 *  - text space is recycled only after its descriptor was made reusable;
 *  - a reader re-checks the descriptor after copying, so a record recycled
 *    while it was being copied is reported as gone, never as torn text.
 * The seq_cst compare-and-exchange of <vemar/atomic.h> gives the full
 * barriers; smp_rmb separates the two reads of a descriptor. */
#include "printk_ringbuffer.h"
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/string.h>
#include <asm/irqflags.h>

namespace {

/* ---- descriptor ring ------------------------------------------------- */

inline u64 desc_count(const prb_desc_ring *dr)
{
	return 1ULL << dr->count_bits;
}

inline u64 desc_index(const prb_desc_ring *dr, u64 id)
{
	return id & (desc_count(dr) - 1);
}

inline log_descriptor *to_desc(prb_desc_ring *dr, u64 id)
{
	return &dr->descs[desc_index(dr, id)];
}

inline log_record_info *to_info(prb_desc_ring *dr, u64 id)
{
	return &dr->infos[desc_index(dr, id)];
}

inline u64 sv_id(u64 sv)
{
	return sv & DESC_ID_MASK;
}

inline desc_state sv_state(u64 sv)
{
	return (desc_state)(sv >> DESC_FLAGS_SHIFT);
}

inline u64 read_u64(atomic64_t *v)
{
	return (u64)atomic64_read(v);
}

inline bool cmpxchg_u64(atomic64_t *v, u64 *old, u64 new_val)
{
	s64 o = (s64)*old;
	bool ok = atomic64_try_cmpxchg(v, &o, (s64)new_val);
	*old = (u64)o;
	return ok;
}

/* The result of looking at a descriptor under a given ID: one of the four
 * states, or "miss" when the slot holds another ID. */
enum class look { miss, reserved, committed, finalized, reusable };

inline look look_of(u64 id, u64 sv)
{
	if (sv_id(sv) != sv_id(id))
		return look::miss;
	switch (sv_state(sv)) {
	case desc_state::reserved:
		return look::reserved;
	case desc_state::committed:
		return look::committed;
	case desc_state::finalized:
		return look::finalized;
	default:
		return look::reusable;
	}
}

struct desc_copy {
	u64 state_word;
	u64 text_begin;
	u64 text_next;
};

/* Copies the descriptor of `id` (positions, and optionally the sequence and
 * caller of its info).  The copy is consistent with the returned state: the
 * state word is read again after the copy. */
look desc_read(prb_desc_ring *dr, u64 id, desc_copy *out, u64 *seq_out, u32 *caller_out)
{
	log_descriptor *d = to_desc(dr, id);
	log_record_info *info = to_info(dr, id);
	u64 sv = (u64)atomic64_read_acquire(&d->state_word);
	look st = look_of(id, sv);
	if (st == look::miss || st == look::reserved) {
		out->state_word = sv;
		return st;
	}
	smp_rmb();
	out->text_begin = READ_ONCE(d->text_begin);
	out->text_next = READ_ONCE(d->text_next);
	if (seq_out)
		*seq_out = READ_ONCE(info->sequence);
	if (caller_out)
		*caller_out = READ_ONCE(info->caller);
	smp_rmb();
	sv = read_u64(&d->state_word);
	out->state_word = sv;
	return look_of(id, sv);
}

void desc_make_final(prb_desc_ring *dr, u64 id)
{
	u64 prev = DESC_SV(id, desc_state::committed);
	cmpxchg_u64(&to_desc(dr, id)->state_word, &prev, DESC_SV(id, desc_state::finalized));
}

void desc_make_reusable(prb_desc_ring *dr, u64 id)
{
	u64 prev = DESC_SV(id, desc_state::finalized);
	cmpxchg_u64(&to_desc(dr, id)->state_word, &prev, DESC_SV(id, desc_state::reusable));
}

/* ---- text data ring -------------------------------------------------- */

inline u64 data_size(const prb_data_ring *r)
{
	return 1ULL << r->size_bits;
}

inline u64 data_index(const prb_data_ring *r, u64 lpos)
{
	return lpos & (data_size(r) - 1);
}

inline u64 data_wraps(const prb_data_ring *r, u64 lpos)
{
	return lpos >> r->size_bits;
}

inline u64 wrap_start(const prb_data_ring *r, u64 lpos)
{
	return lpos & ~(data_size(r) - 1);
}

inline bool lpos_dataless(u64 lpos)
{
	return lpos & 1;
}

struct data_block {
	u64 id;
	char data[];
};

inline data_block *to_block(prb_data_ring *r, u64 lpos)
{
	return (data_block *)(r->data + data_index(r, lpos));
}

inline u64 to_blk_size(u64 size)
{
	return ALIGN(size + sizeof(u64), sizeof(u64));
}

/* Whether a text of `size` bytes can have a block at all. */
inline bool data_check_size(const prb_data_ring *r, u64 size)
{
	if (size == 0)
		return true;
	return to_blk_size(size) <= data_size(r) - sizeof(u64);
}

/* A block that would cross the end of the area restarts at the next wrap. */
inline u64 next_lpos(const prb_data_ring *r, u64 begin, u64 blk_size)
{
	u64 next = begin + blk_size;
	if (data_wraps(r, begin) == data_wraps(r, next))
		return next;
	return wrap_start(r, next) + blk_size;
}

/* Whether lpos lies before target.  Positions are 64-bit counters that do
 * not wrap in the life of a system, so the signed distance decides; a
 * window test of one area size would miss a target more than one area
 * ahead (a block larger than half the area placed at the next wrap), let
 * the head run past the tail and overwrite live records. */
inline bool lpos_behind(const prb_data_ring *, u64 lpos, u64 target)
{
	return (s64)(target - lpos) > 0;
}

/* Walks the blocks in [begin, end) making their descriptors reusable; fails
 * at the first block whose record is still being written or was recycled. */
bool data_make_reusable(printk_ringbuffer *rb, u64 begin, u64 end, u64 *next_out)
{
	prb_data_ring *r = &rb->text_data_ring;
	prb_desc_ring *dr = &rb->desc_ring;
	while (lpos_behind(r, begin, end)) {
		data_block *blk = to_block(r, begin);
		u64 id = READ_ONCE(blk->id);
		desc_copy d;
		switch (desc_read(dr, id, &d, nullptr, nullptr)) {
		case look::miss:
		case look::reserved:
		case look::committed:
			return false;
		case look::finalized:
			if (d.text_begin != begin)
				return false;
			desc_make_reusable(dr, id);
			break;
		case look::reusable:
			if (d.text_begin != begin)
				return false;
			break;
		}
		begin = d.text_next;
	}
	*next_out = begin;
	return true;
}

bool data_push_tail(printk_ringbuffer *rb, u64 lpos)
{
	prb_data_ring *r = &rb->text_data_ring;
	if (lpos_dataless(lpos))
		return true;
	u64 tail = read_u64(&r->tail_lpos);
	while (lpos_behind(r, tail, lpos)) {
		u64 next;
		if (!data_make_reusable(rb, tail, lpos, &next)) {
			smp_rmb();
			u64 now = read_u64(&r->tail_lpos);
			if (now == tail)
				return false;
			tail = now;
			continue;
		}
		if (cmpxchg_u64(&r->tail_lpos, &tail, next))
			break;
	}
	return true;
}

/* Allocates a block for `size` text bytes owned by descriptor `id`.
 * Returns the text space, or null with the failed pair recorded. */
char *data_alloc(printk_ringbuffer *rb, u32 size, log_descriptor *d, u64 id)
{
	prb_data_ring *r = &rb->text_data_ring;
	if (size == 0) {
		WRITE_ONCE(d->text_begin, EMPTY_LINE_LPOS);
		WRITE_ONCE(d->text_next, EMPTY_LINE_LPOS);
		return r->data;
	}
	u64 blk_size = to_blk_size(size);
	u64 begin = read_u64(&r->head_lpos);
	u64 next;
	do {
		next = next_lpos(r, begin, blk_size);
		if (!data_push_tail(rb, next - data_size(r))) {
			WRITE_ONCE(d->text_begin, FAILED_LPOS);
			WRITE_ONCE(d->text_next, FAILED_LPOS);
			return nullptr;
		}
	} while (!cmpxchg_u64(&r->head_lpos, &begin, next));

	data_block *blk = to_block(r, begin);
	WRITE_ONCE(blk->id, id);
	if (data_wraps(r, begin) != data_wraps(r, next)) {
		blk = to_block(r, 0);
		WRITE_ONCE(blk->id, id);
	}
	WRITE_ONCE(d->text_begin, begin);
	WRITE_ONCE(d->text_next, next);
	return blk->data;
}

/* The text of a block: pointer and number of text bytes the block holds. */
const char *get_data(prb_data_ring *r, u64 begin, u64 next, u32 *len)
{
	if (begin == EMPTY_LINE_LPOS && next == EMPTY_LINE_LPOS) {
		*len = 0;
		return r->data;
	}
	if (lpos_dataless(begin) || lpos_dataless(next))
		return nullptr;
	u64 db;
	u64 bytes;
	if (data_wraps(r, begin) == data_wraps(r, next) && begin < next) {
		db = begin;
		bytes = next - begin;
	} else if (data_wraps(r, begin + data_size(r)) == data_wraps(r, next)) {
		db = 0;
		bytes = data_index(r, next);
	} else {
		WARN_ON_ONCE(1);
		return nullptr;
	}
	if (WARN_ON_ONCE(!IS_ALIGNED(begin, sizeof(u64)) || !IS_ALIGNED(next, sizeof(u64)) ||
			 bytes < sizeof(u64)))
		return nullptr;
	*len = (u32)(bytes - sizeof(u64));
	return to_block(r, db)->data;
}

u32 space_used(const prb_data_ring *r, u64 begin, u64 next)
{
	if (lpos_dataless(begin))
		return 0;
	return (u32)(next - begin);
}

/* Grows the block of the newest record to `size` text bytes.  Only possible
 * while nothing was allocated after it. */
char *data_realloc(printk_ringbuffer *rb, u32 size, log_descriptor *d, u64 id)
{
	prb_data_ring *r = &rb->text_data_ring;
	u64 begin = READ_ONCE(d->text_begin);
	u64 old_next = READ_ONCE(d->text_next);
	u64 head = read_u64(&r->head_lpos);
	if (head != old_next)
		return nullptr;

	u64 next = next_lpos(r, begin, to_blk_size(size));
	u32 old_len;
	const char *old_text = get_data(r, begin, old_next, &old_len);
	if (!old_text)
		return nullptr;
	/* The new end does not lie beyond the old one: keep the block. */
	if (head - next < data_size(r))
		return (char *)old_text;

	if (!data_push_tail(rb, next - data_size(r)))
		return nullptr;
	if (!cmpxchg_u64(&r->head_lpos, &head, next))
		return nullptr;

	data_block *blk = to_block(r, begin);
	if (data_wraps(r, begin) != data_wraps(r, next)) {
		blk = to_block(r, 0);
		WRITE_ONCE(blk->id, id);
		if (old_text != blk->data)
			memmove(blk->data, old_text, old_len);
	}
	WRITE_ONCE(d->text_next, next);
	return blk->data;
}

/* ---- reservation ----------------------------------------------------- */

bool desc_push_tail(printk_ringbuffer *rb, u64 tail_id)
{
	prb_desc_ring *dr = &rb->desc_ring;
	desc_copy d;
	switch (desc_read(dr, tail_id, &d, nullptr, nullptr)) {
	case look::miss:
		/* A writer is just taking over the slot from the previous wrap. */
		if (sv_id(d.state_word) == sv_id(tail_id - desc_count(dr)))
			return false;
		return true;
	case look::reserved:
	case look::committed:
		return false;
	case look::finalized:
		desc_make_reusable(dr, tail_id);
		break;
	case look::reusable:
		break;
	}
	if (!data_push_tail(rb, d.text_next))
		return false;

	look next = desc_read(dr, tail_id + 1, &d, nullptr, nullptr);
	if (next == look::finalized || next == look::reusable) {
		u64 t = tail_id;
		cmpxchg_u64(&dr->tail_id, &t, sv_id(tail_id + 1));
	} else {
		smp_rmb();
		if (read_u64(&dr->tail_id) == tail_id)
			return false;
	}
	return true;
}

bool desc_reserve(printk_ringbuffer *rb, u64 *id_out)
{
	prb_desc_ring *dr = &rb->desc_ring;
	u64 head = read_u64(&dr->head_id);
	u64 id;
	u64 prev_wrap;
	do {
		id = sv_id(head + 1);
		prev_wrap = sv_id(id - desc_count(dr));
		if (prev_wrap == (u64)atomic64_read_acquire(&dr->tail_id)) {
			if (!desc_push_tail(rb, prev_wrap))
				return false;
		}
	} while (!cmpxchg_u64(&dr->head_id, &head, id));

	log_descriptor *d = to_desc(dr, id);
	u64 prev = read_u64(&d->state_word);
	if (prev && WARN_ON_ONCE(prev != DESC_SV(prev_wrap, desc_state::reusable)))
		return false;
	if (!cmpxchg_u64(&d->state_word, &prev, DESC_SV(id, desc_state::reserved))) {
		WARN_ON_ONCE(1);
		return false;
	}
	*id_out = id;
	return true;
}

void commit_as(reserved_entry *e, desc_state state)
{
	prb_desc_ring *dr = &e->rb->desc_ring;
	u64 prev = DESC_SV(e->id, desc_state::reserved);
	if (!cmpxchg_u64(&to_desc(dr, e->id)->state_word, &prev, DESC_SV(e->id, state)))
		WARN_ON_ONCE(1);
	local_irq_restore(e->irqflags);
}

/* Re-opens the newest record for appending if it is committed and was
 * written by `caller_id`. */
log_descriptor *desc_reopen_last(prb_desc_ring *dr, u32 caller_id, u64 *id_out)
{
	u64 id = read_u64(&dr->head_id);
	desc_copy d;
	u32 caller = 0;
	if (desc_read(dr, id, &d, nullptr, &caller) != look::committed || caller != caller_id)
		return nullptr;
	u64 prev = DESC_SV(id, desc_state::committed);
	log_descriptor *desc = to_desc(dr, id);
	if (!cmpxchg_u64(&desc->state_word, &prev, DESC_SV(id, desc_state::reserved)))
		return nullptr;
	*id_out = id;
	return desc;
}

/* ---- reading --------------------------------------------------------- */

/* 0: valid; -EINVAL: not this sequence (yet or any more); -ENOENT: the
 * record exists but its text is lost. */
int desc_read_finalized_seq(prb_desc_ring *dr, u64 id, u64 seq, desc_copy *d)
{
	u64 s = 0;
	look st = desc_read(dr, id, d, &s, nullptr);
	if ((st != look::finalized && st != look::reusable) || s != seq)
		return -EINVAL;
	if (st == look::reusable || (d->text_begin == FAILED_LPOS && d->text_next == FAILED_LPOS))
		return -ENOENT;
	return 0;
}

int prb_read(printk_ringbuffer *rb, u64 seq, log_record *r, unsigned int *line_count)
{
	prb_desc_ring *dr = &rb->desc_ring;
	prb_data_ring *tr = &rb->text_data_ring;
	u64 id = sv_id(read_u64(&dr->descs[desc_index(dr, seq)].state_word));
	desc_copy d;
	int err = desc_read_finalized_seq(dr, id, seq, &d);
	if (err)
		return err;

	log_record_info info;
	memcpy(&info, to_info(dr, id), sizeof(info));
	smp_rmb();
	if (r && r->info)
		memcpy(r->info, &info, sizeof(info));

	u32 data_len;
	const char *text = get_data(tr, d.text_begin, d.text_next, &data_len);
	if (!text || data_len < info.text_length)
		return -ENOENT;
	if (line_count) {
		unsigned int lines = 1;
		for (u32 i = 0; i < info.text_length; i++)
			lines += text[i] == '\n';
		*line_count = lines;
	}
	if (r && r->text_buf && r->text_buf_size)
		memcpy(r->text_buf, text, min_t(u32, r->text_buf_size, info.text_length));

	smp_rmb();
	return desc_read_finalized_seq(dr, id, seq, &d);
}

u64 prb_first_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *dr = &rb->desc_ring;
	for (;;) {
		u64 id = read_u64(&dr->tail_id);
		desc_copy d;
		u64 seq = 0;
		look st = desc_read(dr, id, &d, &seq, nullptr);
		if (st == look::finalized || st == look::reusable)
			return seq;
		smp_rmb();
	}
}

bool read_valid(printk_ringbuffer *rb, u64 *seq, log_record *r, unsigned int *line_count)
{
	int err;
	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail = prb_first_seq(rb);
		if (*seq < tail)
			*seq = tail;
		else if (err == -ENOENT)
			(*seq)++;
		else
			return false;
	}
	return true;
}

} // namespace

u32 prb_max_text_size(const printk_ringbuffer *rb)
{
	/* Block of at most size - 8 bytes, of which 8 are the ID word. */
	return (u32)(data_size(&rb->text_data_ring) - 2 * sizeof(u64));
}

bool prb_reserve(reserved_entry *e, printk_ringbuffer *rb, log_record *r)
{
	prb_desc_ring *dr = &rb->desc_ring;
	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;

	e->irqflags = local_irq_save();
	u64 id;
	if (!desc_reserve(rb, &id)) {
		atomic64_inc(&rb->fail);
		local_irq_restore(e->irqflags);
		goto fail;
	}
	{
		log_descriptor *d = to_desc(dr, id);
		log_record_info *info = to_info(dr, id);
		u64 idx = desc_index(dr, id);
		u64 seq = info->sequence;
		memset(info, 0, sizeof(*info));
		e->rb = rb;
		e->id = id;
		if (seq == 0)
			seq = idx ? idx : desc_count(dr);
		else
			seq += desc_count(dr);
		info->sequence = seq;
		/* A new record closes the previous one for appending. */
		if (seq > 0)
			desc_make_final(dr, id - 1);

		r->text_buf = data_alloc(rb, r->text_buf_size, d, id);
		if (!r->text_buf) {
			/* The record keeps its sequence number but has no text. */
			prb_commit(e);
			goto fail;
		}
		r->info = info;
		e->text_space = space_used(&rb->text_data_ring, d->text_begin, d->text_next);
		return true;
	}
fail:
	memset(r, 0, sizeof(*r));
	return false;
}

bool prb_reserve_in_last(reserved_entry *e, printk_ringbuffer *rb, log_record *r, u32 caller_id,
			 u32 max_size)
{
	prb_desc_ring *dr = &rb->desc_ring;
	prb_data_ring *tr = &rb->text_data_ring;
	log_record_info *info;
	log_descriptor *d;
	u64 id;

	e->irqflags = local_irq_save();
	d = desc_reopen_last(dr, caller_id, &id);
	if (!d) {
		local_irq_restore(e->irqflags);
		goto fail;
	}
	e->rb = rb;
	e->id = id;
	info = to_info(dr, id);
	if (info->caller != caller_id)
		goto fail_reopened;

	if (lpos_dataless(d->text_begin)) {
		if (WARN_ONCE(info->text_length != 0, "wrong text_len value (%hu, expecting 0)\n",
			      info->text_length))
			info->text_length = 0;
		if (!data_check_size(tr, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail_reopened;
		r->text_buf = data_alloc(rb, r->text_buf_size, d, id);
	} else {
		u32 data_len;
		if (!get_data(tr, d->text_begin, d->text_next, &data_len))
			goto fail_reopened;
		if (WARN_ONCE(info->text_length > data_len, "wrong text_len value (%hu, expecting <=%u)\n",
			      info->text_length, data_len))
			info->text_length = (u16)data_len;
		r->text_buf_size += info->text_length;
		if (!data_check_size(tr, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail_reopened;
		r->text_buf = data_realloc(rb, r->text_buf_size, d, id);
	}
	if (r->text_buf_size && !r->text_buf)
		goto fail_reopened;
	r->info = info;
	e->text_space = space_used(tr, d->text_begin, d->text_next);
	return true;

fail_reopened:
	prb_commit(e);
fail:
	memset(r, 0, sizeof(*r));
	return false;
}

void prb_commit(reserved_entry *e)
{
	prb_desc_ring *dr = &e->rb->desc_ring;
	commit_as(e, desc_state::committed);
	/* A newer record already exists: nobody may append to this one. */
	if (read_u64(&dr->head_id) != e->id)
		desc_make_final(dr, e->id);
}

void prb_final_commit(reserved_entry *e)
{
	commit_as(e, desc_state::finalized);
}

u32 prb_record_text_space(reserved_entry *e)
{
	return e->text_space;
}

bool prb_read_valid(printk_ringbuffer *rb, u64 seq, log_record *r)
{
	return read_valid(rb, &seq, r, nullptr);
}

bool prb_read_valid_info(printk_ringbuffer *rb, u64 seq, log_record_info *info, unsigned int *line_count)
{
	log_record r;
	prb_rec_init_rd(&r, info, nullptr, 0);
	return read_valid(rb, &seq, &r, line_count);
}

u64 prb_first_valid_seq(printk_ringbuffer *rb)
{
	u64 seq = 0;
	if (!read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

u64 prb_next_seq(printk_ringbuffer *rb)
{
	u64 seq = 0;
	while (read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

void prb_init(printk_ringbuffer *rb, char *text_buf, unsigned int size_bits, log_descriptor *descs,
	      unsigned int count_bits, log_record_info *infos)
{
	u64 count = 1ULL << count_bits;
	memset(descs, 0, count * sizeof(*descs));
	memset(infos, 0, count * sizeof(*infos));

	rb->desc_ring.count_bits = count_bits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	atomic64_set(&rb->desc_ring.head_id, (s64)DESC0_ID(count_bits));
	atomic64_set(&rb->desc_ring.tail_id, (s64)DESC0_ID(count_bits));

	rb->text_data_ring.size_bits = size_bits;
	rb->text_data_ring.data = text_buf;
	atomic64_set(&rb->text_data_ring.head_lpos, (s64)(0 - (1ULL << size_bits)));
	atomic64_set(&rb->text_data_ring.tail_lpos, (s64)(0 - (1ULL << size_bits)));
	atomic64_set(&rb->fail, 0);

	infos[0].sequence = 0 - count;
	infos[count - 1].sequence = 0;
	atomic64_set(&descs[count - 1].state_word,
		     (s64)DESC_SV(DESC0_ID(count_bits), desc_state::reusable));
	descs[count - 1].text_begin = FAILED_LPOS;
	descs[count - 1].text_next = FAILED_LPOS;
}
