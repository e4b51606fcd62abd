/* Files the stub loads before leaving boot services: the initial RAM disk
 * (from a boot manager's load-file protocol on the kernel's vendor media
 * path, else from "initrd=" options) and device trees named by "dtb=".
 * All files of one option are concatenated into one buffer. */
#include "efistub.h"
#include <vemar/string.h>

namespace {

constexpr int MAX_FILENAME_UNITS = 255;
constexpr unsigned long FILE_INFO_SIZE = 592;

/* The vendor media device path the boot manager installs its load-file
 * protocol on, followed by the end node. */
struct initrd_dev_path {
	efi_device_path_protocol_t vendor;
	efi_guid_t guid;
	efi_device_path_protocol_t end;
} __attribute__((packed));
static_assert(sizeof(initrd_dev_path) == 24);

const initrd_dev_path initrd_media_path = {
	{ 0x04, 0x03, 20 },
	VEMAR_EFI_INITRD_MEDIA_GUID,
	{ 0x7f, 0xff, 4 },
};

/* Allocation under a soft limit first, then the hard one. */
efi_status_t alloc_within(unsigned long size, unsigned long *addr, unsigned long soft, unsigned long hard)
{
	efi_status_t status = EFI_OUT_OF_RESOURCES;
	if (soft < hard)
		status = stub_alloc_pages(size, addr, soft);
	if (status == EFI_OUT_OF_RESOURCES || status == EFI_NOT_FOUND || !(soft < hard))
		status = stub_alloc_pages(size, addr, hard);
	return status;
}

/* The position of the first occurrence of opt (units) in [s, s + n) that is
 * followed by at least one more unit, or -1. */
long find_option(const efi_char16_t *s, long n, const efi_char16_t *opt, long opt_units)
{
	for (long i = 0; i + opt_units < n; i++)
		if (memcmp(s + i, opt, (size_t)opt_units * 2) == 0)
			return i;
	return -1;
}

} // namespace

efi_status_t stub_load_option_files(efi_loaded_image_t *image, const efi_char16_t *optstr, int optstr_size,
				    unsigned long soft_limit, unsigned long hard_limit, unsigned long *load_addr,
				    unsigned long *load_size)
{
	static const efi_guid_t fs_proto = EFI_FILE_SYSTEM_GUID;
	static const efi_guid_t info_guid = EFI_FILE_INFO_GUID;
	if (!load_addr || !load_size)
		return EFI_INVALID_PARAMETER;

	alignas(8) u8 info_buf[FILE_INFO_SIZE];
	memset(info_buf, 0, sizeof(info_buf));
	const efi_char16_t *cmdline = (const efi_char16_t *)image->load_options;
	long cmdline_len = image->load_options ? image->load_options_size / 2 : 0;
	long opt_units = optstr_size / 2;
	unsigned long alloc_addr = 0, alloc_size = 0, size = 0;
	efi_file_protocol_t *volume = nullptr;
	efi_status_t status = EFI_SUCCESS;

	while (cmdline_len > 0) {
		long pos = find_option(cmdline, cmdline_len, optstr, opt_units);
		if (pos < 0)
			break;
		cmdline += pos + opt_units;
		cmdline_len -= pos + opt_units;
		while (cmdline_len > 0 && (*cmdline == '/' || *cmdline == '\\')) {
			cmdline++;
			cmdline_len--;
		}
		efi_char16_t name[MAX_FILENAME_UNITS + 1];
		int n = 0;
		while (cmdline_len > 0 && n < MAX_FILENAME_UNITS) {
			efi_char16_t c = *cmdline;
			if (c == 0 || c == ' ' || c == '\n')
				break;
			name[n++] = c == '/' ? '\\' : c;
			cmdline++;
			cmdline_len--;
		}
		name[n] = 0;

		if (!volume) {
			efi_simple_file_system_protocol_t *fs;
			status = stub_bs()->handle_protocol(image->device_handle, &fs_proto, (void **)&fs);
			if (status != EFI_SUCCESS) {
				stub_err("Failed to handle fs_proto\n");
				goto err_free;
			}
			status = fs->open_volume(fs, &volume);
			if (status != EFI_SUCCESS) {
				stub_err("Failed to open volume\n");
				volume = nullptr;
				goto err_free;
			}
		}

		efi_file_protocol_t *file;
		status = volume->open(volume, &file, name, EFI_FILE_MODE_READ, 0);
		if (status != EFI_SUCCESS) {
			stub_err("Failed to open file: %ls\n", name);
			goto err_close_volume;
		}
		{
			unsigned long info_size = sizeof(info_buf);
			status = file->get_info(file, &info_guid, &info_size, info_buf);
			if (status != EFI_SUCCESS) {
				stub_err("Failed to get file info\n");
				goto err_close_file;
			}
			unsigned long fsize = ((efi_file_info_t *)info_buf)->file_size;
			unsigned long new_total = size + fsize;
			if (stub_round_up(new_total, STUB_ALLOC_ALIGN) > alloc_size) {
				unsigned long new_addr;
				status = alloc_within(new_total, &new_addr, soft_limit, hard_limit);
				if (status != EFI_SUCCESS) {
					stub_err("Failed to allocate memory for files\n");
					goto err_close_file;
				}
				if (alloc_size) {
					memcpy((void *)new_addr, (void *)alloc_addr, size);
					stub_free_pages(alloc_size, alloc_addr);
				}
				alloc_addr = new_addr;
				alloc_size = stub_round_up(new_total, STUB_ALLOC_ALIGN);
			}
			unsigned long left = fsize;
			u8 *dst = (u8 *)alloc_addr + size;
			while (left) {
				unsigned long chunk = left;
				status = file->read(file, &chunk, dst);
				if (status != EFI_SUCCESS || chunk == 0 || chunk > left) {
					if (status == EFI_SUCCESS)
						status = EFI_LOAD_ERROR;
					stub_err("Failed to read file\n");
					goto err_close_file;
				}
				dst += chunk;
				left -= chunk;
			}
			file->close(file);
			size = new_total;
			continue;
		}
err_close_file:
		file->close(file);
		goto err_close_volume;
	}

	*load_addr = alloc_addr;
	*load_size = size;
	if (volume)
		volume->close(volume);
	return EFI_SUCCESS;

err_close_volume:
	volume->close(volume);
err_free:
	stub_free_pages(alloc_size, alloc_addr);
	return status;
}

