/* A task's I/O counters: characters and calls through read and write, and
 * the bytes moved to and from storage.  Each thread counts its own; a
 * thread group keeps the sums of its threads that have exited. */
#pragma once

#include <vemar/types.h>

struct task_io_accounting {
	u64 rchar;		   /* bytes read */
	u64 wchar;		   /* bytes written */
	u64 syscr;		   /* read calls */
	u64 syscw;		   /* write calls */
	u64 read_bytes;		   /* bytes fetched from storage */
	u64 write_bytes;	   /* bytes sent to storage */
	u64 cancelled_write_bytes; /* dirty bytes dropped by truncation */
};

static inline void task_io_accounting_add(struct task_io_accounting *dst, const struct task_io_accounting *src)
{
	dst->rchar += src->rchar;
	dst->wchar += src->wchar;
	dst->syscr += src->syscr;
	dst->syscw += src->syscw;
	dst->read_bytes += src->read_bytes;
	dst->write_bytes += src->write_bytes;
	dst->cancelled_write_bytes += src->cancelled_write_bytes;
}
