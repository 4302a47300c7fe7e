#include <platform/process/ProcessHeap.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace ferrotune {
namespace {

// The bytes the C library holds in its heaps, all threads' together (blocks
// mapped on their own not counted).
std::size_t heapBytes()
{
    return mallinfo2().arena;
}

TEST(ProcessHeap, AProbeSizedBlockFreedOnAThreadGoesBackToTheSystem)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
#endif
    ASSERT_TRUE(returnLargeFreedBlocksToSystem());
    // As a demuxer opening two files one after the other: a zeroed 10 MiB
    // block, used and freed, twice, on a thread of its own.
    constexpr std::size_t blockBytes = std::size_t{10} << 20;
    std::size_t grown = 0;
    std::thread demuxer([&] {
        const std::size_t before = heapBytes();
        for (int file = 0; file < 2; ++file) {
            void* block = std::malloc(blockBytes + 64);
            ASSERT_NE(block, nullptr);
            std::memset(block, 0, blockBytes + 64);
            asm volatile("" : : "r"(block) : "memory"); // the block is used
            std::free(block);
        }
        const std::size_t after = heapBytes();
        grown = after > before ? after - before : 0;
    });
    demuxer.join();
    EXPECT_LT(grown, largeHeapBlockBytes) << "a freed probe block stayed in the thread's heap";
}

} // namespace
} // namespace ferrotune
