/* Host layer: the task-stack geometry and the task_struct offsets the
 * target pins, for code that reads the current task's descriptor. */
#pragma once

#define THREAD_SHIFT 14
#define THREAD_SIZE (1 << THREAD_SHIFT)
#define THREAD_ALIGN (2 * THREAD_SIZE)
#define TSK_STACK_CANARY 24
#define TSK_STACK 32
#define TSK_TI_CPU 16
