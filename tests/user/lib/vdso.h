/* The vDSO of the running program: its base from the auxiliary vector's
 * AT_SYSINFO_EHDR and its symbols through the dynamic section's hash,
 * symbol and string tables. */
#pragma once

namespace vdso {

struct elf_ehdr {
	unsigned char ident[16];
	unsigned short type, machine;
	unsigned version;
	unsigned long entry, phoff, shoff;
	unsigned flags;
	unsigned short ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct elf_phdr {
	unsigned type, flags;
	unsigned long offset, vaddr, paddr, filesz, memsz, align;
};
struct elf_sym {
	unsigned name;
	unsigned char info, other;
	unsigned short shndx;
	unsigned long value, size;
};

inline bool same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

/* The vDSO's load address from the environment's end, or 0. */
inline unsigned long base(char **envp)
{
	char **e = envp;
	while (*e)
		e++;
	for (unsigned long *aux = (unsigned long *)(e + 1); aux[0]; aux += 2)
		if (aux[0] == 33 /* AT_SYSINFO_EHDR */)
			return aux[1];
	return 0;
}

/* The address of a symbol of the vDSO loaded at base, or null. */
inline void *sym(unsigned long base, const char *name)
{
	auto *eh = (const elf_ehdr *)base;
	auto *ph = (const elf_phdr *)(base + eh->phoff);
	const long *dyn = nullptr;
	for (int i = 0; i < eh->phnum; i++)
		if (ph[i].type == 2 /* PT_DYNAMIC */)
			dyn = (const long *)(base + ph[i].vaddr);
	if (!dyn)
		return nullptr;
	const unsigned *hash = nullptr;
	const elf_sym *symtab = nullptr;
	const char *strtab = nullptr;
	for (; dyn[0]; dyn += 2) {
		if (dyn[0] == 4)
			hash = (const unsigned *)(base + dyn[1]);
		else if (dyn[0] == 6)
			symtab = (const elf_sym *)(base + dyn[1]);
		else if (dyn[0] == 5)
			strtab = (const char *)(base + dyn[1]);
	}
	if (!hash || !symtab || !strtab)
		return nullptr;
	for (unsigned i = 0; i < hash[1]; i++)
		if (symtab[i].shndx && same(strtab + symtab[i].name, name))
			return (void *)(base + symtab[i].value);
	return nullptr;
}

} // namespace vdso
