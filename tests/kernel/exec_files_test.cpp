/* Program execution of files on the root ramfs: a small ELF program built
 * here (one load segment) runs in a kernel thread, whose new stack must
 * hold the arguments, environment and auxiliary vector in order; ELF files
 * with bad headers are refused with -8 before the old image is touched; a
 * chain of five "#!" scripts ending in the program runs with the rewritten
 * arguments, and a chain of six gives -40.  The cases skip while ramfs
 * files cannot be read back and mapped. */
#include <vemar/ktest.h>
#include <vemar/binfmts.h>
#include <vemar/elf.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/mm_space.h>
#include <vemar/uaccess.h>
#include <vemar/init_syscalls.h>
#include <vemar/task_work.h>
#include <vemar/wait.h>
#include <vemar/exit.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/slab.h>
#include <vemar/jiffies.h>
#include <asm/mmu_context.h>

namespace {

constexpr unsigned long kBase = 0x400000;
constexpr const char *kDir = "/exec-test";
constexpr const char *kProg = "/exec-test/prog";

/* A program image: file header, one program header, and code that spins
 * (the cases never let it run). */
struct tiny_elf {
	struct elf64_hdr eh;
	struct elf64_phdr ph;
	u32 code[4];
};

struct tiny_elf make_elf()
{
	struct tiny_elf e = {};
	memcpy(e.eh.e_ident, ELFMAG, SELFMAG);
	e.eh.e_ident[4] = 2;
	e.eh.e_ident[5] = 1;
	e.eh.e_ident[6] = 1;
	e.eh.e_type = ET_EXEC;
	e.eh.e_machine = EM_AARCH64;
	e.eh.e_version = 1;
	e.eh.e_entry = kBase + __builtin_offsetof(struct tiny_elf, code);
	e.eh.e_phoff = sizeof(struct elf64_hdr);
	e.eh.e_ehsize = sizeof(struct elf64_hdr);
	e.eh.e_phentsize = sizeof(struct elf64_phdr);
	e.eh.e_phnum = 1;
	e.ph.p_type = PT_LOAD;
	e.ph.p_flags = PF_R | PF_W | PF_X;	/* its bss shares the last page */
	e.ph.p_offset = 0;
	e.ph.p_vaddr = e.ph.p_paddr = kBase;
	e.ph.p_filesz = sizeof(e);
	e.ph.p_memsz = sizeof(e) + 0x2000;	/* with a bss */
	e.ph.p_align = 0x1000;
	e.code[0] = 0x14000000;	/* b . */
	return e;
}

void settle()
{
	task_work_run();
	flush_delayed_fput();
}

int write_file(const char *path, const void *data, size_t len)
{
	struct file *f = filp_open(path, O_CREAT | O_WRONLY | O_TRUNC, 0755);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	loff_t pos = 0;
	long n = kernel_write(f, data, len, &pos);
	fput(f);
	settle();
	return n == (long)len ? 0 : (n < 0 ? (int)n : -EIO);
}

/* Files of ramfs hold data and can be mapped: what the cases need. */
bool files_usable()
{
	init_mkdir(kDir, 0755);
	struct tiny_elf e = make_elf();
	if (write_file(kProg, &e, sizeof(e)))
		return false;
	struct file *f = filp_open(kProg, O_RDONLY, 0);
	if (IS_ERR(f))
		return false;
	struct tiny_elf back = {};
	loff_t pos = 0;
	long n = kernel_read(f, &back, sizeof(back), &pos);
	bool ok = n == (long)sizeof(back) && !memcmp(&back, &e, sizeof(e)) && f->f_op->mmap;
	fput(f);
	settle();
	return ok;
}

/* What the thread that execs saw of its new image. */
struct exec_probe {
	const char *path;
	const char *const *argv;
	const char *const *envp;
	int result;
	unsigned long argc;
	char args[8][32];
	char env[2][32];
	unsigned long pagesz, entry, phdr, phnum, execfn_ok, random, brk_ok;
	char comm[16];
	struct completion done;
};

bool read_str(unsigned long uaddr, char *out, size_t n)
{
	long len = strnlen_user((const char *)uaddr, (long)n);
	if (len <= 0 || (size_t)len > n)
		return false;
	return !copy_from_user(out, (const void *)uaddr, (size_t)len);
}

/* Leaves the new image: the thread ends as a kernel thread would. */
void drop_user_mm()
{
	struct mm_struct *mm = current->mm;
	if (!mm)
		return;
	sync_mm_rss(mm);
	task_lock(current);
	struct mm_struct *prev = current->active_mm;
	current->mm = nullptr;
	current->active_mm = &init_mm;
	switch_mm(prev, &init_mm, current);
	vmacache_flush(current);
	task_unlock(current);
	mmput(mm);
}

int exec_thread(void *arg)
{
	auto *p = static_cast<struct exec_probe *>(arg);
	p->result = kernel_execve(p->path, p->argv, p->envp);
	if (p->result == 0) {
		struct mm_struct *mm = current->mm;
		unsigned long sp = mm->start_stack, v = 0;
		if (!copy_from_user(&p->argc, (const void *)sp, 8)) {
			unsigned long i = 0;
			for (; i < p->argc && i < 8; i++) {
				if (copy_from_user(&v, (const void *)(sp + 8 + 8 * i), 8) || !read_str(v, p->args[i], 32))
					break;
			}
			unsigned long at = sp + 8 + 8 * (p->argc + 1);
			for (i = 0;; i++, at += 8) {
				if (copy_from_user(&v, (const void *)at, 8) || !v)
					break;
				if (i < 2)
					read_str(v, p->env[i], 32);
			}
			at += 8;
			for (;; at += 16) {
				unsigned long pair[2];
				if (copy_from_user(pair, (const void *)at, 16) || !pair[0])
					break;
				char fn[32] = {};
				switch (pair[0]) {
				case AT_PAGESZ:
					p->pagesz = pair[1];
					break;
				case AT_ENTRY:
					p->entry = pair[1];
					break;
				case AT_PHDR:
					p->phdr = pair[1];
					break;
				case AT_PHNUM:
					p->phnum = pair[1];
					break;
				case AT_RANDOM:
					p->random = pair[1];
					break;
				case AT_EXECFN:
					p->execfn_ok = read_str(pair[1], fn, sizeof(fn)) && !strcmp(fn, p->path);
					break;
				}
			}
		}
		p->brk_ok = mm->start_brk == mm->brk && mm->brk >= kBase + sizeof(struct tiny_elf) + 0x2000;
		memcpy(p->comm, current->comm, sizeof(p->comm));
		drop_user_mm();
	}
	complete(&p->done);
	/* Returning would leave for the new image in user mode. */
	do_exit(0);
}

/* Runs the exec in a thread of its own.  A thread whose exec fails past
 * the point of no return dies without reporting: the wait is bounded, and
 * the record is then left to the thread (the result stays -ETIMEDOUT). */
struct exec_probe *run_exec(const char *path, const char *const *argv, const char *const *envp)
{
	auto *p = static_cast<struct exec_probe *>(kzalloc(sizeof(struct exec_probe), GFP_KERNEL));
	if (!p)
		return nullptr;
	p->path = path;
	p->argv = argv;
	p->envp = envp;
	p->result = -ETIMEDOUT;
	init_completion(&p->done);
	pid_t pid = kernel_thread(exec_thread, p, 0);
	if (pid < 0) {
		p->result = pid;
		return p;
	}
	if (!wait_for_completion_timeout(&p->done, msecs_to_jiffies(10000)))
		return nullptr;
	/* A clone child (no exit signal): reaped here, or its zombie stays. */
	kernel_wait4(pid, nullptr, __WALL, nullptr);
	return p;
}

} // namespace

