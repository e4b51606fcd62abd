// SPDX-License-Identifier: GPL-2.0
/* Seccomp's program rules: the checker every filter passes after the
 * generic classic checks (the loads a call description allows, the length
 * loads rewritten to its size) and the evaluation behind the allow cache,
 * which follows a program over the number and architecture alone. */
#include <vemar/seccomp.h>
#include <vemar/filter.h>
#include <vemar/errno.h>
#include "seccomp_internal.h"

/* The seccomp rules on top of the generic checks: data words only at
 * aligned offsets inside the description, no packet loads, no modulo. */
extern "C" int seccomp_check_filter(struct sock_filter *filter, unsigned int flen)
{
	for (unsigned pc = 0; pc < flen; pc++) {
		struct sock_filter *f = &filter[pc];
		u16 code = f->code;
		if (code > 172)
			return -EINVAL;
		switch (code) {
		case BPF_LD | BPF_W | BPF_ABS:
			if (f->k >= sizeof(struct seccomp_call_data) || (f->k & 3))
				return -EINVAL;
			continue;
		case BPF_LD | BPF_W | BPF_LEN:
			f->code = BPF_LD | BPF_IMM;
			f->k = sizeof(struct seccomp_call_data);
			continue;
		case BPF_LDX | BPF_W | BPF_LEN:
			f->code = BPF_LDX | BPF_IMM;
			f->k = sizeof(struct seccomp_call_data);
			continue;
		case BPF_RET | BPF_K: case BPF_RET | BPF_A:
		case BPF_ALU | BPF_ADD | BPF_K: case BPF_ALU | BPF_ADD | BPF_X:
		case BPF_ALU | BPF_SUB | BPF_K: case BPF_ALU | BPF_SUB | BPF_X:
		case BPF_ALU | BPF_MUL | BPF_K: case BPF_ALU | BPF_MUL | BPF_X:
		case BPF_ALU | BPF_DIV | BPF_K: case BPF_ALU | BPF_DIV | BPF_X:
		case BPF_ALU | BPF_AND | BPF_K: case BPF_ALU | BPF_AND | BPF_X:
		case BPF_ALU | BPF_OR | BPF_K: case BPF_ALU | BPF_OR | BPF_X:
		case BPF_ALU | BPF_XOR | BPF_K: case BPF_ALU | BPF_XOR | BPF_X:
		case BPF_ALU | BPF_LSH | BPF_K: case BPF_ALU | BPF_LSH | BPF_X:
		case BPF_ALU | BPF_RSH | BPF_K: case BPF_ALU | BPF_RSH | BPF_X:
		case BPF_ALU | BPF_NEG:
		case BPF_LD | BPF_IMM: case BPF_LDX | BPF_IMM:
		case BPF_MISC | BPF_TAX: case BPF_MISC | BPF_TXA:
		case BPF_LD | BPF_MEM: case BPF_LDX | BPF_MEM:
		case BPF_ST: case BPF_STX:
		case BPF_JMP | BPF_JA:
		case BPF_JMP | BPF_JEQ | BPF_K: case BPF_JMP | BPF_JEQ | BPF_X:
		case BPF_JMP | BPF_JGE | BPF_K: case BPF_JMP | BPF_JGE | BPF_X:
		case BPF_JMP | BPF_JGT | BPF_K: case BPF_JMP | BPF_JGT | BPF_X:
		case BPF_JMP | BPF_JSET | BPF_K: case BPF_JMP | BPF_JSET | BPF_X:
			continue;
		default:
			return -EINVAL;
		}
	}
	return 0;
}

/* Whether the program returns allow for this number and architecture
 * whatever else the call carries: only loads of the number and the
 * architecture, constant comparisons, masks and returns are followed. */
extern "C" bool seccomp_is_const_allow(const struct bpf_prog *prog, const struct seccomp_call_data *sd)
{
	u32 reg_value = 0;
	for (unsigned pc = 0; pc < prog->len; pc++) {
		const struct sock_filter *insn = &prog->insns[pc];
		u32 k = insn->k;
		switch (insn->code) {
		case BPF_LD | BPF_W | BPF_ABS:
			if (k == offsetof(struct seccomp_call_data, nr))
				reg_value = (u32)sd->nr;
			else if (k == offsetof(struct seccomp_call_data, arch))
				reg_value = sd->arch;
			else
				return false;
			break;
		case BPF_RET | BPF_K:
			return k == SECCOMP_RET_ALLOW;
		case BPF_JMP | BPF_JA:
			pc += k;
			break;
		case BPF_JMP | BPF_JEQ | BPF_K:
		case BPF_JMP | BPF_JGE | BPF_K:
		case BPF_JMP | BPF_JGT | BPF_K:
		case BPF_JMP | BPF_JSET | BPF_K: {
			bool op_res;
			switch (BPF_OP(insn->code)) {
			case BPF_JEQ: op_res = reg_value == k; break;
			case BPF_JGE: op_res = reg_value >= k; break;
			case BPF_JGT: op_res = reg_value > k; break;
			default: op_res = (reg_value & k) != 0; break;
			}
			pc += op_res ? insn->jt : insn->jf;
			break;
		}
		case BPF_ALU | BPF_AND | BPF_K:
			reg_value &= k;
			break;
		default:
			return false;
		}
	}
	return false;
}
