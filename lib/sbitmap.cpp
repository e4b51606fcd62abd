/* Scalable bitmaps and tag queues.  Allocation is a test-and-set with
 * acquire ordering; a free sets the bit in the word's cleared mask between
 * full barriers, so whatever the previous owner wrote is visible to the
 * next one.  Only the allocation path (and resize) folds cleared bits back
 * into the word. */
#include <vemar/sbitmap.h>
#include <vemar/bitmap.h>
#include <vemar/bug.h>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/prandom.h>
#include <vemar/slab.h>

extern "C" {
/* Sequential-file output of the debug views. */
void seq_printf(struct seq_file *m, const char *fmt, ...) __printf(2, 3);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
}

namespace {

inline unsigned int nr_to_index(const struct sbitmap *sb, unsigned int nr) { return nr >> sb->shift; }
inline unsigned int nr_to_bit(const struct sbitmap *sb, unsigned int nr)
{
	return nr & ((1U << sb->shift) - 1U);
}

unsigned int calculate_shift(unsigned int depth)
{
	int shift = 6;
	/* Small maps go over at least four words so CPUs spread out. */
	if (depth >= 4) {
		while ((4U << shift) > depth)
			shift--;
	}
	return (unsigned int)shift;
}

int init_alloc_hint(struct sbitmap *sb, gfp_t flags)
{
	unsigned int depth = sb->depth;
	sb->alloc_hint = alloc_percpu_gfp(unsigned int, flags);
	if (!sb->alloc_hint)
		return -ENOMEM;
	if (depth && !sb->round_robin) {
		int i;
		for_each_possible_cpu(i)
			*per_cpu_ptr(sb->alloc_hint, i) = prandom_u32() % depth;
	}
	return 0;
}

unsigned int update_alloc_hint_before_get(struct sbitmap *sb, unsigned int depth)
{
	unsigned int hint = this_cpu_read(*sb->alloc_hint);
	if (unlikely(hint >= depth)) {
		hint = depth ? prandom_u32() % depth : 0;
		this_cpu_write(*sb->alloc_hint, hint);
	}
	return hint;
}

void update_alloc_hint_after_get(struct sbitmap *sb, unsigned int depth, unsigned int hint, int nr)
{
	if (nr == -1) {
		this_cpu_write(*sb->alloc_hint, 0U);
	} else if ((unsigned int)nr == hint || unlikely(sb->round_robin)) {
		hint = (unsigned int)nr + 1;
		if (hint >= depth - 1)
			hint = 0;
		this_cpu_write(*sb->alloc_hint, hint);
	}
}

/* Folds bits freed since the last reclaim back into the word. */
bool sbitmap_deferred_clear(struct sbitmap_word *map)
{
	if (!READ_ONCE(map->cleared))
		return false;
	unsigned long mask = __atomic_exchange_n(&map->cleared, 0UL, __ATOMIC_SEQ_CST);
	__atomic_fetch_and(&map->word, ~mask, __ATOMIC_SEQ_CST);
	return true;
}

int __sbitmap_get_word(unsigned long *word, unsigned long depth, unsigned int hint, bool wrap)
{
	unsigned long nr;

	/* Nothing to wrap back to from the start of the word. */
	if (!hint)
		wrap = false;
	for (;;) {
		nr = find_next_zero_bit(word, depth, hint);
		if (unlikely(nr >= depth)) {
			if (hint && wrap) {
				hint = 0;
				continue;
			}
			return -1;
		}
		if (!test_and_set_bit_lock(nr, word))
			break;
		hint = (unsigned int)nr + 1;
		if (hint >= depth - 1)
			hint = 0;
	}
	return (int)nr;
}

int sbitmap_find_bit_in_word(struct sbitmap_word *map, unsigned int depth, unsigned int alloc_hint, bool wrap)
{
	int nr;
	do {
		nr = __sbitmap_get_word(&map->word, depth, alloc_hint, wrap);
		if (nr != -1)
			break;
		if (!sbitmap_deferred_clear(map))
			break;
	} while (1);
	return nr;
}

int __sbitmap_get(struct sbitmap *sb, unsigned int alloc_hint)
{
	unsigned int index = nr_to_index(sb, alloc_hint);
	int nr = -1;

	if (sb->round_robin)
		alloc_hint = nr_to_bit(sb, alloc_hint);
	else
		alloc_hint = 0;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		nr = sbitmap_find_bit_in_word(&sb->map[index], __map_depth(sb, index), alloc_hint, !sb->round_robin);
		if (nr != -1) {
			nr += (int)(index << sb->shift);
			break;
		}
		alloc_hint = 0;
		if (++index >= sb->map_nr)
			index = 0;
	}
	return nr;
}

