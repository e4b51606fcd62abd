/* Symbol markup for assembly routines: global, weak and alias entry points
 * with ELF type and size, so backtraces and symbol lookup see real extents. */
#pragma once

#ifdef __ASSEMBLER__

#define SYM_FUNC_START(name)      \
	.globl name;              \
	.type name, %function;    \
	.balign 4;                \
	name:

#define SYM_FUNC_START_WEAK(name) \
	.weak name;               \
	.type name, %function;    \
	.balign 4;                \
	name:

#define SYM_FUNC_START_LOCAL(name) \
	.type name, %function;     \
	.balign 4;                 \
	name:

#define SYM_FUNC_END(name) .size name, . - name

/* A second name for a routine that has just ended. */
#define SYM_FUNC_ALIAS(alias, name) \
	.globl alias;               \
	.type alias, %function;     \
	.set alias, name;           \
	.size alias, . - name

#define SYM_FUNC_ALIAS_WEAK(alias, name) \
	.weak alias;                     \
	.type alias, %function;          \
	.set alias, name;                \
	.size alias, . - name

#define SYM_DATA_START(name) \
	.globl name;         \
	.type name, %object; \
	name:

#define SYM_DATA_END(name) .size name, . - name

#endif
