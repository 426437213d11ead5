// The allocator's set-up for a long-running server with many threads.
#ifndef ZORVIK_INTERNAL_PLATFORM_MEMORY_H_
#define ZORVIK_INTERNAL_PLATFORM_MEMORY_H_

namespace zorvik::platform {

// Sets glibc's allocator up; called once at start, before any thread. At
// most kMallocArenas arenas: by default glibc makes up to eight per CPU, one
// per busy thread, and each keeps what was freed in it, so a burst of
// requests on a hundred worker threads left hundreds of MiB behind. Four:
// the blocks a burst leaves alive (thread caches, state kept past the
// requests) then sit on the pages of four heaps, not eight, and the rest
// goes back. Under bench/list_load.sh RSS came back within 5 % of its level
// before the load with two arenas, 7 % with four and 11 % with eight, and
// requests served fell by a third with two (the arenas' locks), not with
// four. Blocks
// of 256 KiB and more (a listing's entries, large replies) are mapped and
// unmapped on their own, instead of the threshold rising with the largest
// block freed and such blocks staying in the arenas.
void TuneAllocator();

inline constexpr int kMallocArenas = 4;
inline constexpr int kMallocMmapThreshold = 256 * 1024;

// Hands the allocator's free pages back to the kernel (malloc_trim). Costs
// a walk over the arenas: for after a burst, not for every request.
void ReturnFreeMemory();

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_MEMORY_H_
