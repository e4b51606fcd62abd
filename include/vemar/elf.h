/* The ELF executable format as the loaders read it: the file header and
 * program-header records of both classes, the segment types and flags the
 * loaders act on, the property note, and the auxiliary-vector types the new
 * program's stack carries.  Used by the ELF loaders (fs/binfmt_elf.cpp),
 * the header checks (fs/binfmt_checks.cpp) and the core-dump writer. */
#pragma once

#include <vemar/types.h>

#define ELFMAG0 0x7f
#define ELFMAG "\177ELF"
#define SELFMAG 4

#define ET_EXEC 2
#define ET_DYN 3

#define EM_ARM 40
#define EM_AARCH64 183

#define PT_NULL 0
#define PT_LOAD 1
#define PT_INTERP 3
#define PT_NOTE 4
#define PT_GNU_STACK 0x6474e551U
#define PT_GNU_PROPERTY 0x6474e553U

#define PF_X 0x1U
#define PF_W 0x2U
#define PF_R 0x4U

/* 32-bit Arm: the EABI version lives in the top byte of the header flags. */
#define EF_ARM_EABI_MASK 0xff000000U

/* The property note: owner "GNU", note type 5; the AArch64 feature set
 * property and its branch-target bit. */
#define NT_GNU_PROPERTY_TYPE_0 5
#define GNU_PROPERTY_AARCH64_FEATURE_1_AND 0xc0000000U
#define GNU_PROPERTY_AARCH64_FEATURE_1_BTI 0x1U

/* Auxiliary-vector types. */
#define AT_NULL 0
#define AT_IGNORE 1
#define AT_EXECFD 2
#define AT_PHDR 3
#define AT_PHENT 4
#define AT_PHNUM 5
#define AT_PAGESZ 6
#define AT_BASE 7
#define AT_FLAGS 8
#define AT_ENTRY 9
#define AT_UID 11
#define AT_EUID 12
#define AT_GID 13
#define AT_EGID 14
#define AT_PLATFORM 15
#define AT_HWCAP 16
#define AT_CLKTCK 17
#define AT_SECURE 23
#define AT_RANDOM 25
#define AT_HWCAP2 26
#define AT_EXECFN 31
#define AT_SYSINFO_EHDR 33
#define AT_MINSIGSTKSZ 51

#define EI_NIDENT 16

struct elf64_hdr {
	u8 e_ident[EI_NIDENT];
	u16 e_type;
	u16 e_machine;
	u32 e_version;
	u64 e_entry;
	u64 e_phoff;
	u64 e_shoff;
	u32 e_flags;
	u16 e_ehsize;
	u16 e_phentsize;
	u16 e_phnum;
	u16 e_shentsize;
	u16 e_shnum;
	u16 e_shstrndx;
};
static_assert(sizeof(struct elf64_hdr) == 64);
static_assert(__builtin_offsetof(struct elf64_hdr, e_phentsize) == 54);

struct elf64_phdr {
	u32 p_type;
	u32 p_flags;
	u64 p_offset;
	u64 p_vaddr;
	u64 p_paddr;
	u64 p_filesz;
	u64 p_memsz;
	u64 p_align;
};
static_assert(sizeof(struct elf64_phdr) == 56);

struct elf32_hdr {
	u8 e_ident[EI_NIDENT];
	u16 e_type;
	u16 e_machine;
	u32 e_version;
	u32 e_entry;
	u32 e_phoff;
	u32 e_shoff;
	u32 e_flags;
	u16 e_ehsize;
	u16 e_phentsize;
	u16 e_phnum;
	u16 e_shentsize;
	u16 e_shnum;
	u16 e_shstrndx;
};
static_assert(sizeof(struct elf32_hdr) == 52);
static_assert(__builtin_offsetof(struct elf32_hdr, e_phentsize) == 42);

struct elf32_phdr {
	u32 p_type;
	u32 p_offset;
	u32 p_vaddr;
	u32 p_paddr;
	u32 p_filesz;
	u32 p_memsz;
	u32 p_flags;
	u32 p_align;
};
static_assert(sizeof(struct elf32_phdr) == 32);

/* A note header; the owner name and the descriptor follow, each padded. */
struct elf_note_hdr {
	u32 n_namesz;
	u32 n_descsz;
	u32 n_type;
};
static_assert(sizeof(struct elf_note_hdr) == 12);

struct gnu_property {
	u32 pr_type;
	u32 pr_datasz;
};
