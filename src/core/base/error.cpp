/*
 * Builds errors through one factory for each kind and words them for display. The kind picks the
 * prefix and the carried text stays bare, so callers pass the detail alone. Database, JSON and I/O
 * errors also list their own text as the first cause; the other factories leave the chain empty.
 */
#include "error.hpp"

#include <utility>

namespace kestrune {

Error::Error(ErrorKind kind, std::string text, std::vector<std::string> causes)
    : kind_(kind), text_(std::move(text)), causes_(std::move(causes)) {}

Error Error::db(std::string sqlite_text, std::vector<std::string> deeper) {
    // Copied, not moved, because the same string is moved into the error itself at the end.
    std::vector<std::string> causes{sqlite_text};
    causes.insert(causes.end(), deeper.begin(), deeper.end());
    return Error(ErrorKind::Db, std::move(sqlite_text), std::move(causes));
}
Error Error::json(std::string json_text) {
    std::vector<std::string> causes{json_text};
    return Error(ErrorKind::Json, std::move(json_text), std::move(causes));
}
Error Error::io(std::string os_text) {
    std::vector<std::string> causes{os_text};
    return Error(ErrorKind::Io, std::move(os_text), std::move(causes));
}
Error Error::no_data_dir() {
    // The text stays empty, since display() words this kind with a fixed sentence.
    return Error(ErrorKind::NoDataDir, "");
}
Error Error::not_found(std::string text) {
    return Error(ErrorKind::NotFound, std::move(text));
}
Error Error::already_exists(std::string text) {
    return Error(ErrorKind::AlreadyExists, std::move(text));
}
Error Error::invalid_input(std::string text) {
    return Error(ErrorKind::InvalidInput, std::move(text));
}
Error Error::scheduler(std::string text) {
    return Error(ErrorKind::Scheduler, std::move(text));
}

std::string Error::display() const {
    // With no default case, compilers can warn when a new kind lacks its wording; the return after
    // the switch is reached only by a value outside the enumeration.
    switch (kind_) {
        case ErrorKind::Db:
            return "database error: " + text_;
        case ErrorKind::Json:
            return "json error: " + text_;
        case ErrorKind::Io:
            return "io error: " + text_;
        case ErrorKind::NoDataDir:
            return "data directory not found";
        case ErrorKind::NotFound:
            return "not found: " + text_;
        case ErrorKind::AlreadyExists:
            return "already exists: " + text_;
        case ErrorKind::InvalidInput:
            return "invalid input: " + text_;
        case ErrorKind::Scheduler:
            return "scheduler error: " + text_;
    }
    return text_;
}

}  // namespace kestrune