KTEST(exec, elf_program_stack_and_auxiliary_vector)
{
	if (!files_usable())
		KT_SKIP("ramfs files cannot be read back and mapped");
	const char *argv[] = { "prog", "first", "", "third arg", nullptr };
	const char *envp[] = { "A=1", "HOME=/", nullptr };
	struct exec_probe *pp = run_exec(kProg, argv, envp);
	KT_ASSERT(pp);
	struct exec_probe &p = *pp;
	KT_EXPECT_EQ(p.result, 0);
	if (p.result) {
		kfree(pp);
		return;
	}
	KT_EXPECT_EQ(p.argc, 4);
	KT_EXPECT(!strcmp(p.args[0], "prog"));
	KT_EXPECT(!strcmp(p.args[1], "first"));
	KT_EXPECT(!strcmp(p.args[2], ""));
	KT_EXPECT(!strcmp(p.args[3], "third arg"));
	KT_EXPECT(!strcmp(p.env[0], "A=1"));
	KT_EXPECT(!strcmp(p.env[1], "HOME=/"));
	KT_EXPECT_EQ(p.pagesz, 4096);
	KT_EXPECT_EQ(p.entry, kBase + __builtin_offsetof(struct tiny_elf, code));
	KT_EXPECT_EQ(p.phdr, kBase + sizeof(struct elf64_hdr));
	KT_EXPECT_EQ(p.phnum, 1);
	KT_EXPECT(p.random != 0);
	KT_EXPECT(p.execfn_ok);
	KT_EXPECT(p.brk_ok);
	KT_EXPECT(!strcmp(p.comm, "prog"));
	kfree(pp);
}

