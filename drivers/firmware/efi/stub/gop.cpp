/* The firmware's linear frame buffer, recorded in screen_info: choose the
 * graphics output (the console's, else the first usable one), optionally
 * switch its mode as "video=efifb:" asks, and copy the mode's geometry and
 * pixel layout. */
#include "efistub.h"
#include <vemar/string.h>

namespace {

enum : u32 {
	GOP_NONE = 0,
	GOP_MODE = 1,
	GOP_RES = 2,
	GOP_AUTO = 3,
	GOP_LIST = 4,
};

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

bool item_end(const char *p)
{
	return *p == ',' || *p == 0;
}

/* Decimal, octal with a leading 0, hexadecimal with "0x". */
unsigned long parse_number(const char *s, char **end, int base)
{
	if (base == 0) {
		base = 10;
		if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
		    (is_digit(s[2]) || ((s[2] | 0x20) >= 'a' && (s[2] | 0x20) <= 'f'))) {
			base = 16;
			s += 2;
		} else if (s[0] == '0') {
			base = 8;
		}
	}
	unsigned long v = 0;
	for (;; s++) {
		int d;
		char c = *s;
		if (is_digit(c))
			d = c - '0';
		else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
			d = (c | 0x20) - 'a' + 10;
		else
			break;
		if (d >= base)
			break;
		v = v * (unsigned long)base + (unsigned long)d;
	}
	*end = (char *)s;
	return v;
}

bool parse_modenum(char *option, char **next)
{
	if (strncmp(option, "mode=", 5) != 0)
		return false;
	char *end;
	const char *digits = option + 5;
	if (!is_digit(*digits))
		return false;
	u32 m = (u32)parse_number(digits, &end, 0);
	if (!item_end(end))
		return false;
	stub_graphics_request.option = GOP_MODE;
	stub_graphics_request.mode = m;
	*next = end;
	return true;
}

bool parse_res(char *option, char **next)
{
	if (!is_digit(*option))
		return false;
	char *end;
	u32 w = (u32)parse_number(option, &end, 10);
	if (*end != 'x' || !is_digit(end[1]))
		return false;
	u32 h = (u32)parse_number(end + 1, &end, 10);
	s32 format = -1;
	u8 depth = 0;
	if (*end == '-') {
		end++;
		if (strncmp(end, "rgb", 3) == 0) {
			format = 0;
			end += 3;
		} else if (strncmp(end, "bgr", 3) == 0) {
			format = 1;
			end += 3;
		} else if (is_digit(*end)) {
			depth = (u8)parse_number(end, &end, 10);
		} else {
			return false;
		}
	}
	if (!item_end(end))
		return false;
	stub_graphics_request.option = GOP_RES;
	stub_graphics_request.width = w;
	stub_graphics_request.height = h;
	stub_graphics_request.format = format;
	stub_graphics_request.depth = depth;
	*next = end;
	return true;
}

bool parse_word(char *option, char **next, const char *word, u32 opt)
{
	size_t n = strlen(word);
	if (strncmp(option, word, n) != 0 || !item_end(option + n))
		return false;
	stub_graphics_request.option = opt;
	*next = option + n;
	return true;
}

int lowest_bit(u32 m)
{
	return m ? __builtin_ctz(m) : 0;
}

int mask_span(u32 m)
{
	return m ? 32 - __builtin_clz(m) - __builtin_ctz(m) : 0;
}

bool usable_format(u32 f)
{
	return f <= PIXEL_BIT_MASK;
}

bool mode_info(efi_graphics_output_protocol_t *gop, u32 mode, efi_graphics_output_mode_info_t **info)
{
	unsigned long size;
	return gop->query_mode(gop, mode, &size, info) == EFI_SUCCESS;
}

u32 choose_mode_number(efi_graphics_output_protocol_t *gop)
{
	u32 cur = gop->mode->mode;
	u32 max = gop->mode->max_mode;
	u32 m = stub_graphics_request.mode;
	if (m == cur)
		return cur;
	if (m >= max) {
		stub_err("Requested mode is invalid\n");
		return cur;
	}
	efi_graphics_output_mode_info_t *info;
	if (!mode_info(gop, m, &info)) {
		stub_err("Couldn't get mode information\n");
		return cur;
	}
	u32 pf = info->pixel_format;
	stub_bs()->free_pool(info);
	if (!usable_format(pf)) {
		stub_err("Invalid PixelFormat\n");
		return cur;
	}
	return m;
}

bool mode_matches(const efi_graphics_output_mode_info_t *info)
{
	const struct stub_graphics_request &r = stub_graphics_request;
	if (info->horizontal_resolution != r.width || info->vertical_resolution != r.height)
		return false;
	if (r.format >= 0 && info->pixel_format != (u32)r.format)
		return false;
	if (r.depth && stub_pixel_bpp(info->pixel_format, &info->pixel_information) != r.depth)
		return false;
	return true;
}

