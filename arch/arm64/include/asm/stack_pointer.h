/* Sizes of the stacks the exception code switches between, and the thread
 * flags the entry assembly tests.  Task and interrupt stacks are 16 KiB on
 * 32 KiB alignment (bit 14 of a valid stack pointer is clear); the overflow
 * stack is 4 KiB per CPU. */
#pragma once

#include <asm/memory.h>

#define IRQ_STACK_SIZE THREAD_SIZE
#define OVERFLOW_STACK_SIZE 4096
#define TSK_TI_FLAGS 0

/* Thread flag bits (thread_info.flags). */
#define TIF_SIGPENDING 0
#define TIF_NEED_RESCHED 1
#define TIF_NOTIFY_RESUME 2
#define TIF_FOREIGN_FPSTATE 3
#define TIF_UPROBE 4
#define TIF_MTE_ASYNC_FAULT 5
#define TIF_NOTIFY_SIGNAL 6
#define TIF_SYSCALL_TRACE 8
#define TIF_SYSCALL_AUDIT 9
#define TIF_SYSCALL_TRACEPOINT 10
#define TIF_SECCOMP 11
#define TIF_SYSCALL_EMU 12
#define TIF_MEMDIE 18
#define TIF_FREEZE 19
#define TIF_RESTORE_SIGMASK 20
#define TIF_SINGLESTEP 21
#define TIF_32BIT 22
#define TIF_SVE 23
#define TIF_SVE_VL_INHERIT 24
#define TIF_SSBD 25
#define TIF_TAGGED_ADDR 26

#define _TIF_WORK_MASK 0x7f
#define _TIF_SYSCALL_WORK 0x1f00
