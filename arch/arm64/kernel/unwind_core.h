/* One step of the frame-record unwinder, free of machine access so that it
 * can be checked on the host over synthetic stacks.  The walk never reads a
 * record before knowing that all 16 bytes of it lie on one stack the
 * caller named, and refuses loops: within one stack records must climb
 * strictly, and a stack once left is never entered again. */
#pragma once

#include <vemar/types.h>

namespace unwind_core {

enum : int { STACK_NONE = 0, STACK_TASK = 1, STACK_IRQ = 2, STACK_OVERFLOW = 3 };

struct range {
	unsigned long low, high; /* [low, high) */
	int type;
};

struct stacks {
	range r[3];
	int count;
	/* The {0, 0} record in the user frame at the top of the task stack. */
	unsigned long final_fp;
};

struct state {
	unsigned long fp;
	unsigned long pc;
	unsigned long stacks_done;
	unsigned long prev_fp;
	int prev_type;
};

inline int stack_of(const stacks &s, unsigned long fp)
{
	for (int i = 0; i < s.count; i++)
		if (fp >= s.r[i].low && fp + 16 > fp && fp + 16 <= s.r[i].high)
			return s.r[i].type;
	return STACK_NONE;
}

/* Strips a pointer-authentication code: bit 55 selects all-ones or
 * all-zero upper bits above the 48-bit address. */
inline unsigned long strip_pac(unsigned long ptr)
{
	constexpr unsigned long mask = ~((1UL << 48) - 1);
	return (ptr & (1UL << 55)) ? (ptr | mask) : (ptr & ~mask);
}

/* 0 on success, -2 at the final record, -22 for an invalid record.
 * read(addr) returns the word at addr; it is only called for addresses
 * inside a named stack. */
template <typename Read>
int step(state &st, const stacks &s, Read read)
{
	unsigned long fp = st.fp;
	if (fp == s.final_fp)
		return -2;
	if (fp & 0x7)
		return -22;
	int type = stack_of(s, fp);
	if (type == STACK_NONE)
		return -22;
	if (st.stacks_done & (1UL << type))
		return -22;
	if (type == st.prev_type) {
		if (fp <= st.prev_fp)
			return -22;
	} else if (st.prev_type != STACK_NONE) {
		st.stacks_done |= 1UL << st.prev_type;
	}
	st.fp = read(fp);
	st.pc = read(fp + 8);
	st.prev_fp = fp;
	st.prev_type = type;
	st.pc = strip_pac(st.pc);
	return 0;
}

} // namespace unwind_core
