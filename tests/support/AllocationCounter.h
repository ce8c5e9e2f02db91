#pragma once

// Counts the heap allocations of the whole program that links it (it
// replaces the global operator new), so that a test can prove that a stretch
// of code allocates nothing and a benchmark can report what a call allocates.

#include <cstddef>

namespace kelvo::test {

// What was allocated since the counter was made (or last restarted), on any thread.
class AllocationCounter {
public:
    AllocationCounter() { restart(); }

    void restart();
    long allocations() const; // calls of operator new
    std::size_t bytes() const; // bytes they asked for

private:
    long startAllocations = 0;
    std::size_t startBytes = 0;
};

} // namespace kelvo::test
