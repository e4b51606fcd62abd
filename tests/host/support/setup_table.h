/* Host layer: the start bound of the boot-option table, for a test whose
 * object comes first in the link (the test file itself); the end bound is in
 * setup_table_end.cpp. */
#pragma once

__asm__(".section .init.setup,\"aw\"\n"
	".balign 8\n"
	".globl __setup_start\n"
	"__setup_start:\n"
	".previous\n");
