/* BUG and WARN.  Each site is a 12-byte record in __bug_table (offset to the
 * trapping instruction, offset to the file name, line, flags) and a BRK
 * #0x800 at the site; the trap handler finds the record and reports it.
 * A warning prints its message first (__warn_printk) and continues. */
#pragma once

#include <vemar/types.h>

#define BUGFLAG_WARNING (1 << 0)
#define BUGFLAG_ONCE (1 << 1)
#define BUGFLAG_DONE (1 << 2)
#define BUGFLAG_NO_CUT_HERE (1 << 3)
#define BUGFLAG_TAINT(taint) ((taint) << 8)
#define BUG_GET_TAINT(bug) ((bug)->flags >> 8)
#define TAINT_WARN 9

struct bug_record {
	s32 trap_offset; /* from this record to the BRK */
	s32 file_offset; /* from this record to the file name */
	u16 line;
	u16 flags;
};
static_assert(sizeof(struct bug_record) == 12);

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

/* The immediate of the BRK a BUG/WARN site executes. */
#define BUG_BRK_IMM 0x800

struct pt_regs;

__BEGIN_DECLS
void __warn_printk(const char *fmt, ...) __printf(1, 2);
/* Looks the trapping address up and reports the BUG or warning. */
enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs);
const struct bug_record *find_bug(unsigned long bugaddr);
void bug_get_file_line(const struct bug_record *bug, const char **file, unsigned int *line);
void generic_bug_clear_once(void);
bool is_valid_bugaddr(unsigned long addr);
extern const struct bug_record __start___bug_table[], __stop___bug_table[];
__END_DECLS

#include <asm/bug.h>

#define __WARN() __WARN_FLAGS(BUGFLAG_TAINT(TAINT_WARN))
#define __WARN_printf(taint, fmt, ...)                                    \
	do {                                                              \
		__warn_printk(fmt, ##__VA_ARGS__);                        \
		__WARN_FLAGS(BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(taint)); \
	} while (0)

#define WARN_ON(condition)                      \
	({                                      \
		int __ret_warn_on = !!(condition); \
		if (unlikely(__ret_warn_on))    \
			__WARN();               \
		unlikely(__ret_warn_on);        \
	})

#define WARN(condition, fmt, ...)                                      \
	({                                                             \
		int __ret_warn_on = !!(condition);                     \
		if (unlikely(__ret_warn_on))                           \
			__WARN_printf(TAINT_WARN, fmt, ##__VA_ARGS__); \
		unlikely(__ret_warn_on);                               \
	})

#define WARN_ON_ONCE(condition)                                                    \
	({                                                                         \
		int __ret_warn_on = !!(condition);                                 \
		if (unlikely(__ret_warn_on))                                       \
			__WARN_FLAGS(BUGFLAG_ONCE | BUGFLAG_TAINT(TAINT_WARN));    \
		unlikely(__ret_warn_on);                                           \
	})

#define WARN_ONCE(condition, fmt, ...)                                                 \
	({                                                                             \
		static bool __section(".data.once") __warned;                          \
		int __ret_warn_once = !!(condition);                                   \
		if (unlikely(__ret_warn_once && !__warned)) {                          \
			__warned = true;                                               \
			WARN(1, fmt, ##__VA_ARGS__);                                   \
		}                                                                      \
		unlikely(__ret_warn_once);                                             \
	})

#define BUG_ON(condition)               \
	do {                            \
		if (unlikely(condition)) \
			BUG();          \
	} while (0)
