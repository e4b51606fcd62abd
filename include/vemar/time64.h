/* 64-bit times and their calendar conversion. */
#pragma once

#include <vemar/types.h>
#include <vemar/timespec.h>

/* Broken-down calendar time: month 0-11, year minus 1900. */
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	long tm_year;
	int tm_wday;
	int tm_yday;
};

__BEGIN_DECLS
/* Seconds since the epoch, plus offset seconds, as calendar fields. */
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);
time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec);
__END_DECLS

