// A thin RAII layer over the SQLite C API: a connection, a statement that
// finalizes itself, and a transaction that rolls back unless committed.
// Every failure becomes Error of kind Db carrying sqlite3_errmsg.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrune::sql {

class Connection;

// One prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const std::optional<std::string>& value);
    Result<void> bind(int index, std::optional<std::int64_t> value);
    Result<void> bind_null(int index);
    // The largest parameter number the statement has.
    int parameter_count() const;

    // true: a row is ready; false: done.
    Result<bool> step();
    // Steps to completion, ignoring any rows.
    Result<void> run();
    // Resets for reuse and clears the bindings.
    void reset();

    bool is_null(int column) const;
    // Typed column reads; a NULL or a value of another storage class than the
    // one asked for is a conversion error, as a row mapper wants.
    Result<std::int64_t> integer(int column) const;
    Result<double> real(int column) const;  // an integer value is converted
    Result<std::string> text(int column) const;
    // The text without a copy; valid until the next step, reset or read of
    // the same column as another type.
    Result<std::string_view> text_view(int column) const;
    // As text_view, with a failure that names column `reported` instead: for
    // a query that stands in for one column of a wider row.
    Result<std::string_view> text_view_as(int column, int reported) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Error error() const;
    // Finalizes the statement, or hands it back to the connection that keeps it.
    void release();
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    Connection* keeper_ = nullptr;  // set when the connection keeps statements
    std::string sql_;               // the text it was prepared from, then
};

class Connection {
public:
    // Opens read-write, creating the file, with URI names, no internal mutex,
    // extended result codes and the given busy timeout.
    static Result<std::unique_ptr<Connection>> open(const std::string& path, int busy_timeout_ms);
    ~Connection();

    // A statement prepared before from the same text and since finished is
    // reset and handed out again when the connection keeps statements.
    Result<Statement> prepare(std::string_view sql);
    // Keeps up to `count` finished statements for later prepare() calls: for
    // a connection that serves many requests with the same few statements.
    // Off by default, as a command prepares each statement once. Statements
    // must not outlive the connection then.
    void keep_statements(std::size_t count);
    // Runs a batch of statements, ignoring their rows.
    Result<void> execute(const char* sql);
    std::int64_t last_insert_rowid() const;
    int changes() const;
    // The extended result code of the last failure on this connection.
    int last_error_code() const;

    sqlite3* handle() { return db_; }

private:
    friend class Statement;
    explicit Connection(sqlite3* db) : db_(db) {}
    void keep(std::string sql, sqlite3_stmt* stmt);
    sqlite3* db_;
    std::size_t keep_count_ = 0;
    std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;  // oldest first
};

// Rolls back in its destructor unless committed; never throws. Begun inside
// another transaction it is a savepoint of it: its commit releases the
// savepoint, and only the outer commit makes the work durable.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };
    static Result<Transaction> begin(Connection& conn, Mode mode);
    Transaction(Transaction&&) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    Transaction(Connection* conn, bool nested) : conn_(conn), nested_(nested) {}
    Connection* conn_;
    bool nested_;
};

// True for any code of the constraint family (SQLITE_CONSTRAINT_*).
bool is_constraint_violation(int extended_code);

// The page cache of a command: a command reads a few hundred pages at most,
// mostly once each, and every page of fresh memory a process touches costs
// more than reading a page again from the system's cache. Sixteen pages hold
// the paths from root to leaf of the few indexes a query walks at once: at
// 100,000 cards `status` and `rate` read no more pages than with 32, and touch
// about a dozen fewer pages of fresh memory.
inline constexpr const char* kCommandCache = "PRAGMA cache_size = 16";

// A bulk write (an import, a deck's deletion) changes index pages all over
// the file; while it runs, the cache has SQLite's default size, so those
// pages are not written out and read back in the middle of it.
class BulkCache {
public:
    explicit BulkCache(Connection& conn) : conn_(conn) {
        (void)conn_.execute("PRAGMA cache_size = -2000");
    }
    ~BulkCache() { (void)conn_.execute(kCommandCache); }
    BulkCache(const BulkCache&) = delete;
    BulkCache& operator=(const BulkCache&) = delete;

private:
    Connection& conn_;
};

}  // namespace kestrune::sql
