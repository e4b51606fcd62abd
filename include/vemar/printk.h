/* Kernel messages.  Every message goes through _printk: a format starts with
 * KERN_<level> ("\001" and a digit) and/or KERN_CONT ("\001c"); messages
 * without a level take the default message level.  Messages are stored in
 * the kernel log and printed on the consoles whose log level admits them. */
#pragma once

#include <vemar/types.h>
#include <stdarg.h>

#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

#define LOGLEVEL_SCHED -2   /* called from the scheduler: never touch the console lock */
#define LOGLEVEL_DEFAULT -1 /* take the default message level */
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

/* Longest stored text per message (992 bytes reserved, NUL included). */
#define PRINTK_MESSAGE_MAX 992
#define CONSOLE_LOGLEVEL_DEFAULT 7
#define CONSOLE_LOGLEVEL_QUIET 3
#define CONSOLE_LOGLEVEL_MIN 1
#define CONSOLE_LOGLEVEL_DEBUG 10
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15
#define MESSAGE_LOGLEVEL_DEFAULT 4

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

/* Device information the driver core attaches to its messages. */
struct dev_printk_info {
	char subsystem[16];
	char device[48];
};

__BEGIN_DECLS
/* Console log level, default message level, minimum and default console
 * log level. */
extern int console_printk[4];
extern int suppress_printk;
extern int printk_delay_msec;
/* The /dev/kmsg write mode as the sysctl shows it, and its handler. */
extern char devkmsg_log_str[10];
struct ctl_table;
int devkmsg_sysctl_set_loglvl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

int _printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, va_list args) __printf(1, 0);
int vprintk_default(const char *fmt, va_list args) __printf(1, 0);
int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
		 va_list args) __printf(4, 0);
int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
		  va_list args) __printf(4, 0);
/* For callers holding scheduler locks: store now, print from deferred work. */
int _printk_deferred(const char *fmt, ...) __printf(1, 2);
int vprintk_deferred(const char *fmt, va_list args) __printf(1, 0);
void defer_console_output(void);
void printk_trigger_flush(void);
void wake_up_klogd(void);

bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msec);

int __printk_cpu_trylock(void);
void __printk_wait_on_cpu_lock(void);
void __printk_cpu_unlock(void);
void __printk_safe_enter(void);
void __printk_safe_exit(void);

/* Start-up: replace the static log by one sized by "log_buf_len" (after the
 * early options are parsed), and run the console initcalls. */
void setup_log_buf(int early);
void console_init(void);

char *log_buf_addr_get(void);
u32 log_buf_len_get(void);
__END_DECLS

#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

#define printk(fmt, ...) _printk(fmt, ##__VA_ARGS__)
#define printk_deferred(fmt, ...) _printk_deferred(fmt, ##__VA_ARGS__)
#define pr_emerg(fmt, ...) _printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) _printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) _printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) _printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) _printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) _printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) _printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_debug(fmt, ...) _printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) _printk(KERN_CONT fmt, ##__VA_ARGS__)
