/* Shared by the multi-precision tests: owned MPI values, their hex text read
 * straight from the limbs (independent of the printers under test), and the
 * reference rows a python3 script beside the tests computes. */
#pragma once

#include <gtest/gtest.h>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <vemar/mpi.h>

struct mpi_deleter {
	void operator()(MPI a) const { mpi_free(a); }
};
using mpi_ptr = std::unique_ptr<mpi_int, mpi_deleter>;

static inline mpi_ptr H(const std::string &s)
{
	MPI a = mpi_scanval(s.c_str());
	EXPECT_NE(a, nullptr) << s;
	return mpi_ptr(a);
}

static inline std::string hex(MPI a)
{
	static const char digits[] = "0123456789abcdef";
	mpi_normalize(a);
	std::string s;
	for (int i = a->nlimbs - 1; i >= 0; i--)
		for (int b = 60; b >= 0; b -= 4)
			s += digits[(a->d[i] >> b) & 15];
	size_t nz = s.find_first_not_of('0');
	s = nz == std::string::npos ? "0" : s.substr(nz);
	return (a->sign && a->nlimbs ? "-" : "") + s;
}

/* Rows of blank-separated words printed by tests/host/<script> <seed>. */
static inline std::vector<std::vector<std::string>> python_rows(const std::string &script, int seed)
{
	std::string f = __FILE__; /* .../tests/host/support/mpi_test_util.h */
	std::string dir = f.substr(0, f.find_last_of('/'));
	dir = dir.substr(0, dir.find_last_of('/'));
	std::string cmd = "python3 -S " + dir + "/" + script + " " + std::to_string(seed);
	std::vector<std::vector<std::string>> rows;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return rows;
	std::string all;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		all.append(buf, n);
	pclose(p);
	std::istringstream in(all);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream ls(line);
		std::vector<std::string> row;
		std::string w;
		while (ls >> w)
			row.push_back(w);
		rows.push_back(row);
	}
	return rows;
}
