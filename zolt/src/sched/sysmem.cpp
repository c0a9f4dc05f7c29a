// Raw memory blocks.
#include <cstdlib>

#include "zolt/sched.h"

namespace zolt {

void* sysmem_newptr(long size) {
    if (size < 0) return nullptr;
    // calloc(0) may answer null; a block of one byte keeps "null means no memory".
    return std::calloc(size > 0 ? static_cast<size_t>(size) : 1, 1);
}

void sysmem_freeptr(void* p) {
    std::free(p);
}

}  // namespace zolt
