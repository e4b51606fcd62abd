/* Host layer: the geometry of the emulated CPUs' per-CPU areas
 * (host_percpu.cpp), for the stand-in allocator that hands out room in them. */
#pragma once
#include <cstddef>

constexpr size_t HOST_PERCPU_AREA_SIZE = 1UL << 20;
/* Per-CPU pointers are addresses relative to this base; it is never
 * dereferenced without an offset. */
extern char *host_percpu_base;
/* CPU c's area starts at host_percpu_areas + c * HOST_PERCPU_AREA_SIZE. */
extern char *host_percpu_areas;
extern size_t host_percpu_static_size;
