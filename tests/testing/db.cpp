/*
 * Lets tests run SQL directly on the storage's own connection and build import records by hand.
 * SQL that fails to prepare or execute is reported as a test failure carrying its text.
 */
#include "testing/db.hpp"

#include <gtest/gtest.h>

namespace kestrune::testing {

void exec(Storage& storage, const std::string& sql) {
    auto r = storage.connection().execute(sql.c_str());
    // A fatal assertion returns from this helper only; the calling test carries on.
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().display();
}

std::string query_text(Storage& storage, const std::string& sql) {
    auto stmt = storage.connection().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return "";
    auto row = stmt->step();
    // No row, a failed step and NULL all give "", without failing the test.
    if (!row || !*row || stmt->is_null(0)) return "";
    auto text = stmt->text(0);
    if (text) return *text;
    // Reached when the column can't be read as text.
    auto n = stmt->integer(0);
    return n ? std::to_string(*n) : "";
}

std::int64_t query_int(Storage& storage, const std::string& sql) {
    auto stmt = storage.connection().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    auto n = stmt->integer(0);
    return n ? *n : -1;
}

ImportCard word_card(std::string word, std::string definition) {
    ImportCard c;
    c.word = std::move(word);
    c.language = "en";
    c.meanings.push_back(Meaning{"", std::move(definition), std::nullopt});
    return c;
}

}  // namespace kestrune::testing
