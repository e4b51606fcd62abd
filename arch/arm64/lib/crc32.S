/* CRC32 and CRC32C with the A64 CRC instructions.
 *
 * crc32_le and __crc32c_le decide once per boot whether the CPU has the
 * instructions (ID_AA64ISAR0_EL1.CRC32) and remember it in crc32_insn_state;
 * without them they tail-call the table routines.  The instruction bodies
 * are also reachable directly as crc32_le_arm64 and __crc32c_le_arm64, which
 * the in-kernel tests compare against the tables.
 *
 * In: w0 crc, x1 data, x2 length.  Out: w0.  Leaf routines, x3-x7 scratch.
 */
#include <asm/linkage.h>
#include <asm/assembler.h>

	.arch_extension crc

#define CRC_STATE_UNKNOWN 0
#define CRC_STATE_TABLE 1
#define CRC_STATE_INSN 2

	.data
	.balign 4
	/* Written with the same value by whichever CPU gets there first. */
	.type crc32_insn_state, %object
crc32_insn_state:
	.long CRC_STATE_UNKNOWN
	.size crc32_insn_state, . - crc32_insn_state

	.text

	/* Branch to \table unless the CRC instructions are known to exist.
	 * The table routine is reached by an unconditional branch: a
	 * conditional one reaches only 1 MiB, less than the image's text. */
	.macro crc_select, table
	adrp	x3, crc32_insn_state
	ldr	w4, [x3, :lo12:crc32_insn_state]
	cmp	w4, #CRC_STATE_INSN
	b.eq	.Lbody\@
	cmp	w4, #CRC_STATE_TABLE
	b.eq	.Ltable\@
	mrs	x5, id_aa64isar0_el1
	ubfx	x5, x5, #16, #4
	mov	w4, #CRC_STATE_TABLE
	cbz	x5, .Lstore\@
	mov	w4, #CRC_STATE_INSN
.Lstore\@:
	str	w4, [x3, :lo12:crc32_insn_state]
	cbnz	x5, .Lbody\@
.Ltable\@:
	b	\table
.Lbody\@:
	.endm

	/* The body shared by both polynomials; \c is empty or "c". */
	.macro __crc32, c
	cmp	x2, #16
	b.lo	.Lshort\@

	and	x7, x2, #0x1f
	and	x2, x2, #~0x1f
	cbz	x7, .Lloop\@

	/* Head of len mod 32 bytes: the first 16 bytes and the 16 at offset
	 * (len mod 16) cover it; take 8/4/2/1 from the first pair as the low
	 * bits of the head length say, then the second pair when bit 4 is set. */
	and	x6, x7, #0xf
	ldp	x3, x4, [x1]
	add	x6, x1, x6
	ldp	x5, x6, [x6]
	tbz	x7, #3, 0f
	crc32\c\()x w0, w0, x3
	mov	x3, x4
0:	tbz	x7, #2, 1f
	crc32\c\()w w0, w0, w3
	lsr	x3, x3, #32
1:	tbz	x7, #1, 2f
	crc32\c\()h w0, w0, w3
	lsr	x3, x3, #16
2:	tbz	x7, #0, 3f
	crc32\c\()b w0, w0, w3
3:	tbz	x7, #4, 4f
	crc32\c\()x w0, w0, x5
	crc32\c\()x w0, w0, x6
4:	add	x1, x1, x7
	cbz	x2, .Ldone\@

.Lloop\@:
	ldp	x3, x4, [x1], #16
	ldp	x5, x6, [x1], #16
	crc32\c\()x w0, w0, x3
	crc32\c\()x w0, w0, x4
	crc32\c\()x w0, w0, x5
	crc32\c\()x w0, w0, x6
	subs	x2, x2, #32
	b.ne	.Lloop\@
.Ldone\@:
	ret

.Lshort\@:
	tbz	x2, #3, 5f
	ldr	x3, [x1], #8
	crc32\c\()x w0, w0, x3
5:	tbz	x2, #2, 6f
	ldr	w3, [x1], #4
	crc32\c\()w w0, w0, w3
6:	tbz	x2, #1, 7f
	ldrh	w3, [x1], #2
	crc32\c\()h w0, w0, w3
7:	tbz	x2, #0, 8f
	ldrb	w3, [x1]
	crc32\c\()b w0, w0, w3
8:	ret
	.endm

SYM_FUNC_START(crc32_le)
	crc_select crc32_le_base
	b	crc32_le_arm64
SYM_FUNC_END(crc32_le)

SYM_FUNC_START(__crc32c_le)
	crc_select __crc32c_le_base
	b	__crc32c_le_arm64
SYM_FUNC_END(__crc32c_le)

SYM_FUNC_START(crc32_le_arm64)
	__crc32
SYM_FUNC_END(crc32_le_arm64)

SYM_FUNC_START(__crc32c_le_arm64)
	__crc32 c
SYM_FUNC_END(__crc32c_le_arm64)
