// Test data of the skin-retouch tests: reproducible random bytes.
#ifndef PEXLIN_TESTS_SKIN_TEST_DATA_H
#define PEXLIN_TESTS_SKIN_TEST_DATA_H

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

namespace skin_test {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace skin_test

#endif
