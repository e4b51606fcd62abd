/* Layout of the kernel image.  The file is [_text, _edata); the rest up to
 * _end is cleared at start-up.  Every region starts on a 64 KiB boundary so
 * that file offsets equal image offsets and the PE view (header page, .text
 * from _stext to init data, .data from init data to _end) needs no fix-ups. */
#define __LINKER_SCRIPT__
#include <asm/memory.h>

OUTPUT_ARCH(aarch64)
ENTRY(_text)

PHDRS
{
	text PT_LOAD FLAGS(7);
}

SECTIONS
{
	/DISCARD/ : {
		*(.interp .dynsym .dynstr .hash .gnu.hash .dynamic .eh_frame .eh_frame_hdr)
		*(.comment .note.GNU-stack .gnu.version*)
	}

	. = KIMAGE_VADDR;

	.head.text : {
		_text = .;
		KEEP(*(.head.text))
		/* The rest of the header page is no-ops, as the boot header promises. */
		. = ALIGN(4);
		FILL(0x1f2003d5);	/* 0xd503201f, NOP, stored big-endian by FILL */
		. = _text + SEGMENT_ALIGN;
	} :text

	.text : {
		_stext = .;
		*(.text.hot .text.hot.*)
		/* The entry code's own sections are placed below: its vectors
		 * reach the entry text with conditional branches (1 MiB), so the
		 * general pattern must not take them first. */
		*(EXCLUDE_FILE(*efi/stub* *kernel/entry.S.obj) .text EXCLUDE_FILE(*efi/stub* *kernel/entry.S.obj) .text.*)
		/* Exception entry and the handlers nothing may instrument. */
		*(.entry.text)
		*(.noinstr.text)
		. = ALIGN(0x800);
		KEEP(*(.text.vectors))
		. = ALIGN(0x800);
		*(EXCLUDE_FILE(*efi/stub*) .text EXCLUDE_FILE(*efi/stub*) .text.*)
		__sched_text_start = .;
		*(.sched.text)
		__sched_text_end = .;
		__hyp_stub_text_start = .;
		KEEP(*(.hyp.stub.text))
		. = ALIGN(PAGE_SIZE);
		__idmap_text_start = .;
		KEEP(*(.idmap.text))
		__idmap_text_end = .;
		. = ALIGN(PAGE_SIZE);
	}
	ASSERT(__idmap_text_end - __idmap_text_start <= PAGE_SIZE, "identity-mapped text exceeds one page")

	. = ALIGN(SEGMENT_ALIGN);
	_etext = .;

	.rodata : {
		__start_rodata = .;
		*(.rodata .rodata.*)
		. = ALIGN(8);
		*(.data.rel.ro .data.rel.ro.*)
		. = ALIGN(8);
		__start_ktest_cases = .;
		KEEP(*(.ktest.cases))
		__stop_ktest_cases = .;
		__start_ktest_crash = .;
		KEEP(*(.ktest.crash))
		__stop_ktest_crash = .;
		. = ALIGN(8);
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
		. = ALIGN(8);
		/* Entries follow the code they belong to (like the BUG table). */
		__start___ex_table = .;
		*(__ex_table)
		__stop___ex_table = .;
		. = ALIGN(PAGE_SIZE);
		idmap_pg_dir = .;
		. += IDMAP_DIR_SIZE;
		idmap_pg_end = .;
		tramp_pg_dir = .;
		. += PAGE_SIZE;
		reserved_pg_dir = .;
		. += PAGE_SIZE;
		swapper_pg_dir = .;
		. += PAGE_SIZE;
		swapper_pg_end = .;
	}

	. = ALIGN(SEGMENT_ALIGN);
	__init_begin = .;
	__inittext_begin = .;
	.init.text : {
		KEEP(*(.init.entry.text))
		*(.init.text .init.text.*)
		/* Replacement sequences of the code alternatives: read once, at
		 * boot, when they are copied over their sites. */
		*(.altinstr_replacement)
		/* The EFI stub runs once, before the kernel proper. */
		*efi/stub*(.text .text.*)
	}
	. = ALIGN(SEGMENT_ALIGN);
	__inittext_end = .;

	__initdata_begin = .;
	.init.data : {
		*(.init.rodata .init.rodata.*)
		. = ALIGN(8);
		__start_setup_table = .;
		KEEP(*(setup_table))
		__stop_setup_table = .;
		. = ALIGN(8);
		/* kernel_init walks the initcall tables: they are roots. */
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init))
		KEEP(*(.initcall5s.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init))
		__initcall_end = .;
		__con_initcall_start = .;
		KEEP(*(.con_initcall.init))
		__con_initcall_end = .;
		. = ALIGN(8);
		__earlycon_table = .;
		KEEP(*(__earlycon_table))
		__earlycon_table_end = .;
		. = ALIGN(8);
		__irqchip_of_table = .;
		KEEP(*(__irqchip_of_table))
		KEEP(*(__irqchip_of_table_end))
		. = ALIGN(4);
		__alt_instructions = .;
		KEEP(*(.altinstructions))
		__alt_instructions_end = .;
		*(.init.data .init.data.*)
	}
	/* The static per-CPU variables: the boot CPU's copy until the per-CPU
	 * units are built, then the template each unit was copied from.  Page
	 * aligned, as the units are, so that alignment inside carries over. */
	.data..percpu : ALIGN(PAGE_SIZE) {
		__per_cpu_start = .;
		*(.data..percpu .data..percpu.*)
		. = ALIGN(64);
		__per_cpu_end = .;
	}
	.rela.dyn : ALIGN(8) {
		__rela_start = .;
		*(.rela .rela.*)
		__rela_end = .;
	}
	__rela_size = __rela_end - __rela_start;
	__rela_offset = __rela_start - _text;
	. = ALIGN(SEGMENT_ALIGN);
	__initdata_end = .;
	__init_end = .;

	.data : {
		_sdata = .;
		init_thread_union = .;
		init_stack = .;
		KEEP(*(.data..init_task))
		. = init_thread_union + THREAD_SIZE;
		*(.data .data.*)
		*(.got .got.plt)
		/* Written at run time: a once-warning marks its record done. */
		. = ALIGN(8);
		__start___bug_table = .;
		*(__bug_table)
		__stop___bug_table = .;
		/* Static-key test sites, sorted by key at boot. */
		. = ALIGN(8);
		__start___jump_table = .;
		KEEP(*(__jump_table))
		__stop___jump_table = .;
		. = ALIGN(PAGE_SIZE);
		__mmuoff_data_start = .;
		KEEP(*(.mmuoff.data.write))
		. = ALIGN(0x800);
		KEEP(*(.mmuoff.data.read))
		__mmuoff_data_end = .;
		/* The file ends here; the PE loader wants a multiple of FileAlignment. */
		. = ALIGN(0x200);
		_edata = .;
	}

	.bss (NOLOAD) : ALIGN(PAGE_SIZE) {
		__bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(16);
		__bss_stop = .;
	}

	.pgdir (NOLOAD) : ALIGN(PAGE_SIZE) {
		init_pg_dir = .;
		. += INIT_DIR_SIZE;
		init_pg_end = .;
	}
	. = ALIGN(SEGMENT_ALIGN);
	_end = .;

	/* Header values, all derived from the layout above. */
	__image_size = _end - _text;
	__pecoff_code_size = __initdata_begin - _stext;
	__pecoff_code_offset = _stext - _text;
	__pecoff_data_offset = __initdata_begin - _text;
	__pecoff_data_size = _end - __initdata_begin;
	__pecoff_data_rawsize = _edata - __initdata_begin;
	__pecoff_entry = stub_pe_entry - _text;

	ASSERT(_text == KIMAGE_VADDR, "image must start at the link base")
	ASSERT((_stext - _text) == SEGMENT_ALIGN, "text must start at offset 0x10000")
	ASSERT(((__rela_end - __rela_start) % 24) == 0, "RELA entries are 24 bytes")

	.symtab 0 : { *(.symtab) }
	.strtab 0 : { *(.strtab) }
	.shstrtab 0 : { *(.shstrtab) }
	.debug_info 0 : { *(.debug_info) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line) }
	.debug_str 0 : { *(.debug_str) }
}
