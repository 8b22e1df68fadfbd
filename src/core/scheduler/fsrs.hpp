// The FSRS-6 memory model ("next states"), in single precision, evaluated in
// the reference implementation's order so results agree bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kestrune::fsrs {

struct MemoryState {
    float stability = 0.0f;
    float difficulty = 0.0f;
};

struct ItemState {
    MemoryState memory;
    float interval = 0.0f;
};

struct NextStates {
    ItemState again, hard, good, easy;
};

using Parameters = std::array<float, 21>;

const Parameters& default_parameters();

// Fails with the model's error name ("InvalidInput") when any resulting
// stability or difficulty is not finite.
std::expected<NextStates, std::string> next_states(const Parameters& w,
                                                   std::optional<MemoryState> state,
                                                   float desired_retention,
                                                   std::uint32_t elapsed_days);

}  // namespace kestrune::fsrs