KTEST(exec, bad_elf_headers_give_enoexec)
{
	if (!files_usable())
		KT_SKIP("ramfs files cannot be read back and mapped");
	struct row {
		void (*edit)(struct tiny_elf &);
	} rows[] = {
		{ [](struct tiny_elf &e) { e.eh.e_machine = EM_ARM; } },
		{ [](struct tiny_elf &e) { e.eh.e_type = 1; } },
		{ [](struct tiny_elf &e) { e.eh.e_phentsize = 32; } },
		{ [](struct tiny_elf &e) { e.eh.e_phnum = 0; } },
		{ [](struct tiny_elf &e) { e.eh.e_phoff = 0x100000; } },	/* table past the end */
		{ [](struct tiny_elf &e) { e.eh.e_ident[3] = 'f'; } },
	};
	const char *argv[] = { "bad", nullptr };
	const char *path = "/exec-test/bad";
	for (const auto &r : rows) {
		struct tiny_elf e = make_elf();
		r.edit(e);
		KT_ASSERT(write_file(path, &e, sizeof(e)) == 0);
		/* Refused before the point of no return: safe to try here. */
		KT_EXPECT_EQ(kernel_execve(path, argv, nullptr), -ENOEXEC);
	}
	settle();
}

KTEST(exec, script_chains)
{
	if (!files_usable())
		KT_SKIP("ramfs files cannot be read back and mapped");
	/* s1 names s2 ... s5 names the program; c1 ... c6 name the next and
	 * c6 the program: one pass too many. */
	char path[32], line[48];
	for (int i = 1; i <= 6; i++) {
		snprintf(path, sizeof(path), "/exec-test/s%d", i);
		if (i < 5)
			snprintf(line, sizeof(line), "#!/exec-test/s%d\n", i + 1);
		else
			snprintf(line, sizeof(line), "#! %s\n", kProg);
		KT_ASSERT(write_file(path, line, strlen(line)) == 0);
		snprintf(path, sizeof(path), "/exec-test/c%d", i);
		if (i < 6)
			snprintf(line, sizeof(line), "#!/exec-test/c%d\n", i + 1);
		else
			snprintf(line, sizeof(line), "#!%s\n", kProg);
		KT_ASSERT(write_file(path, line, strlen(line)) == 0);
	}
	const char *argv[] = { "s1", "arg", nullptr };
	KT_EXPECT_EQ(kernel_execve("/exec-test/c1", argv, nullptr), -ELOOP);

	struct exec_probe *pp = run_exec("/exec-test/s1", argv, nullptr);
	KT_ASSERT(pp);
	struct exec_probe &p = *pp;
	KT_EXPECT_EQ(p.result, 0);
	if (p.result) {
		kfree(pp);
		return;
	}
	/* Interpreter first, then each script as executed, then the rest. */
	KT_EXPECT_EQ(p.argc, 7);
	KT_EXPECT(!strcmp(p.args[0], kProg));
	KT_EXPECT(!strcmp(p.args[1], "/exec-test/s5"));
	KT_EXPECT(!strcmp(p.args[4], "/exec-test/s2"));
	KT_EXPECT(!strcmp(p.args[5], "/exec-test/s1"));
	KT_EXPECT(!strcmp(p.args[6], "arg"));
	/* The name the program is known by is still the first script's. */
	KT_EXPECT(p.execfn_ok);

	/* A script with an option passes it as one argument. */
	const char *opt = "#!/exec-test/prog  -x  y \n";
	KT_ASSERT(write_file("/exec-test/opt", opt, strlen(opt)) == 0);
	kfree(pp);
	struct exec_probe *qq = run_exec("/exec-test/opt", argv, nullptr);
	KT_ASSERT(qq);
	struct exec_probe &q = *qq;
	KT_EXPECT_EQ(q.result, 0);
	if (q.result) {
		kfree(qq);
		return;
	}
	KT_EXPECT_EQ(q.argc, 4);
	KT_EXPECT(!strcmp(q.args[0], kProg));
	KT_EXPECT(!strcmp(q.args[1], "-x  y"));
	KT_EXPECT(!strcmp(q.args[2], "/exec-test/opt"));
	KT_EXPECT(!strcmp(q.args[3], "arg"));
	kfree(qq);
}
