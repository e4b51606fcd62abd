/* Calendar conversion: seconds since the epoch to broken-down time in the
 * proleptic Gregorian calendar, by whole 400-year eras counted from 1 March
 * so that the leap day ends each year and needs no special case. */
#include <vemar/time64.h>

void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	long long secs = totalsecs + offset;
	long long days = secs / 86400;
	long long rem = secs % 86400;
	if (rem < 0) {
		rem += 86400;
		days--;
	}
	result->tm_hour = (int)(rem / 3600);
	result->tm_min = (int)(rem % 3600 / 60);
	result->tm_sec = (int)(rem % 60);
	result->tm_wday = (int)(((days + 4) % 7 + 7) % 7);

	/* Civil-from-days over 400-year eras starting on 1 March. */
	long long z = days + 719468;
	long long era = (z >= 0 ? z : z - 146096) / 146097;
	long long doe = z - era * 146097;
	long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	long long y = yoe + era * 400;
	long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	long long mp = (5 * doy + 2) / 153;
	long long d = doy - (153 * mp + 2) / 5 + 1;
	long long m = mp < 10 ? mp + 3 : mp - 9;
	if (m <= 2)
		y++;
	result->tm_mday = (int)d;
	result->tm_mon = (int)(m - 1);
	result->tm_year = (long)(y - 1900);
	bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
	static const int before[12] = { 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334 };
	result->tm_yday = before[m - 1] + (int)d - 1 + (leap && m > 2 ? 1 : 0);
}
