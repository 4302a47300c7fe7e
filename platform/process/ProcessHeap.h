#pragma once

// How the process's heap gives freed memory back to the system.

#include <cstddef>

namespace ferrotune {

// Blocks of this size or more are mapped on their own and unmapped when
// freed, on whichever thread they were made.
inline constexpr std::size_t largeHeapBlockBytes = std::size_t{1} << 20;

// Fixes the C library's threshold for blocks mapped on their own at
// largeHeapBlockBytes; call it once, first thing in main. Left alone, the
// allocator raises that threshold to the largest block freed so far, and
// from then on blocks of that size come from the heap of the thread that
// asks and stay resident there after they are freed: the media player's
// demuxer zeroes a 10 MiB probe buffer on a thread of its own for every file
// it opens, and each such heap kept those 10 MiB for the rest of the run.
// Answers whether the C library took the setting.
bool returnLargeFreedBlocksToSystem();

} // namespace ferrotune
