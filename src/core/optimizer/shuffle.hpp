// The batch order's random numbers: a ChaCha12 stream seeded from a 64-bit
// number and a Fisher-Yates shuffle that draws several choices at once, so
// a seed gives the same orders on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrune::optimizer {

class ChaCha12 {
public:
    explicit ChaCha12(std::uint64_t seed);

    std::uint32_t next_u32();
    // Uniform in [0, n), n > 0.
    std::uint32_t below(std::uint32_t n);

private:
    void refill();

    std::array<std::uint32_t, 8> key_{};
    std::uint64_t counter_ = 0;
    std::array<std::uint32_t, 16> block_{};
    std::size_t used_ = 16;
};

void shuffle(std::span<std::size_t> values, ChaCha12& rng);

}  // namespace kestrune::optimizer