int __sbitmap_get_shallow(struct sbitmap *sb, unsigned int alloc_hint, unsigned long shallow_depth)
{
	unsigned int index = nr_to_index(sb, alloc_hint);
	int nr = -1;

	alloc_hint = nr_to_bit(sb, alloc_hint);
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		for (;;) {
			nr = __sbitmap_get_word(&sb->map[index].word, min((unsigned long)__map_depth(sb, index), shallow_depth),
						alloc_hint, true);
			if (nr != -1 || !sbitmap_deferred_clear(&sb->map[index]))
				break;
		}
		if (nr != -1) {
			nr += (int)(index << sb->shift);
			break;
		}
		alloc_hint = 0;
		if (++index >= sb->map_nr)
			index = 0;
	}
	return nr;
}

unsigned int __sbitmap_weight(const struct sbitmap *sb, bool set)
{
	unsigned int weight = 0;
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		const struct sbitmap_word *word = &sb->map[i];
		unsigned int depth = __map_depth(sb, i);
		weight += bitmap_weight(set ? &word->word : &word->cleared, depth);
	}
	return weight;
}

unsigned int sbq_calc_wake_batch(struct sbitmap_queue *sbq, unsigned int depth)
{
	/* Tags that callers limited to the shallow depth can ever hold,
	 * shared over the wait queues. */
	unsigned int shallow_depth = min(1U << sbq->sb.shift, sbq->min_shallow_depth);
	depth = ((depth >> sbq->sb.shift) * shallow_depth + min(depth & ((1U << sbq->sb.shift) - 1), shallow_depth));
	return clamp(depth / SBQ_WAIT_QUEUES, 1U, (unsigned int)SBQ_WAKE_BATCH);
}

void sbitmap_queue_update_wake_batch(struct sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int wake_batch = sbq_calc_wake_batch(sbq, depth);
	if (sbq->wake_batch != wake_batch) {
		WRITE_ONCE(sbq->wake_batch, wake_batch);
		/* The next free wakes a batch of the new size. */
		smp_mb();
		for (int i = 0; i < SBQ_WAIT_QUEUES; i++)
			atomic_set(&sbq->ws[i].wait_cnt, 1);
	}
}

void sbq_index_atomic_inc(atomic_t *index)
{
	int old = atomic_read(index);
	atomic_cmpxchg(index, old, (old + 1) & (SBQ_WAIT_QUEUES - 1));
}

struct sbq_wait_state *sbq_wake_ptr(struct sbitmap_queue *sbq)
{
	int wake_index = atomic_read(&sbq->wake_index);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];
		if (waitqueue_active(&ws->wait)) {
			if (wake_index != atomic_read(&sbq->wake_index))
				atomic_set(&sbq->wake_index, wake_index);
			return ws;
		}
		wake_index = (wake_index + 1) & (SBQ_WAIT_QUEUES - 1);
	}
	return nullptr;
}

/* Returns true when another CPU changed the wait count first and the
 * caller should look again. */
bool __sbq_wake_up(struct sbitmap_queue *sbq)
{
	if (!atomic_read(&sbq->ws_active))
		return false;
	struct sbq_wait_state *ws = sbq_wake_ptr(sbq);
	if (!ws)
		return false;

	int wait_cnt = atomic_dec_return(&ws->wait_cnt);
	if (wait_cnt > 0)
		return false;

	unsigned int wake_batch = READ_ONCE(sbq->wake_batch);
	smp_mb__before_atomic();
	/* Only the CPU whose decrement the count still shows resets it and
	 * wakes the batch; the others retry on the next wait state. */
	if (atomic_cmpxchg(&ws->wait_cnt, wait_cnt, (int)wake_batch) == wait_cnt) {
		sbq_index_atomic_inc(&sbq->wake_index);
		wake_up_nr(&ws->wait, (int)wake_batch);
		return false;
	}
	return true;
}

} // namespace

