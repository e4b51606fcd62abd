/* Consoles: output channels that receive the kernel log.  A console driver
 * (UART console, early console, null console) fills a struct console and
 * calls register_console; the console layer in kernel/printk decides which
 * consoles are enabled and which is the preferred one, and prints every log
 * record below the console log level on each enabled console. */
#pragma once

#include <vemar/types.h>

struct tty_driver;

enum con_flags : s16 {
	CONSOLE_FLAG_REPLAY = 1,   /* replay the log held when registered */
	CONSOLE_FLAG_PRIMARY = 2,  /* the preferred console device; the list head */
	CONSOLE_FLAG_ENABLED = 4,
	CONSOLE_FLAG_BOOT = 8,     /* early console, replaced by the first real one */
	CONSOLE_FLAG_ANYTIME = 16, /* usable on a CPU that is not online yet */
	CONSOLE_FLAG_BRAILLE = 32, /* never receives log output */
	CONSOLE_FLAG_EXTENDED = 64, /* gets records in the /dev/kmsg format */
};

struct console {
	char name[16];
	void (*write)(struct console *con, const char *s, unsigned int n);
	int (*read)(struct console *con, char *buf, unsigned int n);
	struct tty_driver *(*device)(struct console *con, int *index);
	void (*unblank)(void);
	int (*setup)(struct console *con, char *options);
	int (*exit)(struct console *con);
	int (*match)(struct console *con, char *name, int idx, char *options);
	s16 flags;
	s16 index;
	int cflag;
	u32 input_speed;
	u32 output_speed;
	void *data;
	struct console *next;
};

#define MAX_CMDLINECONSOLES 8

struct console_cmdline {
	char name[16];
	int index;
	bool user_specified;
	char *options;
};

/* Iterates the registered consoles, head (preferred) first. */
#define for_each_console(con) for (con = console_drivers; con != nullptr; con = con->next)

__BEGIN_DECLS
extern struct console *console_drivers;
extern bool ignore_loglevel;
extern bool printk_time;
extern int console_msg_format;
extern bool keep_bootcon;
extern bool console_suspend_enabled;
extern bool printk_console_no_auto_verbose;
extern int console_set_on_cmdline;
extern int preferred_console;
extern bool has_preferred_console;
extern struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];

void console_lock(void);
int console_trylock(void);
void console_unlock(void);
int is_console_locked(void);
void console_conditional_schedule(void);
void register_console(struct console *con);
int unregister_console(struct console *con);
int add_preferred_console(const char *name, int idx, char *options);
struct tty_driver *console_device(int *index);
void console_stop(struct console *con);
void console_start(struct console *con);
void console_unblank(void);
void suspend_console(void);
void resume_console(void);
void console_flush_on_panic(int mode);
void console_verbose(void);

/* Writes straight to the early console, bypassing the log; for test
 * reports that must not depend on the code they test.  False (and nothing
 * written) when no early console runs: before it exists, or once a real
 * console has replaced it. */
bool early_console_write(const char *s, unsigned int n);
__END_DECLS

#define MSG_FORMAT_DEFAULT 0
#define MSG_FORMAT_SYSLOG 1
