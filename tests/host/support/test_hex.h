/* Hex text <-> bytes for tests that state vectors in hex. */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

static inline std::vector<unsigned char> unhex(const char *s)
{
	std::vector<unsigned char> v;
	for (; s[0] && s[1]; s += 2) {
		unsigned int b;
		sscanf(s, "%2x", &b);
		v.push_back((unsigned char)b);
	}
	return v;
}

static inline std::string hex(const unsigned char *p, size_t n)
{
	static const char d[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += d[p[i] >> 4];
		s += d[p[i] & 15];
	}
	return s;
}