extern "C" {

int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node, bool round_robin,
		      bool alloc_hint)
{
	if (shift < 0)
		shift = (int)calculate_shift(depth);
	if (shift > 6)
		return -EINVAL;
	unsigned int bits_per_word = 1U << shift;

	sb->shift = (unsigned int)shift;
	sb->depth = depth;
	sb->map_nr = DIV_ROUND_UP(sb->depth, bits_per_word);
	sb->round_robin = round_robin;
	sb->alloc_hint = nullptr;

	if (depth == 0) {
		sb->map = nullptr;
		return 0;
	}

	if (alloc_hint && init_alloc_hint(sb, flags))
		return -ENOMEM;

	sb->map = (struct sbitmap_word *)kvmalloc_node(sb->map_nr * sizeof(*sb->map), flags | __GFP_ZERO, node);
	if (!sb->map) {
		free_percpu(sb->alloc_hint);
		sb->alloc_hint = nullptr;
		return -ENOMEM;
	}

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		sb->map[i].depth = min(depth, bits_per_word);
		depth -= (unsigned int)sb->map[i].depth;
	}
	return 0;
}

void sbitmap_free(struct sbitmap *sb)
{
	free_percpu(sb->alloc_hint);
	kvfree(sb->map);
	sb->map = nullptr;
	sb->alloc_hint = nullptr;
}

void sbitmap_resize(struct sbitmap *sb, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sb->shift;
	for (unsigned int i = 0; i < sb->map_nr; i++)
		sbitmap_deferred_clear(&sb->map[i]);
	sb->depth = depth;
	sb->map_nr = DIV_ROUND_UP(sb->depth, bits_per_word);
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		sb->map[i].depth = min(depth, bits_per_word);
		depth -= (unsigned int)sb->map[i].depth;
	}
}

int sbitmap_get(struct sbitmap *sb)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;
	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	int nr = __sbitmap_get(sb, hint);
	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

int sbitmap_get_shallow(struct sbitmap *sb, unsigned long shallow_depth)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;
	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	int nr = __sbitmap_get_shallow(sb, hint, shallow_depth);
	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

bool sbitmap_any_bit_set(const struct sbitmap *sb)
{
	for (unsigned int i = 0; i < sb->map_nr; i++)
		if (sb->map[i].word & ~sb->map[i].cleared)
			return true;
	return false;
}

unsigned int sbitmap_weight(const struct sbitmap *sb)
{
	return __sbitmap_weight(sb, true) - __sbitmap_weight(sb, false);
}

void sbitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	seq_printf(m, "depth=%u\n", sb->depth);
	seq_printf(m, "busy=%u\n", sbitmap_weight(sb));
	seq_printf(m, "cleared=%u\n", __sbitmap_weight(sb, false));
	seq_printf(m, "bits_per_word=%u\n", 1U << sb->shift);
	seq_printf(m, "map_nr=%u\n", sb->map_nr);
}

void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	u8 byte = 0;
	unsigned int byte_bits = 0;
	unsigned int offset = 0;

	auto emit = [&](u8 b) {
		if (offset) {
			if (!(offset % 16))
				seq_putc(m, '\n');
		}
		if (!(offset % 16))
			seq_printf(m, "%08x:", offset);
		if (!(offset % 2))
			seq_putc(m, ' ');
		seq_printf(m, "%02x", b);
		offset++;
	};

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		unsigned long word = READ_ONCE(sb->map[i].word);
		unsigned long cleared = READ_ONCE(sb->map[i].cleared);
		unsigned int word_bits = __map_depth(sb, i);

		word &= ~cleared;
		while (word_bits > 0) {
			unsigned int bits = min(8 - byte_bits, word_bits);
			byte |= (u8)((word & ((1UL << bits) - 1)) << byte_bits);
			byte_bits += bits;
			if (byte_bits == 8) {
				emit(byte);
				byte = 0;
				byte_bits = 0;
			}
			word >>= bits;
			word_bits -= bits;
		}
	}
	if (byte_bits)
		emit(byte);
	if (offset || byte_bits)
		seq_putc(m, '\n');
}

