/* Device register access. */
#pragma once

#include <vemar/types.h>
#include <asm/io.h>