efi_status_t stub_load_initrd(efi_loaded_image_t *image, unsigned long *load_addr, unsigned long *load_size,
			      unsigned long soft_limit, unsigned long hard_limit)
{
	static const efi_guid_t lf2_proto = EFI_LOAD_FILE2_PROTOCOL_GUID;
	static const efi_char16_t initrd_opt[] = { 'i', 'n', 'i', 't', 'r', 'd', '=', 0 };
	if (!load_addr || !load_size)
		return EFI_INVALID_PARAMETER;

	efi_device_path_protocol_t *dp = (efi_device_path_protocol_t *)&initrd_media_path;
	efi_handle_t handle;
	efi_load_file2_protocol_t *lf2;
	efi_status_t status = stub_bs()->locate_device_path(&lf2_proto, &dp, &handle);
	if (status == EFI_SUCCESS)
		status = stub_bs()->handle_protocol(handle, &lf2_proto, (void **)&lf2);
	if (status == EFI_SUCCESS) {
		unsigned long size = 0;
		status = lf2->load_file(lf2, dp, false, &size, nullptr);
		if (status != EFI_BUFFER_TOO_SMALL)
			return EFI_LOAD_ERROR;
		unsigned long addr;
		status = stub_alloc_pages(size, &addr, hard_limit);
		if (status == EFI_SUCCESS) {
			status = lf2->load_file(lf2, dp, false, &size, (void *)addr);
			if (status != EFI_SUCCESS) {
				stub_free_pages(size, addr);
				return EFI_LOAD_ERROR;
			}
			*load_addr = addr;
			*load_size = size;
			stub_info("Loaded initrd from VEMAR_EFI_INITRD_MEDIA_GUID device path\n");
			return EFI_SUCCESS;
		}
	}
	if (status != EFI_NOT_FOUND)
		return status;

	status = stub_load_option_files(image, initrd_opt, 14, soft_limit, hard_limit, load_addr, load_size);
	if (status == EFI_SUCCESS && *load_size)
		stub_info("Loaded initrd from command line option\n");
	return status;
}
