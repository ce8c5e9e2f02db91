/*
 * Replaces global operator new and both forms of operator delete. Each new in the program bumps
 * two shared atomic counters, one for calls and one for requested bytes, before memory comes from
 * malloc. restart() snapshots both counters, and the readers return the difference since then,
 * summed over every thread.
 */
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> gAllocations{0};
std::atomic<std::size_t> gBytes{0};
} // namespace

void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gBytes.fetch_add(size, std::memory_order_relaxed);
    // A zero-byte request asks malloc for one byte, so new(0) still returns a non-null pointer or
    // throws.
    if (void* p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// GCC pairs the replaced operators with free() after inlining and warns falsely.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace kelvo::test {

void AllocationCounter::restart()
{
    startAllocations = gAllocations.load(std::memory_order_relaxed);
    startBytes = gBytes.load(std::memory_order_relaxed);
}

long AllocationCounter::allocations() const
{
    return gAllocations.load(std::memory_order_relaxed) - startAllocations;
}

std::size_t AllocationCounter::bytes() const
{
    return gBytes.load(std::memory_order_relaxed) - startBytes;
}

} // namespace kelvo::test
