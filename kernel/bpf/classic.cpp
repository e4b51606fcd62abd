// SPDX-License-Identifier: GPL-2.0
/* Classic BPF: the generic program checks and an interpreter for the
 * programs seccomp accepts.  The accumulator A, the index X and sixteen
 * scratch words are 32 bits; absolute word loads read the call
 * description; every division by zero ends the program with 0. */
#include <vemar/filter.h>
#include <vemar/errno.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>

namespace {

/* Whether an opcode is a classic instruction at all. */
bool known_opcode(u16 code)
{
	switch (code) {
	case BPF_ALU | BPF_ADD | BPF_K: case BPF_ALU | BPF_ADD | BPF_X:
	case BPF_ALU | BPF_SUB | BPF_K: case BPF_ALU | BPF_SUB | BPF_X:
	case BPF_ALU | BPF_MUL | BPF_K: case BPF_ALU | BPF_MUL | BPF_X:
	case BPF_ALU | BPF_DIV | BPF_K: case BPF_ALU | BPF_DIV | BPF_X:
	case BPF_ALU | BPF_MOD | BPF_K: case BPF_ALU | BPF_MOD | BPF_X:
	case BPF_ALU | BPF_AND | BPF_K: case BPF_ALU | BPF_AND | BPF_X:
	case BPF_ALU | BPF_OR | BPF_K: case BPF_ALU | BPF_OR | BPF_X:
	case BPF_ALU | BPF_XOR | BPF_K: case BPF_ALU | BPF_XOR | BPF_X:
	case BPF_ALU | BPF_LSH | BPF_K: case BPF_ALU | BPF_LSH | BPF_X:
	case BPF_ALU | BPF_RSH | BPF_K: case BPF_ALU | BPF_RSH | BPF_X:
	case BPF_ALU | BPF_NEG:
	case BPF_LD | BPF_W | BPF_ABS: case BPF_LD | BPF_H | BPF_ABS: case BPF_LD | BPF_B | BPF_ABS:
	case BPF_LD | BPF_W | BPF_LEN:
	case BPF_LD | BPF_W | BPF_IND: case BPF_LD | BPF_H | BPF_IND: case BPF_LD | BPF_B | BPF_IND:
	case BPF_LD | BPF_IMM: case BPF_LD | BPF_MEM:
	case BPF_LDX | BPF_W | BPF_LEN: case BPF_LDX | BPF_B | BPF_MSH:
	case BPF_LDX | BPF_IMM: case BPF_LDX | BPF_MEM:
	case BPF_ST: case BPF_STX:
	case BPF_MISC | BPF_TAX: case BPF_MISC | BPF_TXA:
	case BPF_RET | BPF_K: case BPF_RET | BPF_A:
	case BPF_JMP | BPF_JA:
	case BPF_JMP | BPF_JEQ | BPF_K: case BPF_JMP | BPF_JEQ | BPF_X:
	case BPF_JMP | BPF_JGE | BPF_K: case BPF_JMP | BPF_JGE | BPF_X:
	case BPF_JMP | BPF_JGT | BPF_K: case BPF_JMP | BPF_JGT | BPF_X:
	case BPF_JMP | BPF_JSET | BPF_K: case BPF_JMP | BPF_JSET | BPF_X:
		return true;
	default:
		return false;
	}
}

/* Every scratch word read on some path is written before on that path. */
int check_load_and_stores(const struct sock_filter *filter, unsigned int flen)
{
	u16 *masks = static_cast<u16 *>(kmalloc_array(flen, sizeof(u16), GFP_KERNEL));
	if (!masks)
		return -ENOMEM;
	for (unsigned i = 0; i < flen; i++)
		masks[i] = 0xffff;
	u16 memvalid = 0;
	int ret = 0;
	for (unsigned pc = 0; pc < flen; pc++) {
		const struct sock_filter *f = &filter[pc];
		memvalid &= masks[pc];
		switch (f->code) {
		case BPF_ST:
		case BPF_STX:
			memvalid |= (u16)(1U << f->k);
			break;
		case BPF_LD | BPF_MEM:
		case BPF_LDX | BPF_MEM:
			if (!(memvalid & (1U << f->k))) {
				ret = -EINVAL;
				goto out;
			}
			break;
		case BPF_JMP | BPF_JA:
			masks[pc + 1 + f->k] &= memvalid;
			memvalid = 0xffff;
			break;
		default:
			if (BPF_CLASS(f->code) == BPF_JMP) {
				masks[pc + 1 + f->jt] &= memvalid;
				masks[pc + 1 + f->jf] &= memvalid;
				memvalid = 0xffff;
			}
			break;
		}
	}
out:
	kfree(masks);
	return ret;
}

} // namespace

