// What makes a card fit to store, whoever writes it: UTF-8 throughout, a
// word, a definition in every meaning, no empty tag. Storage checks it on
// every single-card write; front ends may check first to word their refusal.
#pragma once

#include <optional>
#include <string>

#include "import_card.hpp"

namespace kestrune {

// The reason `card` may not be stored ("the word is empty", ...), or none.
std::optional<std::string> card_fault(const ImportCard& card);

}  // namespace kestrune
