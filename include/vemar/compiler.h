/* Compiler attributes and helpers used everywhere in the kernel.
 * Included (through types.h) by every source file, kernel and host tests alike. */
#pragma once

#ifndef __always_inline
#define __always_inline inline __attribute__((always_inline))
#endif
#define noinline __attribute__((noinline))
#define __noreturn __attribute__((noreturn))
#define __packed __attribute__((packed))
#define __aligned(x) __attribute__((aligned(x)))
#define __section(s) __attribute__((section(s)))
#define __used __attribute__((used))
#define __maybe_unused __attribute__((unused))
#define __weak __attribute__((weak))
#define __cold __attribute__((cold))
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define __must_check __attribute__((warn_unused_result))
#define __visible __attribute__((externally_visible))

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

/* Code and data that are only needed during start-up; freed afterwards.
 * Each use gets a section of its own so that the linker drops what nothing
 * reaches instead of keeping a whole file's start-up code for one caller.
 * Put them on definitions only. */
/* Records of a link-time table are read back to back: a sanitizer's guard
 * space between them would break the table. */
#define __table_record __attribute__((no_sanitize("address")))
#define __init __section(".init.text." __stringify(__COUNTER__)) __cold
#define __initdata __section(".init.data." __stringify(__COUNTER__))
#define __initconst __section(".init.rodata." __stringify(__COUNTER__))
/* The scheduler's code and the sleeping paths of waits and locks: a
 * sleeping task's wait channel is the first caller outside this section. */
#define __sched __section(".sched.text")
/* Functions that must never be instrumented (run before the world is set up). */
#define notrace __attribute__((no_instrument_function, patchable_function_entry(0, 0)))
#define __no_stack_protector __attribute__((no_stack_protector))

#define barrier() __asm__ __volatile__("" ::: "memory")

#define __stringify_1(x) #x
#define __stringify(x) __stringify_1(x)
#define ___PASTE(a, b) a##b
#define __PASTE(a, b) ___PASTE(a, b)
#define __UNIQUE_ID(prefix) __PASTE(__PASTE(__UNIQUE_ID_, prefix), __COUNTER__)

/* Single accesses the compiler may neither tear, merge nor re-read. */
#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, val) (*(volatile __typeof__(x) *)&(x) = (val))

#ifdef __cplusplus
#define __BEGIN_DECLS extern "C" {
#define __END_DECLS }
#else
#define __BEGIN_DECLS
#define __END_DECLS
#endif
