/* Shell-style glob matching.  Because '*' matches every character, '/'
 * included, one remembered backtrack point is enough: a later '*' makes any
 * earlier one irrelevant. */
#include <vemar/glob.h>

extern "C" bool glob_match(const char *pat, const char *str)
{
	const char *back_pat = nullptr, *back_str = nullptr;

	for (;;) {
		unsigned char c = (unsigned char)*str++;
		unsigned char d = (unsigned char)*pat++;

		switch (d) {
		case '?':
			if (c == '\0')
				return false;
			break;
		case '*':
			if (*pat == '\0')
				return true;
			back_pat = pat;
			back_str = --str;
			break;
		case '[': {
			bool match = false, inverted = (*pat == '!');
			const char *cls = pat + inverted;
			unsigned char a = (unsigned char)*cls++;

			/* The first member may be ']' itself; a class that never
			 * closes makes the '[' an ordinary character. */
			do {
				unsigned char b = a;
				if (a == '\0')
					goto literal;
				if (cls[0] == '-' && cls[1] != ']') {
					b = (unsigned char)cls[1];
					if (b == '\0')
						goto literal;
					cls += 2;
				}
				match |= (a <= c && c <= b);
			} while ((a = (unsigned char)*cls++) != ']');

			/* The end of the string is never a member, even of an
			 * inverted class. */
			if (c == '\0' || match == inverted)
				goto backtrack;
			pat = cls;
			break;
		}
		case '\\':
			d = (unsigned char)*pat++;
			[[fallthrough]];
		default:
		literal:
			if (c == d) {
				if (d == '\0')
					return true;
				break;
			}
		backtrack:
			if (c == '\0' || !back_pat)
				return false;
			pat = back_pat;
			str = ++back_str;
			break;
		}
	}
}
