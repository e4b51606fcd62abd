/* Host layer: the end bound of the boot-option table.  Boot-option records
 * land in the section ".init.setup" of every object in link order; this
 * archive member is linked after all of a test's objects, so the bound
 * follows every record.  A test that walks the table names the start bound
 * itself, at the top of its own (first-linked) object: setup_table.h. */
__asm__(".section .init.setup,\"aw\"\n"
	".balign 8\n"
	".globl __setup_end\n"
	"__setup_end:\n"
	".previous\n");
