#pragma once

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

// Hands the heap's free memory back to the system: after a large block was
// freed it would otherwise stay in the heap, counted against the program.
inline void releaseFreeHeapMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace platform
