/* Scalable bitmaps for allocating small integers (tags) from many CPUs at
 * once, and tag queues that let callers sleep until a tag is free.  Bits are
 * spread over words in their own cache lines, each CPU starts its search at
 * its own hint, and frees go to a separate cleared word that the allocator
 * folds back only when a word looks full.  Wake-ups are batched over eight
 * wait queues.  The block layer's request tags are the main user. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/gfp.h>
#include <vemar/lib_wait.h>
#include <vemar/percpu.h>

#define SBQ_WAIT_QUEUES 8
#define SBQ_WAKE_BATCH 8

struct seq_file;

/* One word of the map: depth, allocation bits and cleared bits each in a
 * cache line of its own, so allocators and freers do not share a line. */
struct sbitmap_word {
	unsigned long depth;
	char __pad0[56];
	unsigned long word;
	char __pad1[56];
	unsigned long cleared;
	char __pad2[56];
};
static_assert(sizeof(struct sbitmap_word) == 192);
static_assert(__builtin_offsetof(struct sbitmap_word, word) == 64);
static_assert(__builtin_offsetof(struct sbitmap_word, cleared) == 128);

struct sbitmap {
	unsigned int depth;
	unsigned int shift;
	unsigned int map_nr;
	bool round_robin;
	struct sbitmap_word *map;
	unsigned int *alloc_hint;
};

/* One cache line per wait state. */
struct sbq_wait_state {
	union {
		struct {
			atomic_t wait_cnt;
			wait_queue_head_t wait;
		};
		char __line[64];
	};
};
static_assert(sizeof(struct sbq_wait_state) == 64);

struct sbitmap_queue {
	struct sbitmap sb;
	unsigned int wake_batch;
	atomic_t wake_index;
	struct sbq_wait_state ws[SBQ_WAIT_QUEUES];
	atomic_t ws_active;
	unsigned int min_shallow_depth;
};

struct sbq_wait {
	struct sbitmap_queue *sbq;
	struct wait_queue_entry wait;
};

__BEGIN_DECLS
int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node, bool round_robin,
		      bool alloc_hint);
void sbitmap_resize(struct sbitmap *sb, unsigned int depth);
int sbitmap_get(struct sbitmap *sb);
int sbitmap_get_shallow(struct sbitmap *sb, unsigned long shallow_depth);
bool sbitmap_any_bit_set(const struct sbitmap *sb);
unsigned int sbitmap_weight(const struct sbitmap *sb);
void sbitmap_show(struct sbitmap *sb, struct seq_file *m);
void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m);

int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin,
			    gfp_t flags, int node);
void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth);
void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth);
int __sbitmap_queue_get(struct sbitmap_queue *sbq);
int __sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth);
void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu);
void sbitmap_queue_wake_up(struct sbitmap_queue *sbq);
void sbitmap_queue_wake_all(struct sbitmap_queue *sbq);
void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m);
void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
			     int state);
void sbitmap_finish_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);
void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);
void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait);
void sbitmap_free(struct sbitmap *sb);
void sbitmap_queue_free(struct sbitmap_queue *sbq);
__END_DECLS

static inline unsigned int __map_depth(const struct sbitmap *sb, unsigned int index)
{
	return (unsigned int)sb->map[index].depth;
}

/* The next wait state to sleep on, rotating so waiters spread out. */
static inline struct sbq_wait_state *sbq_wait_ptr(struct sbitmap_queue *sbq, atomic_t *wait_index)
{
	int old = atomic_read(wait_index);
	struct sbq_wait_state *ws = &sbq->ws[old];
	atomic_cmpxchg(wait_index, old, (old + 1) & (SBQ_WAIT_QUEUES - 1));
	return ws;
}
