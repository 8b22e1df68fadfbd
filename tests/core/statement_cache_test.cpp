// A connection that keeps its statements hands them out again as if they
// were newly prepared: no values bound, no read left open.
#include <gtest/gtest.h>

#include "storage/sqlite.hpp"
#include "testing/temp_dir.hpp"

namespace kestrune::sql {
namespace {

std::int64_t one_integer(Connection& conn, const char* sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step());
    auto v = stmt->integer(0);
    EXPECT_TRUE(v);
    return v ? *v : -1;
}

TEST(StatementCache, AKeptStatementComesBackResetAndUnbound) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "k.db").string();
    auto kept = Connection::open(path, 1000);
    auto other = Connection::open(path, 1000);
    ASSERT_TRUE(kept && other);
    ASSERT_TRUE(
        (*kept)->execute("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER);"
                         "INSERT INTO t VALUES (1), (2), (3);"));
    (*kept)->keep_statements(4);
    {
        auto stmt = (*kept)->prepare("SELECT ?1");
        ASSERT_TRUE(stmt && stmt->bind(1, std::int64_t{7}));
        ASSERT_TRUE(stmt->step());
        EXPECT_EQ(*stmt->integer(0), 7);
    }
    {
        auto again = (*kept)->prepare("SELECT ?1");
        ASSERT_TRUE(again && *again->step());
        EXPECT_TRUE(again->is_null(0));
    }
    {
        // Left after its first row: kept, it must not hold the snapshot open.
        auto rows = (*kept)->prepare("SELECT x FROM t ORDER BY x");
        ASSERT_TRUE(rows && *rows->step());
    }
    ASSERT_TRUE((*other)->execute("INSERT INTO t VALUES (4)"));
    EXPECT_EQ(one_integer(**other, "PRAGMA wal_checkpoint(TRUNCATE)"), 0);  // not busy
    {
        auto rows = (*kept)->prepare("SELECT x FROM t ORDER BY x");
        ASSERT_TRUE(rows && *rows->step());
        EXPECT_EQ(*rows->integer(0), 1);
    }
    EXPECT_EQ(one_integer(**kept, "SELECT count(*) FROM t"), 4);
    // Fewer kept than in use: the extra ones are finalized.
    (*kept)->keep_statements(1);
    EXPECT_EQ(one_integer(**kept, "SELECT count(*) FROM t"), 4);
}

}  // namespace
}  // namespace kestrune::sql
