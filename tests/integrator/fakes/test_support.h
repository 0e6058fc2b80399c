// Helpers of the integrator tests: captured diagnostic lines and memory pools with a leak probe.
#ifndef PEXLIN_TESTS_INTEGRATOR_TEST_SUPPORT_H
#define PEXLIN_TESTS_INTEGRATOR_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "mmem.h"
#include "arena_pool.h"

namespace fakes {

// Collects every line the integrator prints while alive; prints go nowhere afterwards.
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    const std::vector<std::string>& Lines() const;
    void Clear();
    int CountOf(const std::string& line) const;
    // Index of the first line equal to line at or after from, or -1.
    int IndexOf(const std::string& line, int from = 0) const;
    bool Contains(const std::string& line) const { return IndexOf(line) >= 0; }
};

// A memory manager over a heap buffer of the given size.
class Pool : public pexlin_test::ArenaPool {
public:
    using ArenaPool::ArenaPool;

    // Largest block the pool can hand out now (0 when none); all free space once every block is back.
    uint32_t LargestFree() const;
};

}  // namespace fakes

#endif
