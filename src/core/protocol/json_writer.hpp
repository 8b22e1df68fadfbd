// Writing protocol records as compact JSON. Key order follows the records;
// absent values are null except a meaning's "example", which is left out.
// Doubles are written in their shortest round-trip form ("1.0", "0.5"), and
// non-finite ones as null.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "error.hpp"
#include "protocol/records.hpp"

namespace kestrune {

nlohmann::ordered_json to_json(const ErrorFields& v);
nlohmann::ordered_json to_json(const DeckItem& v);
nlohmann::ordered_json to_json(const DeckMutationFields& v);
nlohmann::ordered_json to_json(const DeckDeletedFields& v);
nlohmann::ordered_json to_json(const DeckFields& v);
nlohmann::ordered_json to_json(const PhoneticFields& v);
nlohmann::ordered_json to_json(const MeaningFields& v);
nlohmann::ordered_json to_json(const SourceFields& v);
nlohmann::ordered_json to_json(const ProtocolCard& v);
nlohmann::ordered_json to_json(const DisplayFields& v);
nlohmann::ordered_json to_json(const ProgressFields& v);
nlohmann::ordered_json to_json(const SelectionFields& v);
nlohmann::ordered_json to_json(const ReviewFields& v);
nlohmann::ordered_json to_json(const PaginationFields& v);
nlohmann::ordered_json to_json(const TodayStatusFields& v);
nlohmann::ordered_json to_json(const StatusDisplayFields& v);
nlohmann::ordered_json to_json(const NextActionFields& v);
nlohmann::ordered_json to_json(const StatsRangeFields& v);
nlohmann::ordered_json to_json(const StatsSummaryFields& v);
nlohmann::ordered_json to_json(const DailyStatsFields& v);

nlohmann::ordered_json to_json(const ErrorResponse& v);
nlohmann::ordered_json to_json(const DeckListResponse& v);
nlohmann::ordered_json to_json(const DeckCreateResponse& v);
nlohmann::ordered_json to_json(const DeckRenameResponse& v);
nlohmann::ordered_json to_json(const DeckDeleteResponse& v);
nlohmann::ordered_json to_json(const DeckUseResponse& v);
nlohmann::ordered_json to_json(const CardResponse& v);
nlohmann::ordered_json to_json(const CardListResponse& v);
nlohmann::ordered_json to_json(const RateResponse& v);
nlohmann::ordered_json to_json(const StatusResponse& v);
nlohmann::ordered_json to_json(const StatsResponse& v);

// The compact text of a response, without a trailing newline. Text that is
// not valid UTF-8 (a deck name taken from the command line, say) cannot be
// written as JSON: the result is then a Json error.
Result<std::string> serialize(const DeckListResponse& v);
Result<std::string> serialize(const DeckCreateResponse& v);
Result<std::string> serialize(const DeckRenameResponse& v);
Result<std::string> serialize(const DeckDeleteResponse& v);
Result<std::string> serialize(const DeckUseResponse& v);
Result<std::string> serialize(const CardResponse& v);
Result<std::string> serialize(const CardListResponse& v);
Result<std::string> serialize(const RateResponse& v);
Result<std::string> serialize(const StatusResponse& v);
Result<std::string> serialize(const StatsResponse& v);
// Never fails: an error report must always get out, so bytes that are not
// valid UTF-8 are written as U+FFFD instead (the message may quote a value
// the user typed).
Result<std::string> serialize(const ErrorResponse& v);

}  // namespace kestrune
