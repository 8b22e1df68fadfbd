// The one error type of the core library. Every fallible core operation
// returns Result<T>; nothing here throws.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

enum class ErrorKind { Db, Json, Io, NoDataDir, NotFound, AlreadyExists, InvalidInput, Scheduler };

class Error {
public:
    Error(ErrorKind kind, std::string text, std::vector<std::string> causes = {});

    // Db carries the SQLite error text; its cause is that same error,
    // followed by whatever the database layer wrapped (a JSON fault, say).
    static Error db(std::string sqlite_text, std::vector<std::string> deeper = {});
    static Error json(std::string json_text);
    static Error io(std::string os_text);
    static Error no_data_dir();
    static Error not_found(std::string text);
    static Error already_exists(std::string text);
    static Error invalid_input(std::string text);
    static Error scheduler(std::string text);

    ErrorKind kind() const { return kind_; }
    // The carried text, without the kind's words.
    const std::string& text() const { return text_; }
    // The display text, e.g. "database error: disk I/O error".
    std::string display() const;
    // The chain of causes below this error, outermost first (empty when none).
    const std::vector<std::string>& causes() const { return causes_; }

private:
    ErrorKind kind_;
    std::string text_;
    std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;

// Early return of a failed Result from a function returning Result<...>.
#define KESTRUNE_TRY(expr)                                                   \
    do {                                                                     \
        auto&& kestrune_try_result_ = (expr);                                \
        if (!kestrune_try_result_)                                           \
            return std::unexpected(std::move(kestrune_try_result_).error()); \
    } while (0)

#define KESTRUNE_CONCAT_INNER(a, b) a##b
#define KESTRUNE_CONCAT(a, b) KESTRUNE_CONCAT_INNER(a, b)
// `KESTRUNE_ASSIGN(auto x, f());` declares x from the value of f() or returns its error.
#define KESTRUNE_ASSIGN(decl, expr) \
    KESTRUNE_ASSIGN_IMPL(decl, expr, KESTRUNE_CONCAT(kestrune_r_, __LINE__))
#define KESTRUNE_ASSIGN_IMPL(decl, expr, tmp)                 \
    auto tmp = (expr);                                        \
    if (!tmp) return std::unexpected(std::move(tmp).error()); \
    decl = std::move(*tmp)

}  // namespace kestrune
