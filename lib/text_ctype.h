/* Character classes for the text routines of lib/ (scanners, escaping, dumps,
 * option parsers).  Plain 7-bit ASCII: bytes from 0x80 up belong to no class,
 * so text from firmware or users never changes meaning with a locale. */
#pragma once

#include <vemar/types.h>

namespace text {

constexpr bool is_space(int c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_digit(int c)
{
	return c >= '0' && c <= '9';
}
constexpr bool is_odigit(int c)
{
	return c >= '0' && c <= '7';
}
constexpr bool is_xdigit(int c)
{
	return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr bool is_ascii(int c)
{
	return (unsigned int)c < 0x80;
}
constexpr bool is_print(int c)
{
	return c >= 0x20 && c < 0x7f;
}
constexpr int to_lower(int c)
{
	return (c >= 'A' && c <= 'Z') ? c | 0x20 : c;
}

} // namespace text