int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin,
			    gfp_t flags, int node)
{
	int ret = sbitmap_init_node(&sbq->sb, depth, shift, flags, node, round_robin, true);
	if (ret)
		return ret;

	sbq->min_shallow_depth = U32_MAX;
	sbq->wake_batch = sbq_calc_wake_batch(sbq, depth);
	atomic_set(&sbq->wake_index, 0);
	atomic_set(&sbq->ws_active, 0);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		init_waitqueue_head(&sbq->ws[i].wait);
		atomic_set(&sbq->ws[i].wait_cnt, (int)sbq->wake_batch);
	}
	return 0;
}

void sbitmap_queue_free(struct sbitmap_queue *sbq)
{
	sbitmap_free(&sbq->sb);
}

void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth)
{
	sbitmap_queue_update_wake_batch(sbq, depth);
	sbitmap_resize(&sbq->sb, depth);
}

void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth)
{
	sbq->min_shallow_depth = min_shallow_depth;
	sbitmap_queue_update_wake_batch(sbq, sbq->sb.depth);
}

int __sbitmap_queue_get(struct sbitmap_queue *sbq)
{
	return sbitmap_get(&sbq->sb);
}

int __sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth)
{
	WARN_ON_ONCE(shallow_depth < sbq->min_shallow_depth);
	return sbitmap_get_shallow(&sbq->sb, shallow_depth);
}

void sbitmap_queue_wake_up(struct sbitmap_queue *sbq)
{
	while (__sbq_wake_up(sbq))
		;
}

void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu)
{
	smp_mb__before_atomic();
	set_bit(nr_to_bit(&sbq->sb, nr), &sbq->sb.map[nr_to_index(&sbq->sb, nr)].cleared);
	smp_mb__after_atomic();

	sbitmap_queue_wake_up(sbq);

	if (likely(!sbq->sb.round_robin && nr < sbq->sb.depth))
		*per_cpu_ptr(sbq->sb.alloc_hint, cpu) = nr;
}

void sbitmap_queue_wake_all(struct sbitmap_queue *sbq)
{
	smp_mb();
	int wake_index = atomic_read(&sbq->wake_index);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];
		if (waitqueue_active(&ws->wait))
			wake_up(&ws->wait);
		wake_index = (wake_index + 1) & (SBQ_WAIT_QUEUES - 1);
	}
}

void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m)
{
	bool first = true;
	int i;

	sbitmap_show(&sbq->sb, m);
	seq_puts(m, "alloc_hint={");
	for_each_possible_cpu(i) {
		if (!first)
			seq_puts(m, ", ");
		first = false;
		seq_printf(m, "%u", *per_cpu_ptr(sbq->sb.alloc_hint, i));
	}
	seq_puts(m, "}\n");
	seq_printf(m, "wake_batch=%u\n", sbq->wake_batch);
	seq_printf(m, "wake_index=%d\n", atomic_read(&sbq->wake_index));
	seq_printf(m, "ws_active=%d\n", atomic_read(&sbq->ws_active));
	seq_puts(m, "ws={\n");
	for (i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[i];
		seq_printf(m, "\t{.wait_cnt=%d, .wait=%s},\n", atomic_read(&ws->wait_cnt),
			   waitqueue_active(&ws->wait) ? "active" : "inactive");
	}
	seq_puts(m, "}\n");
	seq_printf(m, "round_robin=%d\n", sbq->sb.round_robin);
	seq_printf(m, "min_shallow_depth=%u\n", sbq->min_shallow_depth);
}

void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
			     int state)
{
	if (!sbq_wait->sbq) {
		atomic_inc(&sbq->ws_active);
		sbq_wait->sbq = sbq;
	}
	prepare_to_wait_exclusive(&ws->wait, &sbq_wait->wait, state);
}

void sbitmap_finish_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	finish_wait(&ws->wait, &sbq_wait->wait);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	if (!sbq_wait->sbq) {
		sbq_wait->sbq = sbq;
		atomic_inc(&sbq->ws_active);
		add_wait_queue(&ws->wait, &sbq_wait->wait);
	}
}

void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait)
{
	list_del_init(&sbq_wait->wait.entry);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq_wait->sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

} // extern "C"
