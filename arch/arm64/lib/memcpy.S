/* memcpy and memmove: one routine, correct for overlapping areas under both
 * names.  Leaf code with no stack and no absolute addresses, so it also runs
 * before the image is relocated (__pi_memcpy).
 *
 * Up to 128 bytes every case loads all of its bytes before storing any, which
 * makes overlap harmless without a test.  Above that the copy runs forwards
 * unless the destination starts inside the source, in which case it runs
 * backwards; both directions keep their loads one 64-byte block ahead of the
 * stores.  Only general registers are used: FP/SIMD may be off or owned by a
 * task when this runs.
 */
#include <asm/linkage.h>

dst	.req	x0
src	.req	x1
count	.req	x2
srcend	.req	x4
dstend	.req	x5

SYM_FUNC_START(__pi_memcpy)
	add	srcend, src, count
	add	dstend, dst, count
	cmp	count, #128
	b.hi	.Lcopy_long
	cmp	count, #32
	b.hi	.Lcopy33_128
	cmp	count, #16
	b.hs	.Lcopy16_32
	cmp	count, #8
	b.hs	.Lcopy8_15
	cmp	count, #4
	b.hs	.Lcopy4_7
	cbz	count, .Ldone

	/* 1-3 bytes: first, middle and last cover every length. */
	lsr	x3, count, #1
	ldrb	w6, [src]
	ldrb	w7, [src, x3]
	ldrb	w8, [srcend, #-1]
	strb	w6, [dst]
	strb	w7, [dst, x3]
	strb	w8, [dstend, #-1]
.Ldone:
	ret

.Lcopy4_7:
	ldr	w6, [src]
	ldr	w7, [srcend, #-4]
	str	w6, [dst]
	str	w7, [dstend, #-4]
	ret

.Lcopy8_15:
	ldr	x6, [src]
	ldr	x7, [srcend, #-8]
	str	x6, [dst]
	str	x7, [dstend, #-8]
	ret

.Lcopy16_32:
	ldp	x6, x7, [src]
	ldp	x8, x9, [srcend, #-16]
	stp	x6, x7, [dst]
	stp	x8, x9, [dstend, #-16]
	ret

.Lcopy33_128:
	ldp	x6, x7, [src]
	ldp	x8, x9, [src, #16]
	ldp	x10, x11, [srcend, #-32]
	ldp	x12, x13, [srcend, #-16]
	cmp	count, #64
	b.hi	.Lcopy65_128
	stp	x6, x7, [dst]
	stp	x8, x9, [dst, #16]
	stp	x10, x11, [dstend, #-32]
	stp	x12, x13, [dstend, #-16]
	ret

	/*
	 * 65-128 bytes: the first 64, the last 32 and, above 96, the 32 before
	 * those.  That is sixteen registers of data when all loads must precede
	 * all stores, so the pointer and count registers are recycled once they
	 * have served as addresses.
	 */
.Lcopy65_128:
	ldp	x14, x15, [src, #32]
	ldp	x16, x17, [src, #48]
	cmp	count, #96
	b.hi	.Lcopy97_128
	stp	x6, x7, [dst]
	stp	x8, x9, [dst, #16]
	stp	x14, x15, [dst, #32]
	stp	x16, x17, [dst, #48]
	stp	x10, x11, [dstend, #-32]
	stp	x12, x13, [dstend, #-16]
	ret

.Lcopy97_128:
	ldp	x2, x3, [srcend, #-64]
	ldp	x1, x4, [srcend, #-48]
	stp	x6, x7, [dst]
	stp	x8, x9, [dst, #16]
	stp	x14, x15, [dst, #32]
	stp	x16, x17, [dst, #48]
	stp	x2, x3, [dstend, #-64]
	stp	x1, x4, [dstend, #-48]
	stp	x10, x11, [dstend, #-32]
	stp	x12, x13, [dstend, #-16]
	ret

.Lcopy_long:
	cmp	dst, src
	b.eq	.Ldone
	sub	x3, dst, src
	cmp	x3, count
	b.lo	.Lcopy_backwards

	/*
	 * Forwards.  The unaligned head goes out as loaded; from then on the
	 * stores are 16-byte aligned and the source moves by the same amount.
	 * The first block is loaded before the head is stored because with the
	 * destination just below the source the head store reaches into it.
	 * x14 is the aligned destination d; the pending block in x8-x13, x15,
	 * x16 belongs at [d + 16, d + 80); count is dstend - d.
	 */
	ldp	x6, x7, [src]
	and	x3, dst, #15
	bic	x14, dst, #15
	sub	src, src, x3
	add	count, count, x3
	ldp	x8, x9, [src, #16]
	ldp	x10, x11, [src, #32]
	ldp	x12, x13, [src, #48]
	ldp	x15, x16, [src, #64]
	stp	x6, x7, [dst]
	/* Another block fits while dstend - d > 144; at the end 65..128 bytes
	 * remain from d + 16. */
	subs	count, count, #144
	b.ls	.Lfwd_tail
.Lfwd_loop:
	stp	x8, x9, [x14, #16]
	ldp	x8, x9, [src, #80]
	stp	x10, x11, [x14, #32]
	ldp	x10, x11, [src, #96]
	stp	x12, x13, [x14, #48]
	ldp	x12, x13, [src, #112]
	stp	x15, x16, [x14, #64]
	ldp	x15, x16, [src, #128]
	add	src, src, #64
	add	x14, x14, #64
	subs	count, count, #64
	b.hi	.Lfwd_loop
.Lfwd_tail:
	/*
	 * The last 64 bytes, which overlap the pending block.  When the areas
	 * overlap, the pending stores may land on tail source bytes, so the
	 * tail is loaded first; the last 16 of it lie above anything the first
	 * pending store touches, which frees that pair's registers for them.
	 */
	ldp	x1, x2, [srcend, #-64]
	ldp	x3, x6, [srcend, #-48]
	ldp	x7, x17, [srcend, #-32]
	stp	x8, x9, [x14, #16]
	ldp	x8, x9, [srcend, #-16]
	stp	x10, x11, [x14, #32]
	stp	x12, x13, [x14, #48]
	stp	x15, x16, [x14, #64]
	stp	x1, x2, [dstend, #-64]
	stp	x3, x6, [dstend, #-48]
	stp	x7, x17, [dstend, #-32]
	stp	x8, x9, [dstend, #-16]
	ret

	/*
	 * Backwards, the mirror image: the destination lies above the source
	 * and inside it.  x14 is the destination end aligned down, e, and
	 * srcend moves down with it; the unaligned tail covers [e, dstend), the
	 * pending block belongs at [e - 64, e) and count is e - dst.
	 */
.Lcopy_backwards:
	ldp	x6, x7, [srcend, #-16]
	and	x3, dstend, #15
	sub	x14, dstend, x3
	sub	srcend, srcend, x3
	sub	count, count, x3
	ldp	x8, x9, [srcend, #-16]
	ldp	x10, x11, [srcend, #-32]
	ldp	x12, x13, [srcend, #-48]
	ldp	x15, x16, [srcend, #-64]
	stp	x6, x7, [dstend, #-16]
	/* Another block fits while e - dst > 128, which ends as 65..128. */
	subs	count, count, #128
	b.ls	.Lbwd_tail
.Lbwd_loop:
	stp	x8, x9, [x14, #-16]
	ldp	x8, x9, [srcend, #-80]
	stp	x10, x11, [x14, #-32]
	ldp	x10, x11, [srcend, #-96]
	stp	x12, x13, [x14, #-48]
	ldp	x12, x13, [srcend, #-112]
	stp	x15, x16, [x14, #-64]
	ldp	x15, x16, [srcend, #-128]
	sub	srcend, srcend, #64
	sub	x14, x14, #64
	subs	count, count, #64
	b.hi	.Lbwd_loop
.Lbwd_tail:
	/*
	 * The first 64 bytes, loaded ahead of the pending stores as above;
	 * the lowest 16 lie below anything the first pending store touches.
	 */
	ldp	x2, x3, [src, #16]
	ldp	x4, x5, [src, #32]
	ldp	x6, x7, [src, #48]
	stp	x8, x9, [x14, #-16]
	ldp	x8, x9, [src]
	stp	x10, x11, [x14, #-32]
	stp	x12, x13, [x14, #-48]
	stp	x15, x16, [x14, #-64]
	stp	x8, x9, [dst]
	stp	x2, x3, [dst, #16]
	stp	x4, x5, [dst, #32]
	stp	x6, x7, [dst, #48]
	ret
SYM_FUNC_END(__pi_memcpy)

SYM_FUNC_ALIAS(__pi_memmove, __pi_memcpy)
SYM_FUNC_ALIAS(__memcpy, __pi_memcpy)
SYM_FUNC_ALIAS(__memmove, __pi_memcpy)
SYM_FUNC_ALIAS_WEAK(memcpy, __pi_memcpy)
SYM_FUNC_ALIAS_WEAK(memmove, __pi_memcpy)
