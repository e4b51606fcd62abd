/* Option-string parsing: a table of patterns such as "size=%u" or "mode=%o",
 * matched against one option at a time, with extractors for the arguments
 * the patterns captured.  Used by file systems and drivers for their mount
 * and module options. */
#pragma once

#include <vemar/types.h>

/* One pattern and the token it yields; a table ends with a NULL pattern,
 * whose token is the result when nothing matched. */
struct match_token {
	int token;
	const char *pattern;
};

typedef struct match_token match_table_t[];

/* The most arguments one pattern may capture. */
enum { MAX_OPT_ARGS = 3 };

/* A captured argument: the characters from `from` up to (not including) `to`. */
struct substring {
	char *from;
	char *to;
};
typedef struct substring substring_t;

__BEGIN_DECLS
int match_token(char *s, const struct match_token table[], substring_t args[]);
int match_int(substring_t *s, int *result);
int match_uint(substring_t *s, unsigned int *result);
int match_u64(substring_t *s, u64 *result);
int match_octal(substring_t *s, int *result);
int match_hex(substring_t *s, int *result);
bool match_wildcard(const char *pattern, const char *str);
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
char *match_strdup(const substring_t *s);
__END_DECLS
