/* What the log readers (syslog, /dev/kmsg, log dumpers) share with the
 * printk core. */
#pragma once

#include "printk_ringbuffer.h"
#include <vemar/wait.h>

__BEGIN_DECLS
extern struct printk_ringbuffer *prb;
/* Next record of the syslog reader (guarded by syslog_lock). */
extern u64 syslog_seq;
/* Readers sleep here until a record is stored. */
extern struct waitqueue_head log_wait;
/* Whether dumpers without a maximum reason see every reason
 * (kmsg_dump.cpp; set by "printk.always_kmsg_dump"). */
extern bool always_kmsg_dump;
/* The readers' side of the wake-up after a store (printk_readers.cpp);
 * weak so that the core links without the readers where they are not
 * built in. */
bool log_readers_waiting(void) __weak;
void wake_up_log_readers(void) __weak;
/* A record in the /dev/kmsg form: header, escaped text, a newline, the
 * device lines; at most size bytes. */
size_t ext_format(const struct log_record_info *info, const char *text, size_t text_len, char *buf,
		  size_t size);
__END_DECLS

/* The console forms of a record: the "<N>[time] " prefix, and the text
 * with a prefix on every line, formatted in place. */
size_t info_print_prefix(const struct log_record_info *info, bool syslog, bool time, char *buf);
size_t record_print_text(struct log_record *r, bool syslog, bool time);
