/* The boot display as the boot loader found it: the firmware's linear frame
 * buffer, filled by the EFI stub and read by the firmware frame-buffer
 * driver.  The record keeps the classic boot-parameter layout. */
#pragma once

#include <vemar/types.h>

struct screen_info {
	u8 orig_x;
	u8 orig_y;
	u16 ext_mem_k;
	u16 orig_video_page;
	u8 orig_video_mode;
	u8 orig_video_cols;
	u8 flags;
	u8 unused2;
	u16 orig_video_ega_bx;
	u16 unused3;
	u8 orig_video_lines;
	u8 orig_video_is_vga;
	u16 orig_video_points;
	u16 lfb_width;
	u16 lfb_height;
	u16 lfb_depth;
	u32 lfb_base;
	u32 lfb_size;
	u16 cl_magic, cl_offset;
	u16 lfb_linelength;
	u8 red_size, red_pos;
	u8 green_size, green_pos;
	u8 blue_size, blue_pos;
	u8 rsvd_size, rsvd_pos;
	u16 vesapm_seg;
	u16 vesapm_off;
	u16 pages;
	u16 vesa_attributes;
	u32 capabilities;
	u32 ext_lfb_base;
	u8 reserved[2];
} __attribute__((packed));
static_assert(sizeof(struct screen_info) == 0x40);
static_assert(__builtin_offsetof(struct screen_info, lfb_width) == 0x12);
static_assert(__builtin_offsetof(struct screen_info, capabilities) == 0x36);

constexpr u8 VIDEO_TYPE_EFI = 0x70;
constexpr u32 VIDEO_CAPABILITY_SKIP_QUIRKS = 1u << 0;
constexpr u32 VIDEO_CAPABILITY_64BIT_BASE = 1u << 1;

__BEGIN_DECLS
extern struct screen_info screen_info;
__END_DECLS
