/* The kernel log ring: a lock-free store of log records shared by every
 * writer (the printk core) and every reader (the console output loop, the
 * log readers).  Writers reserve, fill and commit a record without a lock;
 * readers copy a record by sequence number and re-check afterwards that it
 * was not recycled under them.  Only the printk core includes this. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/printk.h>

/* Record flags, low five bits of log_record_info's flags/level byte. */
#define LOG_NEWLINE 2 /* the message ended a line */
#define LOG_CONT 8    /* the text continues the previous record */

struct log_record_info {
	u64 sequence;
	u64 timestamp_ns;
	u16 text_length;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
	u32 caller;
	char dev_subsystem[16];
	char dev_device[48];
};
static_assert(sizeof(struct log_record_info) == 88);
static_assert(__builtin_offsetof(struct log_record_info, caller) == 20);

struct log_descriptor {
	atomic64_t state_word; /* bits 63-62 state, 61-0 descriptor ID */
	u64 text_begin;
	u64 text_next;
};
static_assert(sizeof(struct log_descriptor) == 24);

struct prb_desc_ring {
	u32 count_bits;
	struct log_descriptor *descs;
	struct log_record_info *infos;
	atomic64_t head_id;
	atomic64_t tail_id;
};

struct prb_data_ring {
	u32 size_bits;
	char *data;
	atomic64_t head_lpos;
	atomic64_t tail_lpos;
};

struct printk_ringbuffer {
	struct prb_desc_ring desc_ring;
	struct prb_data_ring text_data_ring;
	atomic64_t fail;
};

/* A writer's or reader's view of one record. */
struct log_record {
	struct log_record_info *info;
	char *text_buf;
	u32 text_buf_size;
};

struct reserved_entry {
	struct printk_ringbuffer *rb;
	unsigned long irqflags;
	u64 id;
	u32 text_space;
};

/* Descriptor states (bits 63-62 of the state word). */
enum class desc_state : u64 {
	reserved = 0,
	committed = 1,
	finalized = 2,
	reusable = 3,
};

#define DESC_SV_BITS 64
#define DESC_FLAGS_SHIFT (DESC_SV_BITS - 2)
#define DESC_ID_MASK ((1ULL << DESC_FLAGS_SHIFT) - 1)

/* Odd position pairs of descriptors that own no text block. */
#define FAILED_LPOS 0x1ULL
#define EMPTY_LINE_LPOS 0x3ULL

/* The initial head/tail ID of a ring of `count` descriptors, chosen so that
 * the first reservation lands on index 0 and the ID counter wraps its low 32
 * bits early (wrap handling is exercised on every boot). */
#define DESC0_ID(count_bits) (0xFFFFFFFFULL - (1ULL << (count_bits)))
#define DESC_SV(id, state) (((u64)(state) << DESC_FLAGS_SHIFT) | ((id) & DESC_ID_MASK))

static inline void prb_rec_init_wr(struct log_record *r, u32 text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

static inline void prb_rec_init_rd(struct log_record *r, struct log_record_info *info, char *text_buf,
				   u32 text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

__BEGIN_DECLS
bool prb_reserve(struct reserved_entry *e, struct printk_ringbuffer *rb, struct log_record *r);
bool prb_reserve_in_last(struct reserved_entry *e, struct printk_ringbuffer *rb, struct log_record *r,
			 u32 caller_id, u32 max_size);
void prb_commit(struct reserved_entry *e);
void prb_final_commit(struct reserved_entry *e);
u32 prb_record_text_space(struct reserved_entry *e);

bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct log_record *r);
bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct log_record_info *info,
			 unsigned int *line_count);
u64 prb_first_valid_seq(struct printk_ringbuffer *rb);
u64 prb_next_seq(struct printk_ringbuffer *rb);

void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int size_bits,
	      struct log_descriptor *descs, unsigned int count_bits, struct log_record_info *infos);
/* Largest text a record of this ring can hold. */
u32 prb_max_text_size(const struct printk_ringbuffer *rb);
__END_DECLS
