/* Classic BPF programs: built from a user program through a validator
 * and run by an interpreter (kernel/bpf/classic.cpp). */
#pragma once

#include <vemar/types.h>
#include <vemar/seccomp.h>

/* Instruction classes, sizes, modes, operations and sources. */
#define BPF_CLASS(code) ((code) & 0x07)
#define BPF_LD 0x00
#define BPF_LDX 0x01
#define BPF_ST 0x02
#define BPF_STX 0x03
#define BPF_ALU 0x04
#define BPF_JMP 0x05
#define BPF_RET 0x06
#define BPF_MISC 0x07
#define BPF_SIZE(code) ((code) & 0x18)
#define BPF_W 0x00
#define BPF_H 0x08
#define BPF_B 0x10
#define BPF_MODE(code) ((code) & 0xe0)
#define BPF_IMM 0x00
#define BPF_ABS 0x20
#define BPF_IND 0x40
#define BPF_MEM 0x60
#define BPF_LEN 0x80
#define BPF_MSH 0xa0
#define BPF_OP(code) ((code) & 0xf0)
#define BPF_ADD 0x00
#define BPF_SUB 0x10
#define BPF_MUL 0x20
#define BPF_DIV 0x30
#define BPF_OR 0x40
#define BPF_AND 0x50
#define BPF_LSH 0x60
#define BPF_RSH 0x70
#define BPF_NEG 0x80
#define BPF_MOD 0x90
#define BPF_XOR 0xa0
#define BPF_JA 0x00
#define BPF_JEQ 0x10
#define BPF_JGT 0x20
#define BPF_JGE 0x30
#define BPF_JSET 0x40
#define BPF_SRC(code) ((code) & 0x08)
#define BPF_K 0x00
#define BPF_X 0x08
#define BPF_RVAL(code) ((code) & 0x18)
#define BPF_A 0x10
#define BPF_MISCOP(code) ((code) & 0xf8)
#define BPF_TAX 0x00
#define BPF_TXA 0x80

#define BPF_MAXINSNS 4096
#define BPF_MEMWORDS 16

/* A checked program.  insns holds the program as the validator left it
 * (seccomp data loads rewritten), orig the instructions as submitted. */
struct bpf_prog {
	u32 len;
	struct sock_filter *orig;
	struct sock_filter insns[];
};

typedef int (*bpf_aux_classic_check_t)(struct sock_filter *filter, unsigned int flen);

__BEGIN_DECLS
/* The generic checks every classic program passes: known opcodes,
 * jumps inside the program, constant shifts and divisors in range,
 * scratch words written before read, a return at the end. */
int bpf_check_classic(const struct sock_filter *filter, unsigned int flen);
int bpf_prog_create_from_user(struct bpf_prog **pfp, const struct sock_fprog *fprog,
			      bpf_aux_classic_check_t trans, bool save_orig);
void bpf_prog_destroy(struct bpf_prog *fp);
/* Runs a checked seccomp program on a call description. */
u32 bpf_prog_run_seccomp(const struct bpf_prog *fp, const struct seccomp_call_data *sd);
__END_DECLS

/* The opcode the seccomp validator turns a data word load into. */
#define BPF_LD_SECCOMP_DATA (BPF_LD | BPF_W | BPF_ABS)
