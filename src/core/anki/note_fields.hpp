// Which note field becomes which part of a card: named by --field, else by
// position (word the first field, meaning the second) and by the usual field
// names for the rest.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "importer/importer.hpp"

namespace kestrune::anki {

struct Notetype {
    std::string name;
    std::vector<std::string> fields;     // by ord
    std::vector<std::string> templates;  // by ord
    bool cloze = false;
};

class FieldPlan {
public:
    // InvalidInput for a key other than word, meaning, pronunciation,
    // example, pos.
    static Result<FieldPlan> make(const std::vector<std::pair<std::string, std::string>>& fields);
    // InvalidInput when a named field is in none of the notetypes.
    Result<void> check_fields(const std::vector<const Notetype*>& types) const;
    // The card of one note (plain field values by position), without
    // language, tags or source; none when its word or meaning is empty.
    std::optional<ImportCard> build(const std::vector<std::string>& field_names,
                                    const std::vector<std::string>& values) const;

private:
    // The field named for word, meaning, pronunciation, example, pos.
    std::optional<std::string> named_[5];
};

}  // namespace kestrune::anki
