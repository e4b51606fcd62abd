#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vemar/glob.h>

namespace {

TEST(glob_match, table)
{
	const struct {
		const char *pat, *str;
		bool match;
	} cases[] = {
		{ "a*[0-9]", "ab7", true },	{ "a*[0-9]", "ab", false },  { "[!a]b", "cb", true },
		{ "[!a]b", "ab", false },	{ "\\*", "*", true },	     { "\\*", "a", false },
		{ "\\*", "", false },		{ "*", "", true },	     { "*", "a/b", true },
		{ "?", "", false },		{ "?", "x", true },	     { "??", "x", false },
		{ "a?c", "abc", true },		{ "[]]", "]", true },	     { "[]a]", "a", true },
		{ "[a-]", "-", true },		{ "[a-]", "a", true },	     { "[a-]", "b", false },
		{ "[a-c]", "b", true },		{ "[a-c]", "d", false },     { "[!a-c]", "d", true },
		{ "[", "[", true },		{ "[ab", "[ab", true },	     { "[ab", "a", false },
		{ "[a-", "[a-", true },		{ "[!]", "x", false },	     { "[!]]", "x", true },
		{ "[!]]", "]", false },		{ "[!a]", "", false },	     { "*[!a]", "", false },
		{ "*.c", "main.c", true },	{ "*.c", "main.cc", false }, { "*a*b", "xaxxb", true },
		{ "*a*b", "xaxxbc", false },	{ "a*", "a", true },	     { "abc", "abc", true },
		{ "abc", "abcd", false },	{ "", "", true },	     { "", "x", false },
		{ "x\\", "x", true },		{ "\\a\\b", "ab", true },    { "*\\?", "what?", true },
		{ "*\\?", "what", false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(glob_match(c.pat, c.str), c.match) << '"' << c.pat << "\" / \"" << c.str << '"';
}

/* A plain recursive matcher over a small alphabet as the model. */
bool model(const char *p, const char *s)
{
	if (!*p)
		return !*s;
	if (*p == '*')
		return model(p + 1, s) || (*s && model(p, s + 1));
	if (!*s)
		return false;
	if (*p == '?' || *p == *s)
		return model(p + 1, s + 1);
	return false;
}

TEST(glob_match, random_against_model)
{
	std::mt19937 rng(21);
	const char pat_chars[] = "ab*?";
	for (int k = 0; k < 20000; k++) {
		std::string p, s;
		for (unsigned int i = rng() % 7; i; i--)
			p += pat_chars[rng() % 4];
		for (unsigned int i = rng() % 9; i; i--)
			s += "ab"[rng() % 2];
		ASSERT_EQ(glob_match(p.c_str(), s.c_str()), model(p.c_str(), s.c_str()))
			<< '"' << p << "\" / \"" << s << '"';
	}
}

} // namespace
