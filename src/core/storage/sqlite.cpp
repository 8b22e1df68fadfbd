#include "storage/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <utility>

namespace kestrune::sql {

namespace {

Error error_of(sqlite3* db) {
    return Error::db(sqlite3_errmsg(db));
}

Error conversion_error(int column, int type) {
    static const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return Error::db(fmt::format("Invalid column type {} at index: {}",
                                 type >= 1 && type <= 5 ? names[type] : "?", column));
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      keeper_(other.keeper_),
      sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        keeper_ = other.keeper_;
        sql_ = std::move(other.sql_);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

void Statement::release() {
    if (keeper_ && stmt_)
        keeper_->keep(std::move(sql_), std::exchange(stmt_, nullptr));
    else
        sqlite3_finalize(std::exchange(stmt_, nullptr));
}

Error Statement::error() const {
    return error_of(db_);
}

Result<void> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
    return {};
}

Result<void> Statement::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
    return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        return std::unexpected(error());
    return {};
}

Result<void> Statement::bind(int index, const std::optional<std::string>& value) {
    if (!value) return bind_null(index);
    return bind(index, std::string_view(*value));
}

Result<void> Statement::bind(int index, std::optional<std::int64_t> value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
}

Result<void> Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error());
    return {};
}

int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(stmt_);
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error());
}

Result<void> Statement::run() {
    for (;;) {
        KESTRUNE_ASSIGN(const bool row, step());
        if (!row) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// Each column is read through its value: one call finds the column, and the
// type and the content are then read from the value itself. Reading both
// through the column calls would find the column, and check the connection
// for a failed allocation, once per call; a choice on a large deck reads ten
// columns of thousands of rows. The statement is used by one thread only, as
// the connection is.
bool Statement::is_null(int column) const {
    return sqlite3_value_type(sqlite3_column_value(stmt_, column)) == SQLITE_NULL;
}

Result<std::int64_t> Statement::integer(int column) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, column);
    int type = sqlite3_value_type(value);
    if (type != SQLITE_INTEGER) return std::unexpected(conversion_error(column, type));
    return sqlite3_value_int64(value);
}

Result<double> Statement::real(int column) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, column);
    int type = sqlite3_value_type(value);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        return std::unexpected(conversion_error(column, type));
    return sqlite3_value_double(value);
}

Result<std::string> Statement::text(int column) const {
    KESTRUNE_ASSIGN(auto view, text_view(column));
    return std::string(view);
}

Result<std::string_view> Statement::text_view(int column) const {
    return text_view_as(column, column);
}

Result<std::string_view> Statement::text_view_as(int column, int reported) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, column);
    int type = sqlite3_value_type(value);
    if (type != SQLITE_TEXT) return std::unexpected(conversion_error(reported, type));
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // Only a text that had to be copied to be read can come back without its
    // bytes, when that copy found no memory.
    if (p == nullptr) return std::unexpected(Error::db(sqlite3_errstr(SQLITE_NOMEM)));
    return std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (is_null(column)) return std::optional<std::string>();
    KESTRUNE_ASSIGN(auto t, text(column));
    return std::optional<std::string>(std::move(t));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
    if (is_null(column)) return std::optional<std::int64_t>();
    KESTRUNE_ASSIGN(const auto v, integer(column));
    return std::optional<std::int64_t>(v);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, int busy_timeout_ms) {
    if (path.find('\0') != std::string::npos)
        return std::unexpected(Error::db("path contains a NUL byte"));
    // Each connection is used by one thread, so SQLite need not keep count of
    // its memory under a lock at every allocation. This must precede the
    // library's initialization and is refused, harmlessly, after it.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error err = db ? error_of(db) : Error::db(sqlite3_errstr(rc));
        sqlite3_close(db);
        return std::unexpected(err);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    // The write-ahead log stays beside the file between runs instead of being
    // created, synced into its directory and deleted by every command.
    int persist_wal = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist_wal);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    if (keep_count_) {
        // The most recently kept first: a request's statements come back in turn.
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->first != sql) continue;
            Statement stmt(db_, it->second);
            stmt.keeper_ = this;
            stmt.sql_ = std::move(it->first);
            kept_.erase(std::next(it).base());
            return stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK)
        return std::unexpected(error_of(db_));
    Statement out(db_, stmt);
    if (keep_count_ && stmt) {
        out.keeper_ = this;
        out.sql_ = std::string(sql);
    }
    return out;
}

void Connection::keep_statements(std::size_t count) {
    keep_count_ = count;
    while (kept_.size() > keep_count_) {
        sqlite3_finalize(kept_.front().second);
        kept_.erase(kept_.begin());
    }
}

void Connection::keep(std::string sql, sqlite3_stmt* stmt) {
    // Reset, it holds no lock and no bound value; a failed step's error is
    // reported again by the reset, and was reported already.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (keep_count_ == 0) {
        sqlite3_finalize(stmt);
        return;
    }
    if (kept_.size() >= keep_count_) {
        sqlite3_finalize(kept_.front().second);
        kept_.erase(kept_.begin());
    }
    kept_.emplace_back(std::move(sql), stmt);
}

Result<void> Connection::execute(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string text = msg ? msg : sqlite3_errmsg(db_);
        sqlite3_free(msg);
        return std::unexpected(Error::db(std::move(text)));
    }
    return {};
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}
int Connection::changes() const {
    return sqlite3_changes(db_);
}
int Connection::last_error_code() const {
    return sqlite3_extended_errcode(db_);
}

Result<Transaction> Transaction::begin(Connection& conn, Mode mode) {
    const bool nested = !sqlite3_get_autocommit(conn.handle());
    KESTRUNE_TRY(conn.execute(nested                    ? "SAVEPOINT nested"
                              : mode == Mode::Immediate ? "BEGIN IMMEDIATE"
                                                        : "BEGIN DEFERRED"));
    return Transaction(&conn, nested);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), nested_(other.nested_) {}

Transaction::~Transaction() {
    if (!conn_ || sqlite3_get_autocommit(conn_->handle())) return;
    (void)conn_->execute(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
}

Result<void> Transaction::commit() {
    auto r = conn_->execute(nested_ ? "RELEASE nested" : "COMMIT");
    if (!r) return r;  // the destructor rolls back
    conn_ = nullptr;
    return {};
}

bool is_constraint_violation(int extended_code) {
    return (extended_code & 0xff) == SQLITE_CONSTRAINT;
}

}  // namespace kestrune::sql