u32 choose_mode_res(efi_graphics_output_protocol_t *gop)
{
	u32 cur = gop->mode->mode;
	u32 max = gop->mode->max_mode;
	if (mode_matches(gop->mode->info))
		return cur;
	for (u32 m = 0; m < max; m++) {
		if (m == cur)
			continue;
		efi_graphics_output_mode_info_t *info;
		if (!mode_info(gop, m, &info))
			continue;
		bool ok = usable_format(info->pixel_format) && mode_matches(info);
		stub_bs()->free_pool(info);
		if (ok)
			return m;
	}
	stub_err("Couldn't find requested mode\n");
	return cur;
}

u32 choose_mode_auto(efi_graphics_output_protocol_t *gop)
{
	u32 cur = gop->mode->mode;
	u32 max = gop->mode->max_mode;
	const efi_graphics_output_mode_info_t *ci = gop->mode->info;
	u32 best = cur;
	u64 best_area = (u64)ci->horizontal_resolution * ci->vertical_resolution;
	u32 best_depth = stub_pixel_bpp(ci->pixel_format, &ci->pixel_information);
	for (u32 m = 0; m < max; m++) {
		if (m == cur)
			continue;
		efi_graphics_output_mode_info_t *info;
		if (!mode_info(gop, m, &info))
			continue;
		if (usable_format(info->pixel_format)) {
			u64 area = (u64)info->horizontal_resolution * info->vertical_resolution;
			u32 depth = stub_pixel_bpp(info->pixel_format, &info->pixel_information);
			if (area >= best_area && (area > best_area || depth > best_depth)) {
				best = m;
				best_area = area;
				best_depth = depth;
			}
		}
		stub_bs()->free_pool(info);
	}
	return best;
}

u32 choose_mode_list(efi_graphics_output_protocol_t *gop)
{
	u32 cur = gop->mode->mode;
	u32 max = gop->mode->max_mode;
	stub_printk("Available graphics modes are 0-%u\n", max - 1);
	stub_puts("  * = current mode\n  - = unusable mode\n");
	for (u32 m = 0; m < max; m++) {
		efi_graphics_output_mode_info_t *info;
		if (!mode_info(gop, m, &info))
			continue;
		u32 pf = info->pixel_format;
		const char *fmt = pf == 0 ? "rgb" : pf == 1 ? "bgr" : pf == 2 ? "" : pf == 3 ? "blt" : "xxx";
		u8 depth = pf == PIXEL_BIT_MASK ? (u8)stub_pixel_bpp(pf, &info->pixel_information) : 0;
		stub_printk("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", m, m == cur ? '*' : ' ',
			    usable_format(pf) ? ' ' : '-', info->horizontal_resolution, info->vertical_resolution,
			    fmt, depth);
		stub_bs()->free_pool(info);
	}
	stub_printk("\nPress any key to continue (or wait 10 seconds)\n");
	efi_input_key_t key;
	efi_status_t status = stub_wait_for_key(10000000, &key);
	if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
		stub_err("Unable to read key, continuing in 10 seconds\n");
		stub_bs()->stall(10000000);
	}
	return cur;
}

void fill_pixel_layout(struct screen_info *si, u32 format, const efi_pixel_bitmask_t *mask)
{
	if (format == PIXEL_BIT_MASK) {
		si->red_pos = (u8)lowest_bit(mask->red_mask);
		si->red_size = (u8)mask_span(mask->red_mask);
		si->green_pos = (u8)lowest_bit(mask->green_mask);
		si->green_size = (u8)mask_span(mask->green_mask);
		si->blue_pos = (u8)lowest_bit(mask->blue_mask);
		si->blue_size = (u8)mask_span(mask->blue_mask);
		si->rsvd_pos = (u8)lowest_bit(mask->reserved_mask);
		si->rsvd_size = (u8)mask_span(mask->reserved_mask);
		si->lfb_depth = (u16)(si->red_size + si->green_size + si->blue_size + si->rsvd_size);
	} else {
		si->red_size = si->green_size = si->blue_size = si->rsvd_size = 8;
		si->green_pos = 8;
		si->rsvd_pos = 24;
		si->red_pos = format == PIXEL_RGB_RESERVED_8BIT_PER_COLOR ? 0 : 16;
		si->blue_pos = format == PIXEL_RGB_RESERVED_8BIT_PER_COLOR ? 16 : 0;
		si->lfb_depth = 32;
	}
}

} // namespace

u32 stub_pixel_bpp(u32 format, const efi_pixel_bitmask_t *mask)
{
	if (format != PIXEL_BIT_MASK)
		return 32;
	return (u32)mask_span(mask->red_mask | mask->green_mask | mask->blue_mask | mask->reserved_mask);
}