int bpf_check_classic(const struct sock_filter *filter, unsigned int flen)
{
	if (flen == 0 || flen > BPF_MAXINSNS)
		return -EINVAL;
	for (unsigned pc = 0; pc < flen; pc++) {
		const struct sock_filter *f = &filter[pc];
		if (!known_opcode(f->code))
			return -EINVAL;
		switch (f->code) {
		case BPF_ALU | BPF_DIV | BPF_K:
		case BPF_ALU | BPF_MOD | BPF_K:
			if (!f->k)
				return -EINVAL;
			break;
		case BPF_ALU | BPF_LSH | BPF_K:
		case BPF_ALU | BPF_RSH | BPF_K:
			if (f->k >= 32)
				return -EINVAL;
			break;
		case BPF_LD | BPF_MEM:
		case BPF_LDX | BPF_MEM:
		case BPF_ST:
		case BPF_STX:
			if (f->k >= BPF_MEMWORDS)
				return -EINVAL;
			break;
		case BPF_LD | BPF_W | BPF_ABS:
		case BPF_LD | BPF_H | BPF_ABS:
		case BPF_LD | BPF_B | BPF_ABS:
			/* The top 4 KiB of offsets name the ancillary values:
			 * sixteen words, nothing between them. */
			if (f->k >= 0xfffff000U && ((f->k & 3) || f->k - 0xfffff000U > 60))
				return -EINVAL;
			break;
		case BPF_JMP | BPF_JA:
			/* The offset is unsigned: only forward jumps exist. */
			if (f->k >= flen - pc - 1)
				return -EINVAL;
			break;
		default:
			if (BPF_CLASS(f->code) == BPF_JMP &&
			    (pc + f->jt + 1 >= flen || pc + f->jf + 1 >= flen))
				return -EINVAL;
			break;
		}
	}
	if (BPF_CLASS(filter[flen - 1].code) != BPF_RET)
		return -EINVAL;
	return check_load_and_stores(filter, flen);
}

int bpf_prog_create_from_user(struct bpf_prog **pfp, const struct sock_fprog *fprog,
			      bpf_aux_classic_check_t trans, bool save_orig)
{
	unsigned int flen = fprog->len;
	if (flen == 0 || flen > BPF_MAXINSNS || !fprog->filter)
		return -EINVAL;
	size_t bytes = (size_t)flen * sizeof(struct sock_filter);
	auto *fp = static_cast<struct bpf_prog *>(kzalloc(sizeof(struct bpf_prog) + bytes, GFP_KERNEL));
	if (!fp)
		return -ENOMEM;
	fp->len = flen;
	if (copy_from_user(fp->insns, fprog->filter, bytes)) {
		kfree(fp);
		return -EFAULT;
	}
	if (save_orig) {
		fp->orig = static_cast<struct sock_filter *>(kmalloc(bytes, GFP_KERNEL));
		if (!fp->orig) {
			kfree(fp);
			return -ENOMEM;
		}
		memcpy(fp->orig, fp->insns, bytes);
	}
	int err = bpf_check_classic(fp->insns, flen);
	if (!err && trans)
		err = trans(fp->insns, flen);
	if (err) {
		bpf_prog_destroy(fp);
		return err;
	}
	*pfp = fp;
	return 0;
}

