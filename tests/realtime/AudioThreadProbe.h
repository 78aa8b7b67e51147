#pragma once

// Counts the heap allocations, deallocations and lock acquisitions made by one thread between
// arm() and disarm(). The test executable that links AudioThreadProbe.cpp replaces malloc and
// friends, the global operator new and delete, and the pthread locking calls; every replacement
// forwards to the C library and, when the calling thread is armed, counts the call.

#include <cstdint>

namespace rtprobe
{

struct Counts
{
    uint64_t allocations = 0;
    uint64_t deallocations = 0;
    uint64_t locks = 0;

    bool clean() const { return allocations == 0 && deallocations == 0 && locks == 0; }
};

// Starts counting on the calling thread (counters start at zero).
void arm();

// Stops counting on the calling thread and returns what it made since arm().
Counts disarm();

// Runs f with the calling thread armed and returns what f made.
template <typename F>
Counts measure(F&& f)
{
    arm();
    f();
    return disarm();
}

} // namespace rtprobe
