// The two bitmap text forms on arbitrary input: no out-of-range access,
// only the documented error numbers, and whatever parses prints back to a
// text that parses to the same bitmap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vemar/bitmap.h>
#include <vemar/errno.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	unsigned nbits = data[0] % 201;
	std::string text((const char *)data + 1, size - 1);
	unsigned long map[4], back[4];
	alignas(4096) static char page[4096];

	int ret = bitmap_parselist(text.c_str(), map, (int)nbits);
	if (ret != 0 && ret != -EINVAL && ret != -ERANGE && ret != -EOVERFLOW)
		abort();
	if (ret == 0) {
		int len = bitmap_print_to_pagebuf(true, page, map, (int)nbits);
		if (len < 1 || page[len - 1] != '\n')
			abort();
		if (bitmap_parselist(page, back, (int)nbits) || !bitmap_equal(map, back, nbits))
			abort();
	}

	ret = bitmap_parse(text.data(), (unsigned)text.size(), map, (int)nbits);
	if (ret != 0 && ret != -EINVAL && ret != -EOVERFLOW)
		abort();
	if (ret == 0) {
		int len = bitmap_print_to_pagebuf(false, page, map, (int)nbits);
		if (bitmap_parse(page, (unsigned)len, back, (int)nbits) || !bitmap_equal(map, back, nbits))
			abort();
	}
	return 0;
}
