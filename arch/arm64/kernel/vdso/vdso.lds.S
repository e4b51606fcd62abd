/* The vDSO: a shared object linked at 0, one read+execute load segment
 * from offset 0, the dynamic section and the notes, padded by the kernel's
 * wrapper to whole pages. */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)

/* "[vvar]": its two pages lie directly below the image. */
PROVIDE_HIDDEN(_vdso_data = -2 * 4096);

SECTIONS
{
	. = SIZEOF_HEADERS;

	.hash : { *(.hash) } :text
	.gnu.hash : { *(.gnu.hash) }
	.dynsym : { *(.dynsym) }
	.dynstr : { *(.dynstr) }
	.gnu.version : { *(.gnu.version) }
	.gnu.version_d : { *(.gnu.version_d) }
	.gnu.version_r : { *(.gnu.version_r) }

	.note : { *(.note.*) } :text :note

	. = ALIGN(16);
	.text : { *(.text*) } :text
	PROVIDE(__etext = .);

	.dynamic : { *(.dynamic) } :text :dynamic

	.rodata : { *(.rodata*) *(.got) *(.got.plt) } :text

	/DISCARD/ : {
		*(.data .data.* .bss .bss.* .comment .eh_frame* .note.GNU-stack)
	}
}

PHDRS
{
	text PT_LOAD FLAGS(5) FILEHDR PHDRS;
	dynamic PT_DYNAMIC FLAGS(4);
	note PT_NOTE FLAGS(4);
}

VERSION
{
	VEMAR_2.6.39 {
	global:
		__kernel_rt_sigreturn;
		__kernel_gettimeofday;
		__kernel_clock_gettime;
		__kernel_clock_getres;
	local: *;
	};
}
