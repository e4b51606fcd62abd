/* The syslog call's actions and sources (kernel/printk/printk_readers.cpp). */
#pragma once

#define SYSLOG_ACTION_CLOSE 0
#define SYSLOG_ACTION_OPEN 1
#define SYSLOG_ACTION_READ 2
#define SYSLOG_ACTION_READ_ALL 3
#define SYSLOG_ACTION_READ_CLEAR 4
#define SYSLOG_ACTION_CLEAR 5
#define SYSLOG_ACTION_CONSOLE_OFF 6
#define SYSLOG_ACTION_CONSOLE_ON 7
#define SYSLOG_ACTION_CONSOLE_LEVEL 8
#define SYSLOG_ACTION_SIZE_UNREAD 9
#define SYSLOG_ACTION_SIZE_BUFFER 10

#define SYSLOG_FROM_READER 0
#define SYSLOG_FROM_PROC 1

#include <vemar/types.h>

__BEGIN_DECLS
extern int dmesg_restrict;
/* buf is a user address; source is SYSLOG_FROM_READER or SYSLOG_FROM_PROC. */
int do_syslog(int type, char *buf, int len, int source);
__END_DECLS
