/* Benchmarks in guest instructions (run under -icount shift=0, where one
 * instruction is one nanosecond of the virtual counter): clock_gettime
 * through the vDSO, found by its symbol in the image the auxiliary
 * vector's AT_SYSINFO_EHDR names, and the wake+wait round trip of a futex
 * between two threads (each wakes the other and waits for its turn). */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/thread.h"

namespace {

constexpr long CLOCK_ROUNDS = 20000, PINGPONG_ROUNDS = 5000;
alignas(16) char stack[16384];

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

bool same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

/* The address of a symbol of the vDSO loaded at base. */
void *vdso_sym(unsigned long base, const char *name)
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

void report(const char *what, unsigned long ticks, long rounds)
{
	unsigned long ns_x100 = ticks * 100000000000UL / read_cntfrq() / (unsigned long)rounds;
	uputs(1, "bench_futex: ");
	uputn(1, (long)(ns_x100 / 100));
	uputs(1, " guest instructions per ");
	uputs(1, what);
	uputs(1, " (");
	uputn(1, rounds);
	uputs(1, " rounds)\n");
}

volatile unsigned turn;

void partner(void *)
{
	for (long i = 0; i < PINGPONG_ROUNDS; i++) {
		while (atomic_load(&turn) != 1)
			futex(&turn, FUTEX_WAIT | FUTEX_PRIVATE, 0);
		__atomic_store_n(&turn, 0, __ATOMIC_SEQ_CST);
		futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE, 1);
	}
}

} // namespace

extern "C" int main(int, char **, char **envp)
{
	char **e = envp;
	while (*e)
		e++;
	unsigned long base = 0;
	for (unsigned long *aux = (unsigned long *)(e + 1); aux[0]; aux += 2)
		if (aux[0] == 33 /* AT_SYSINFO_EHDR */)
			base = aux[1];
	if (!base)
		udie("bench_futex", "no AT_SYSINFO_EHDR", 0, 1);
	using gettime_fn = int (*)(int, ts64 *);
	auto vgettime = (gettime_fn)vdso_sym(base, "__kernel_clock_gettime");
	if (!vgettime)
		udie("bench_futex", "no __kernel_clock_gettime in the vDSO", 0, 1);
	ts64 a, b;
	vgettime(CLOCK_MONOTONIC, &a);
	clock_gettime(CLOCK_MONOTONIC, &b);
	long skew = (b.sec - a.sec) * 1000000000L + (b.nsec - a.nsec);
	if (skew < 0 || skew > 1000000)
		udie("bench_futex", "vDSO and system call disagree", skew, 1);
	for (int pass = 0; pass < 2; pass++) {
		unsigned long start = read_cntvct();
		for (long i = 0; i < CLOCK_ROUNDS; i++)
			vgettime(CLOCK_MONOTONIC, &a);
		unsigned long mid = read_cntvct();
		for (long i = 0; i < CLOCK_ROUNDS; i++)
			__asm__ volatile("" ::: "memory");
		unsigned long end = read_cntvct();
		unsigned long with = mid - start, without = end - mid;
		if (pass)
			report("vDSO clock_gettime", with > without ? with - without : 0, CLOCK_ROUNDS);
	}
	thread t;
	t.create(partner, nullptr, stack, sizeof(stack));
	unsigned long start = read_cntvct();
	for (long i = 0; i < PINGPONG_ROUNDS; i++) {
		__atomic_store_n(&turn, 1, __ATOMIC_SEQ_CST);
		futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE, 1);
		while (atomic_load(&turn) != 0)
			futex(&turn, FUTEX_WAIT | FUTEX_PRIVATE, 1);
	}
	unsigned long ticks = read_cntvct() - start;
	t.join();
	report("futex wake+wait round trip between two threads", ticks, PINGPONG_ROUNDS);
	long r = power_off();
	udie("bench_futex", "reboot", r, 1);
}
