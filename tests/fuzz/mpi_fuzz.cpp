// Multi-precision integers from untrusted bytes: the buffer reader and the
// text parser must never fault, and what they accept must survive the
// print formats and the division identity n = q*d + r.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vemar/err.h>
#include <vemar/mpi.h>

namespace {

void check(bool ok)
{
	if (!ok)
		abort();
}

/* a == b after a round trip through the unsigned and hexadecimal forms */
void round_trips(MPI a)
{
	size_t n = 0;
	check(mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, a) == 0);
	std::string buf(n + 1, '\0');
	size_t w = 0;
	check(mpi_print(GCRYMPI_FMT_USG, (unsigned char *)buf.data(), buf.size(), &w, a) == 0 && w == n);
	MPI b = mpi_read_raw_data(buf.data(), n);
	check(b && mpi_cmpabs(a, b) == 0);
	mpi_free(b);

	check(mpi_print(GCRYMPI_FMT_HEX, nullptr, 0, &n, a) == 0);
	std::string hex(n, '\0');
	check(mpi_print(GCRYMPI_FMT_HEX, (unsigned char *)hex.data(), hex.size(), &w, a) == 0 && w == n);
	MPI c = mpi_scanval(hex.c_str());
	check(c && mpi_cmp(a, c) == 0);
	mpi_free(c);

	for (int fmt = GCRYMPI_FMT_STD; fmt <= GCRYMPI_FMT_USG; fmt++) {
		if (mpi_print((enum gcry_mpi_format)fmt, nullptr, 0, &n, a))
			continue;
		std::string out(n, '\0');
		check(mpi_print((enum gcry_mpi_format)fmt, (unsigned char *)out.data(), n, &w, a) == 0 && w == n);
		if (n)
			check(mpi_print((enum gcry_mpi_format)fmt, (unsigned char *)out.data(), n - 1, &w, a) == -7);
	}
}

void division_identity(MPI num, MPI den)
{
	if (!mpi_cmp_ui(den, 0))
		return;
	MPI q = mpi_alloc(0), r = mpi_alloc(0), t = mpi_alloc(0);
	mpi_tdiv_qr(q, r, num, den);
	check(mpi_cmpabs(r, den) < 0);
	mpi_mul(t, q, den);
	mpi_add(t, t, r);
	check(mpi_cmp(t, num) == 0);
	mpi_fdiv_qr(q, r, num, den);
	check(mpi_cmpabs(r, den) < 0);
	check(!r->nlimbs || r->sign == den->sign);
	mpi_mul(t, q, den);
	mpi_add(t, t, r);
	check(mpi_cmp(t, num) == 0);
	mpi_free(q);
	mpi_free(r);
	mpi_free(t);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	unsigned len = (unsigned)size;
	MPI a = mpi_read_from_buffer(data, &len);
	if (!IS_ERR(a)) {
		check(len <= size);
		round_trips(a);
		unsigned rest = (unsigned)size - len;
		MPI b = mpi_read_from_buffer(data + len, &rest);
		if (!IS_ERR(b)) {
			if (size && (data[0] & 1))
				a->sign = 1;
			division_identity(a, b);
			division_identity(b, a);
			mpi_free(b);
		}
		mpi_free(a);
	}

	std::string text((const char *)data, size);
	MPI s = mpi_scanval(text.c_str());
	if (s) {
		round_trips(s);
		mpi_free(s);
	}
	return 0;
}
