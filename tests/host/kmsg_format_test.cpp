// The /dev/kmsg record form: the "priority,sequence,microseconds,flag;"
// header, escapes for control bytes, bytes from 0x7f up and the backslash,
// the device lines, and the 8192-byte bound.
#include <gtest/gtest.h>
#include <string>
#include <cstring>
#include "../../kernel/printk/readers.h"

namespace {
std::string format(const log_record_info &info, const std::string &text, size_t size = 8192)
{
	std::string buf(size, '\0');
	size_t n = ext_format(&info, text.data(), text.size(), buf.data(), size);
	return buf.substr(0, n);
}
} // namespace

TEST(KmsgFormat, HeaderEscapesAndDeviceLines)
{
	log_record_info info = {};
	info.sequence = 5;
	info.timestamp_ns = 1234567;
	info.facility = 1;
	info.level = 6;
	EXPECT_EQ(format(info, "a\tb\\c\x7f\xc3z"), "14,5,1234,-;a\\x09b\\x5cc\\x7f\\xc3z\n");

	info.flags = LOG_CONT;
	info.facility = 0;
	info.level = 3;
	strcpy(info.dev_subsystem, "pci");
	strcpy(info.dev_device, "+pci:0000:00:01.0");
	EXPECT_EQ(format(info, "x"), "3,5,1234,c;x\n SUBSYSTEM=pci\n DEVICE=+pci:0000:00:01.0\n");
}

TEST(KmsgFormat, BoundedByTheBuffer)
{
	log_record_info info = {};
	std::string big(9000, 'q');
	std::string out = format(info, big);
	EXPECT_EQ(out.size(), 8192u);
	EXPECT_EQ(out.substr(0, 8), "0,0,0,-;");
	EXPECT_EQ(format(info, "abc", 6), "0,0,0");
	/* An escape that does not fit is left out whole. */
	EXPECT_EQ(format(info, "ab\t", 13), "0,0,0,-;ab\n");
}
