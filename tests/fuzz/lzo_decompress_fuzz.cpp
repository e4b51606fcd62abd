// The LZO decompressor on arbitrary input: it must only ever return one of
// its error codes and stay inside both buffers (the sanitizers watch).  The
// same input is also compressed in both stream versions and must come back
// unchanged.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <vemar/lzo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* First two bytes choose the output capacity, up to 64 KiB. */
	size_t cap = size >= 2 ? ((size_t)data[0] | (size_t)data[1] << 8) : 0;
	const uint8_t *stream = size >= 2 ? data + 2 : data;
	size_t stream_len = size >= 2 ? size - 2 : size;

	{
		std::unique_ptr<u8[]> in(new u8[stream_len ? stream_len : 1]);
		memcpy(in.get(), stream, stream_len);
		std::unique_ptr<u8[]> out(new u8[cap ? cap : 1]);
		size_t out_len = cap;
		int ret = lzo1x_decompress_safe(in.get(), stream_len, out.get(), &out_len);
		if (out_len > cap)
			abort();
		if (ret != LZO_E_OK && ret != LZO_E_ERROR && ret != LZO_E_INPUT_OVERRUN &&
		    ret != LZO_E_OUTPUT_OVERRUN && ret != LZO_E_LOOKBEHIND_OVERRUN &&
		    ret != LZO_E_INPUT_NOT_CONSUMED)
			abort();
	}

	static u8 wrkmem[LZO1X_1_MEM_COMPRESS];
	for (int version = 0; version < 2; version++) {
		std::vector<u8> c(lzo1x_worst_compress(size));
		size_t c_len = 0;
		if (version)
			lzorle1x_1_compress(data, size, c.data(), &c_len, wrkmem);
		else
			lzo1x_1_compress(data, size, c.data(), &c_len, wrkmem);
		if (c_len > c.size())
			abort();
		c.resize(c_len);
		std::unique_ptr<u8[]> back(new u8[size ? size : 1]);
		size_t back_len = size;
		if (lzo1x_decompress_safe(c.data(), c_len, back.get(), &back_len) != LZO_E_OK ||
		    back_len != size || memcmp(back.get(), data, size) != 0)
			abort();
	}
	return 0;
}
