/*
 * Applies the glibc malloc limits and trims free heap memory on request.
 */
#include "internal/platform/memory.h"

#include <malloc.h>

namespace zorvik::platform {

void TuneAllocator() {
  mallopt(M_ARENA_MAX, kMallocArenas);
  mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
}

void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace zorvik::platform
