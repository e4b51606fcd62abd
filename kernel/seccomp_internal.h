/* What the system-call entry's check shares with the filter code. */
#pragma once

#include <vemar/seccomp.h>
#include <vemar/bitmap.h>
#include <vemar/refcount.h>

struct bpf_prog;
struct sock_filter;

/* One attached program; the chain runs through prev to the oldest. */
struct seccomp_prog_link {
	refcount_t refs;
	refcount_t users;
	bool log;
	struct seccomp_prog_link *prev;
	struct bpf_prog *prog;
	unsigned long allow_native[BITS_TO_LONGS(449)];
	unsigned long allow_compat[BITS_TO_LONGS(449)];
};

__BEGIN_DECLS
/* The program rules (kernel/seccomp_check.cpp): the validator passed to
 * the classic loader (0 or -22), and whether a checked program returns
 * allow for the number and architecture of sd whatever the rest holds. */
int seccomp_check_filter(struct sock_filter *filter, unsigned int flen);
bool seccomp_is_const_allow(const struct bpf_prog *prog, const struct seccomp_call_data *sd);
/* The chain's result for a call (the newest filter among equal actions)
 * and the filter that produced it. */
u32 seccomp_run_filters(const struct seccomp_call_data *sd, struct seccomp_prog_link **match);
void seccomp_log(unsigned long syscall, long signr, u32 action, bool requested);
__END_DECLS
