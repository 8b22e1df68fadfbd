/*
 * Produces a repeatable random order from a 64-bit seed. The constructor expands the seed into a
 * key, refill turns key and block counter into sixteen words, and next_u32 hands them out one by
 * one. below maps draws onto a range, and shuffle splits one such draw into several swap
 * positions. The generator's state carries over between calls, so the same orders come out only if
 * the same calls are made in the same sequence.
 */
#include "optimizer/shuffle.hpp"

#include <bit>
#include <utility>

namespace kestrune::optimizer {

namespace {

void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = std::rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = std::rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = std::rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = std::rotl(x[b] ^ x[c], 7);
}

// The largest run q, q+1, ..., q+K-1 whose product fits in 32 bits: one
// draw in [0, product) then serves K positions.
std::pair<std::uint32_t, std::uint32_t> pooled_bound(std::uint32_t q) {
    // For q = 2 the product grows to 12! = 479001600 and stops, as 13! exceeds 32 bits, so one
    // draw serves 11 positions. q must not be 0, or the product would stay 0 and the loop would
    // not end.
    std::uint64_t product = q;
    std::uint64_t next = std::uint64_t{q} + 1;
    while (product * next <= 0xFFFFFFFFull) {
        product *= next;
        ++next;
    }
    return {static_cast<std::uint32_t>(product), static_cast<std::uint32_t>(next - q)};
}

}  // namespace

ChaCha12::ChaCha12(std::uint64_t seed) {
    // The key comes from a PCG32 stream over the seed.
    std::uint64_t x = seed;
    for (auto& word : key_) {
        x = x * 6364136223846793005ull + 11634580027462260723ull;
        const auto mixed = static_cast<std::uint32_t>(((x >> 18) ^ x) >> 27);
        word = std::rotr(mixed, static_cast<int>(x >> 59));
    }
}

void ChaCha12::refill() {
    const std::array<std::uint32_t, 16> input = {0x61707865u,
                                                 0x3320646eu,
                                                 0x79622d32u,
                                                 0x6b206574u,
                                                 key_[0],
                                                 key_[1],
                                                 key_[2],
                                                 key_[3],
                                                 key_[4],
                                                 key_[5],
                                                 key_[6],
                                                 key_[7],
                                                 static_cast<std::uint32_t>(counter_),
                                                 static_cast<std::uint32_t>(counter_ >> 32),
                                                 0u,
                                                 0u};
    std::array<std::uint32_t, 16> x = input;
    // Each pass mixes the four columns, then the four diagonals, which makes two rounds; six
    // passes give twelve.
    for (int i = 0; i < 6; ++i) {
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    for (std::size_t i = 0; i < 16; ++i) block_[i] = x[i] + input[i];
    ++counter_;
    used_ = 0;
}

std::uint32_t ChaCha12::next_u32() {
    // used_ starts at 16, so the first call fills the block.
    if (used_ == block_.size()) refill();
    return block_[used_++];
}

std::uint32_t ChaCha12::below(std::uint32_t n) {
    const std::uint64_t product = std::uint64_t{next_u32()} * n;
    auto high = static_cast<std::uint32_t>(product >> 32);
    const auto low = static_cast<std::uint32_t>(product);
    // A draw is read as a fraction of 2^32 and multiplied by n; the high half is the result. The
    // extra term is at most n - 1, so a smaller low half cannot carry and needs no second draw.
    if (std::uint64_t{low} > (1ull << 32) - n) {
        // The low half might carry into the result: look one draw further.
        const std::uint64_t extra = (std::uint64_t{next_u32()} * n) >> 32;
        if (std::uint64_t{low} + extra >= (1ull << 32)) ++high;
    }
    return high;
}

void shuffle(std::span<std::size_t> values, ChaCha12& rng) {
    if (values.size() <= 1) return;
    std::uint32_t chunk = 0;
    std::uint32_t remaining = 1;  // position 0 has one choice and draws nothing
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto choices = static_cast<std::uint32_t>(i + 1);
        if (remaining == 0) {
            const auto [bound, count] = pooled_bound(choices);
            chunk = rng.below(bound);
            remaining = count;
        }
        --remaining;
        std::size_t j;
        // The last position of a pool takes what is left of the chunk, already below choices. A
        // chunk of 7 gives 7 % 2 = 1, then 3 % 3 = 0, then 1 % 4 = 1.
        if (remaining == 0) {
            j = chunk;
        } else {
            j = chunk % choices;
            chunk /= choices;
        }
        std::swap(values[i], values[j]);
    }
}

}  // namespace kestrune::optimizer