void stub_parse_graphics_option(char *option)
{
	while (*option) {
		char *next = option;
		if (parse_modenum(option, &next) || parse_res(option, &next) ||
		    parse_word(option, &next, "auto", GOP_AUTO) || parse_word(option, &next, "list", GOP_LIST)) {
			option = next;
			if (*option == ',')
				option++;
			continue;
		}
		char *comma = strchr(option, ',');
		if (!comma)
			break;
		option = comma + 1;
	}
}

efi_status_t stub_wait_for_key(unsigned long usec, efi_input_key_t *key)
{
	efi_simple_text_input_protocol_t *con_in = stub_system_table->con_in;
	if (!con_in)
		return EFI_UNSUPPORTED;
	efi_event_t events[2] = { con_in->wait_for_key, nullptr };
	efi_status_t status = stub_bs()->create_event(EFI_EVT_TIMER, 0, nullptr, nullptr, &events[1]);
	if (status != EFI_SUCCESS)
		return status;
	status = stub_bs()->set_timer(events[1], EFI_TIMER_RELATIVE, (u64)usec * 10);
	if (status == EFI_SUCCESS) {
		unsigned long index;
		status = stub_bs()->wait_for_event(2, events, &index);
		if (status == EFI_SUCCESS) {
			if (index == 1)
				status = EFI_TIMEOUT;
			else
				status = con_in->read_keystroke(con_in, key);
		}
	}
	stub_bs()->close_event(events[1]);
	return status;
}

efi_status_t stub_setup_graphics(struct screen_info *si, const efi_guid_t *proto, unsigned long size)
{
	static const efi_guid_t con_out_guid = EFI_CONSOLE_OUT_DEVICE_GUID;
	efi_handle_t *handles;
	efi_status_t status = stub_bs()->allocate_pool(EFI_LOADER_DATA, size, (void **)&handles);
	if (status != EFI_SUCCESS)
		return status;
	status = stub_bs()->locate_handle(EFI_LOCATE_BY_PROTOCOL, proto, nullptr, &size, handles);
	if (status != EFI_SUCCESS) {
		stub_bs()->free_pool(handles);
		return status;
	}

	efi_graphics_output_protocol_t *chosen = nullptr;
	for (unsigned long i = 0; i < size / sizeof(efi_handle_t); i++) {
		efi_graphics_output_protocol_t *gop;
		if (stub_bs()->handle_protocol(handles[i], proto, (void **)&gop) != EFI_SUCCESS)
			continue;
		if (!gop->mode || !gop->mode->info || !usable_format(gop->mode->info->pixel_format))
			continue;
		void *dummy;
		if (stub_bs()->handle_protocol(handles[i], &con_out_guid, &dummy) == EFI_SUCCESS) {
			chosen = gop;
			break;
		}
		if (!chosen)
			chosen = gop;
	}
	if (!chosen) {
		stub_bs()->free_pool(handles);
		return EFI_NOT_FOUND;
	}

	u32 cur = chosen->mode->mode;
	u32 want = cur;
	switch (stub_graphics_request.option) {
	case GOP_MODE:
		want = choose_mode_number(chosen);
		break;
	case GOP_RES:
		want = choose_mode_res(chosen);
		break;
	case GOP_AUTO:
		want = choose_mode_auto(chosen);
		break;
	case GOP_LIST:
		want = choose_mode_list(chosen);
		break;
	default:
		break;
	}
	if (want != cur && chosen->set_mode(chosen, want) != EFI_SUCCESS)
		stub_err("Failed to set requested mode\n");

	const efi_graphics_output_protocol_mode_t *mode = chosen->mode;
	const efi_graphics_output_mode_info_t *info = mode->info;
	si->orig_video_is_vga = VIDEO_TYPE_EFI;
	si->lfb_width = (u16)info->horizontal_resolution;
	si->lfb_height = (u16)info->vertical_resolution;
	si->lfb_base = (u32)mode->frame_buffer_base;
	si->ext_lfb_base = (u32)(mode->frame_buffer_base >> 32);
	si->capabilities |= VIDEO_CAPABILITY_SKIP_QUIRKS;
	if (si->ext_lfb_base)
		si->capabilities |= VIDEO_CAPABILITY_64BIT_BASE;
	si->pages = 1;
	fill_pixel_layout(si, info->pixel_format, &info->pixel_information);
	si->lfb_linelength = (u16)(info->pixels_per_scan_line * si->lfb_depth / 8);
	si->lfb_size = (u32)si->lfb_linelength * si->lfb_height;

	stub_bs()->free_pool(handles);
	return EFI_SUCCESS;
}
