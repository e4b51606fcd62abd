/* Page-table descriptor bits and the kernel's protection values. */
#pragma once

#define PTE_VALID (1UL << 0)
#define PTE_TABLE_BIT (1UL << 1)
#define PTE_TYPE_PAGE (3UL << 0)
#define PMD_TYPE_TABLE (3UL << 0)
#define PMD_TYPE_SECT (1UL << 0)
#define PTE_USER (1UL << 6)
#define PTE_RDONLY (1UL << 7)
#define PTE_SHARED (3UL << 8)
#define PTE_AF (1UL << 10)
#define PTE_NG (1UL << 11)
#define PTE_DBM (1UL << 51)
#define PTE_CONT (1UL << 52)
#define PTE_PXN (1UL << 53)
#define PTE_UXN (1UL << 54)
#define PTE_ATTRINDX(i) ((unsigned long)(i) << 2)
#define PTE_ADDR_MASK 0x0000fffffffff000UL

#define MT_NORMAL 0
#define MT_NORMAL_TAGGED 1
#define MT_NORMAL_NC 2
#define MT_DEVICE_nGnRnE 3
#define MT_DEVICE_nGnRE 4

#define KPROT_RW 0x68000000000703UL
#define KPROT_RO 0x60000000000783UL
#define KPROT_ROX 0x40000000000783UL
#define KPROT_RWX 0x48000000000703UL
#define KPROT_SECT_RW 0x60000000000701UL
#define KPROT_RW_TAGGED 0x68000000000707UL
#define KPROT_DEVICE_nGnRE (KPROT_RW | PTE_ATTRINDX(MT_DEVICE_nGnRE))
/* A read-only 2 MiB block, never executable. */
#define KPROT_SECT_RO (KPROT_SECT_RW | PTE_RDONLY)

static_assert(KPROT_RW == (PTE_TYPE_PAGE | PTE_SHARED | PTE_AF | PTE_DBM | PTE_PXN | PTE_UXN));
static_assert(KPROT_RO == ((KPROT_RW & ~PTE_DBM) | PTE_RDONLY));
static_assert(KPROT_ROX == (KPROT_RO & ~PTE_PXN));
static_assert(KPROT_RWX == (KPROT_RW & ~PTE_PXN));
static_assert(KPROT_SECT_RW == ((KPROT_RW & ~(PTE_DBM | PTE_TABLE_BIT))));
static_assert(KPROT_RW_TAGGED == (KPROT_RW | PTE_ATTRINDX(MT_NORMAL_TAGGED)));
