// The allocator's pools: few of them, and their free memory given back after a burst of work, so
// that a program that served a crowd for a moment does not keep the crowd's memory.
#pragma once

namespace sys {

// Keeps the allocator to a few pools however many threads come; at start, before threads.
void LimitMemoryPools();

// Gives the free memory the allocator holds back to the system.
void ReturnFreeMemory();

}  // namespace sys
