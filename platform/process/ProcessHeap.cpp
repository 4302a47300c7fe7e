#include <platform/process/ProcessHeap.h>

#include <malloc.h>

namespace ferrotune {

bool returnLargeFreedBlocksToSystem()
{
    // Setting the threshold also ends its sliding, and with it the sliding
    // of the size a heap keeps free at its top before it gives pages back.
    return mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeHeapBlockBytes)) == 1;
}

} // namespace ferrotune
