#include <windows.h>

#include "sys/memory.h"

namespace sys {

// The process heap is one pool for every thread and gives large free blocks back by itself.
void LimitMemoryPools() {}

void ReturnFreeMemory() {
  HeapCompact(GetProcessHeap(), 0);
}

}  // namespace sys
