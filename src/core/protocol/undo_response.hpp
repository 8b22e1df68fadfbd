// The response of `undo`: the card whose last rating was taken back, that
// rating, the state the card has again, and the day's progress.
#pragma once

#include <cstdint>
#include <string>

#include "card.hpp"
#include "deck.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/records.hpp"

namespace kestrune {

namespace schema {
inline constexpr std::string_view kUndo = "kestrune.protocol.undo.v1";
}

struct UndoneFields {
    std::string rating;
    std::string reviewed_at;
};

struct UndoStateFields {
    std::string state;
    std::string due;
    double stability = 0.0;
    double difficulty = 0.0;
    std::int64_t reps = 0;
    std::int64_t lapses = 0;
};

struct UndoResponse {
    std::string schema{schema::kUndo};
    ProtocolCard card;
    DisplayFields display;
    UndoneFields undone;
    UndoStateFields state;
    ProgressFields progress;

    static UndoResponse make(const Card& card, const Deck& deck, Rating rating,
                             const std::string& reviewed_at, const CardState& state,
                             const ProgressCounts& counts);
};

KESTRUNE_JSON_RECORD(UndoneFields, rating, reviewed_at)
KESTRUNE_JSON_RECORD(UndoStateFields, state, due, stability, difficulty, reps, lapses)
KESTRUNE_JSON_RECORD(UndoResponse, schema, card, display, undone, state, progress)

}  // namespace kestrune
