/* Block devices: a disk and its partitions. */
#pragma once

#include <vemar/types.h>

#define DISK_NAME_LEN 32

struct gendisk {
	char disk_name[DISK_NAME_LEN];
};

struct block_device {
	struct gendisk *bd_disk;
	u8 bd_partno;		/* 0 for the whole disk */
};