void bpf_prog_destroy(struct bpf_prog *fp)
{
	if (!fp)
		return;
	kfree(fp->orig);
	kfree(fp);
}

u32 bpf_prog_run_seccomp(const struct bpf_prog *fp, const struct seccomp_call_data *sd)
{
	u32 A = 0, X = 0, M[BPF_MEMWORDS] = {};
	const struct sock_filter *insn = fp->insns, *end = fp->insns + fp->len;
	const u8 *data = reinterpret_cast<const u8 *>(sd);

	for (; insn < end; insn++) {
		u32 k = insn->k;
		switch (insn->code) {
		case BPF_LD_SECCOMP_DATA:
			/* The validator allowed aligned offsets below 64 only. */
			memcpy(&A, data + (k & 63 & ~3U), sizeof(A));
			break;
		case BPF_LD | BPF_IMM: A = k; break;
		case BPF_LDX | BPF_IMM: X = k; break;
		case BPF_LD | BPF_MEM: A = M[k & 15]; break;
		case BPF_LDX | BPF_MEM: X = M[k & 15]; break;
		case BPF_ST: M[k & 15] = A; break;
		case BPF_STX: M[k & 15] = X; break;
		case BPF_ALU | BPF_ADD | BPF_K: A += k; break;
		case BPF_ALU | BPF_ADD | BPF_X: A += X; break;
		case BPF_ALU | BPF_SUB | BPF_K: A -= k; break;
		case BPF_ALU | BPF_SUB | BPF_X: A -= X; break;
		case BPF_ALU | BPF_MUL | BPF_K: A *= k; break;
		case BPF_ALU | BPF_MUL | BPF_X: A *= X; break;
		case BPF_ALU | BPF_DIV | BPF_K: A /= k; break;
		case BPF_ALU | BPF_DIV | BPF_X:
			if (!X)
				return 0;
			A /= X;
			break;
		case BPF_ALU | BPF_AND | BPF_K: A &= k; break;
		case BPF_ALU | BPF_AND | BPF_X: A &= X; break;
		case BPF_ALU | BPF_OR | BPF_K: A |= k; break;
		case BPF_ALU | BPF_OR | BPF_X: A |= X; break;
		case BPF_ALU | BPF_XOR | BPF_K: A ^= k; break;
		case BPF_ALU | BPF_XOR | BPF_X: A ^= X; break;
		case BPF_ALU | BPF_LSH | BPF_K: A <<= k; break;
		case BPF_ALU | BPF_LSH | BPF_X: A <<= (X & 31); break;
		case BPF_ALU | BPF_RSH | BPF_K: A >>= k; break;
		case BPF_ALU | BPF_RSH | BPF_X: A >>= (X & 31); break;
		case BPF_ALU | BPF_NEG: A = -A; break;
		case BPF_MISC | BPF_TAX: X = A; break;
		case BPF_MISC | BPF_TXA: A = X; break;
		case BPF_JMP | BPF_JA: insn += k; break;
		case BPF_JMP | BPF_JEQ | BPF_K: insn += (A == k) ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JEQ | BPF_X: insn += (A == X) ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JGT | BPF_K: insn += (A > k) ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JGT | BPF_X: insn += (A > X) ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JGE | BPF_K: insn += (A >= k) ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JGE | BPF_X: insn += (A >= X) ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JSET | BPF_K: insn += (A & k) ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JSET | BPF_X: insn += (A & X) ? insn->jt : insn->jf; break;
		case BPF_RET | BPF_K: return k;
		case BPF_RET | BPF_A: return A;
		default:
			/* Not reachable for a validated program. */
			return 0;
		}
	}
	return 0;
}
