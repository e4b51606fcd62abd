/* Build-id notes.  Note areas come from images we did not build, so every
 * header, name and descriptor is checked against the area's end before it
 * is read. */
#include <vemar/buildid.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>

namespace {

/* An ELF note header; the same layout in 32- and 64-bit images. */
struct elf_nhdr {
	u32 n_namesz;
	u32 n_descsz;
	u32 n_type;
};
static_assert(sizeof(struct elf_nhdr) == 12);

constexpr u32 NT_GNU_BUILD_ID = 3;

int parse_build_id_buf(unsigned char *build_id, u32 *size, const void *note_start, u32 note_size)
{
	const u8 *notes = (const u8 *)note_start;
	u64 note_offs = 0;

	while (note_offs + sizeof(struct elf_nhdr) < note_size) {
		struct elf_nhdr nhdr;
		memcpy(&nhdr, notes + note_offs, sizeof(nhdr));

		u64 name_offs = note_offs + sizeof(nhdr);
		u64 desc_offs = name_offs + ALIGN((u64)nhdr.n_namesz, 4);

		if (nhdr.n_type == NT_GNU_BUILD_ID && nhdr.n_namesz == sizeof("GNU") &&
		    desc_offs <= note_size && !memcmp(notes + name_offs, "GNU", sizeof("GNU")) &&
		    nhdr.n_descsz > 0 && nhdr.n_descsz <= BUILD_ID_SIZE_MAX &&
		    desc_offs + nhdr.n_descsz <= note_size) {
			memcpy(build_id, notes + desc_offs, nhdr.n_descsz);
			memset(build_id + nhdr.n_descsz, 0, BUILD_ID_SIZE_MAX - nhdr.n_descsz);
			if (size)
				*size = nhdr.n_descsz;
			return 0;
		}

		u64 new_offs = desc_offs + ALIGN((u64)nhdr.n_descsz, 4);
		if (new_offs <= note_offs)
			break;
		note_offs = new_offs;
	}
	return -EINVAL;
}

} // namespace

extern "C" int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size)
{
	return parse_build_id_buf(build_id, nullptr, buf, buf_size);
}
