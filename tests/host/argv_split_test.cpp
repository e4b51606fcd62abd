// stand-ins: host_slab
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <vemar/argv_split.h>
#include <vemar/gfp.h>

namespace {

std::vector<std::string> split(const char *s, int *argc_out = nullptr)
{
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, s, &argc);
	EXPECT_NE(argv, nullptr);
	std::vector<std::string> out;
	for (char **p = argv; *p; p++)
		out.push_back(*p);
	EXPECT_EQ(argc, (int)out.size());
	if (argc_out)
		*argc_out = argc;
	argv_free(argv);
	return out;
}

TEST(argv_split, words)
{
	using v = std::vector<std::string>;
	EXPECT_EQ(split("  ls  -l "), (v{ "ls", "-l" }));
	EXPECT_EQ(split(""), v{});
	EXPECT_EQ(split(" \t\n"), v{});
	EXPECT_EQ(split("one"), v{ "one" });
	/* No quoting: quotes are ordinary characters. */
	EXPECT_EQ(split("a \"b c\"\td"), (v{ "a", "\"b", "c\"", "d" }));
	EXPECT_EQ(split("x\ny\tz"), (v{ "x", "y", "z" }));

	char **argv = argv_split(GFP_KERNEL, "a b", nullptr);
	ASSERT_NE(argv, nullptr);
	EXPECT_STREQ(argv[1], "b");
	EXPECT_EQ(argv[2], nullptr);
	argv_free(argv);
}

TEST(argv_split, random_against_stream_split)
{
	std::mt19937 rng(4);
	for (int k = 0; k < 500; k++) {
		std::string s;
		for (unsigned int i = rng() % 30; i; i--)
			s += " \tab\ncd"[rng() % 7];
		std::istringstream in(s);
		std::vector<std::string> want;
		for (std::string w; in >> w;)
			want.push_back(w);
		ASSERT_EQ(split(s.c_str()), want);
	}
}

} // namespace
