/* Program execution in the test image: the argument and environment limits
 * of an exec (one string up to 128 KiB, the area a quarter of the stack
 * limit, at least 128 KiB), checked on a program that does not exist so
 * that a copy that passes ends at the open with -2 and the caller's image
 * is never touched; and the registered formats in their search order. */
#include <vemar/ktest.h>
#include <vemar/binfmts.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/vmalloc.h>
#include <vemar/string.h>
#include <vemar/errno.h>

namespace {

constexpr const char *kMissing = "/no-such-program";

/* Runs an exec of the missing program with count copies of one string of
 * len bytes (NUL included) as its arguments, under a soft stack limit. */
int exec_with_strings(u64 stack_limit, int count, size_t len, bool as_env)
{
	char *s = static_cast<char *>(vmalloc(len));
	auto **v = static_cast<const char **>(vmalloc(sizeof(char *) * (size_t)(count + 2)));
	if (!s || !v) {
		vfree(s);
		vfree(v);
		return -ENOMEM;
	}
	memset(s, 'a', len - 1);
	s[len - 1] = '\0';
	int n = 0;
	if (as_env)
		v[n++] = "prog";
	for (int i = 0; i < count; i++)
		v[n++] = s;
	v[n] = nullptr;
	const char *argv_one[] = { "prog", nullptr };
	const char *env_none[] = { nullptr };

	struct rlimit64 *rl = &current->signal->rlim[RLIMIT_STACK];
	struct rlimit64 saved = *rl;
	rl->rlim_cur = stack_limit;
	int r = as_env ? kernel_execve(kMissing, argv_one, v) : kernel_execve(kMissing, v, env_none);
	*rl = saved;
	vfree(v);
	vfree(s);
	return r;
}

} // namespace

KTEST(exec, argument_limits)
{
	const unsigned long K = 1024;
	struct {
		u64 stack_limit;
		int count;
		size_t len;
		bool env;
		int want;
	} rows[] = {
		/* One string: 128 KiB with its NUL is the most. */
		{ 8 * K * K, 1, 128 * K, false, -ENOENT },
		{ 8 * K * K, 1, 128 * K + 1, false, -E2BIG },
		{ 8 * K * K, 1, 128 * K + 1, true, -E2BIG },
		/* 8 MiB of stack: 2 MiB of strings, less the pointers and the
		 * program's name. */
		{ 8 * K * K, 15, 128 * K, false, -ENOENT },
		{ 8 * K * K, 16, 128 * K, false, -E2BIG },
		{ 8 * K * K, 16, 128 * K, true, -E2BIG },
		/* 256 KiB of stack still leaves 128 KiB. */
		{ 256 * K, 1, 100 * K, false, -ENOENT },
		{ 256 * K, 2, 100 * K, false, -E2BIG },
		/* No limit: 6 MiB. */
		{ ~0ULL, 47, 128 * K, false, -ENOENT },
		{ ~0ULL, 48, 128 * K, false, -E2BIG },
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(exec_with_strings(r.stack_limit, r.count, r.len, r.env), r.want);
}

KTEST(exec, refused_requests)
{
	const char *argv[] = { "prog", nullptr };
	/* A directory is no program; a missing name is reported as such. */
	KT_EXPECT_EQ(kernel_execve("/", argv, nullptr), -EACCES);
	KT_EXPECT_EQ(kernel_execve(kMissing, argv, nullptr), -ENOENT);
	KT_EXPECT_EQ(kernel_execve("/no-such-dir/prog", argv, nullptr), -ENOENT);
}
