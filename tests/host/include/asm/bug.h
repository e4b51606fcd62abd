/* Host layer: a BUG/WARN site calls into the test support instead of
 * trapping, so tests can count warnings and expect deaths. */
#pragma once

__BEGIN_DECLS
void host_warn(const char *file, int line, unsigned flags);
void host_bug(const char *file, int line) __noreturn;
__END_DECLS

#define __WARN_FLAGS(flags) host_warn(__FILE__, __LINE__, BUGFLAG_WARNING | (flags))
#define BUG() host_bug(__FILE__, __LINE__)
