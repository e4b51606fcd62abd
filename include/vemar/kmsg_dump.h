/* Log dumpers: copies of the kernel log taken when the system panics,
 * oopses or shuts down. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>

enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF,
	KMSG_DUMP_PANIC,
	KMSG_DUMP_OOPS,
	KMSG_DUMP_EMERG,
	KMSG_DUMP_SHUTDOWN,
	KMSG_DUMP_MAX
};

struct dump_iterator {
	u64 read_seq;
	u64 end_seq;
};

struct log_dumper {
	struct list_head list;
	void (*dump)(struct log_dumper *dumper, enum kmsg_dump_reason reason);
	u32 max_reason;
	bool registered;
};

__BEGIN_DECLS
int kmsg_dump_register(struct log_dumper *dumper);
int kmsg_dump_unregister(struct log_dumper *dumper);
void kmsg_dump(enum kmsg_dump_reason reason);
const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason);
void kmsg_dump_rewind(struct dump_iterator *iter);
bool kmsg_dump_get_line(struct dump_iterator *iter, bool syslog, char *line, size_t size, size_t *len);
bool kmsg_dump_get_buffer(struct dump_iterator *iter, bool syslog, char *buf, size_t size, size_t *len_out);
__END_DECLS
