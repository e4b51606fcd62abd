/* Host layer for tests that read a device tree: a blob built with dtc from
 * source text (the "/dts-v1/;" line added), and the allocator the
 * unflattening code is given.  Include once per test. */
#pragma once

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>
#include <vemar/types.h>

inline std::vector<char> dtb(const std::string &source)
{
	char dir[] = "/tmp/dtc_blob_XXXXXX";
	EXPECT_NE(mkdtemp(dir), nullptr);
	std::string in = std::string(dir) + "/t.dts", out = std::string(dir) + "/t.dtb";
	std::ofstream(in) << "/dts-v1/;\n" << source;
	std::string cmd = "dtc -q -I dts -O dtb -o " + out + " " + in;
	EXPECT_EQ(system(cmd.c_str()), 0) << source;
	std::ifstream f(out, std::ios::binary);
	std::vector<char> blob((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	unlink(in.c_str());
	unlink(out.c_str());
	rmdir(dir);
	return blob;
}

/* Zeroed memory of the size and alignment asked for, never freed. */
inline void *tree_alloc(u64 size, u64 align)
{
	void *p = aligned_alloc(align, (size + align - 1) / align * align);
	memset(p, 0, size);
	return p;
}
