#include "sys/memory.h"

#include <malloc.h>

namespace sys {

void LimitMemoryPools() {
  // Each thread would otherwise get a pool of its own (up to eight per core), and a pool keeps
  // the memory of the threads that used it after they end.
  mallopt(M_ARENA_MAX, 2);
}

void ReturnFreeMemory() {
  malloc_trim(0);
}

}  // namespace sys
