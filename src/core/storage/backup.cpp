// A copy of the database through SQLite's online backup: the pages are read
// in one read transaction, so the copy is one consistent state even while
// other runs write (write-ahead logging lets them go on meanwhile). The copy
// is written to a temporary file beside the destination and moved into place
// only when complete.
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace {

Error io_error(const std::filesystem::path& path, int err) {
    return Error::io(fmt::format("{}: {}", path.string(), std::strerror(err)));
}

// Copies `source` into the (empty) file at `path`, as one self-contained file
// in rollback-journal mode.
Result<void> copy_into(sqlite3* source, const std::string& path) {
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &dest, SQLITE_OPEN_READWRITE, nullptr);
    const auto fail = [&](int code) {
        Error e = Error::db(dest ? sqlite3_errmsg(dest) : sqlite3_errstr(code));
        sqlite3_close_v2(dest);
        return std::unexpected(std::move(e));
    };
    if (rc != SQLITE_OK) return fail(rc);
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
    if (!backup) return fail(sqlite3_errcode(dest));
    // All pages in one step: one read transaction, one consistent state. A
    // writer holding a lock that the read needs is waited for, briefly.
    for (int attempt = 0;; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt == 100) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        Error e = Error::db(sqlite3_errstr(rc));
        sqlite3_close_v2(dest);
        return std::unexpected(std::move(e));
    }
    if (finished != SQLITE_OK) return fail(finished);
    // The source is in WAL mode and so is its copied header; a copy that is
    // one plain file is easier to move around and restore.
    if (sqlite3_exec(dest, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(sqlite3_errcode(dest));
    if (sqlite3_close_v2(dest) != SQLITE_OK) return std::unexpected(Error::db("closing the copy"));
    return {};
}

}  // namespace

Result<void> Storage::backup_to(const std::filesystem::path& dest, bool replace) {
    std::error_code ec;
    const char* own = sqlite3_db_filename(conn_->handle(), "main");
    if (own && *own && std::filesystem::equivalent(dest, own, ec))
        return std::unexpected(
            Error::invalid_input(fmt::format("{} is the database itself", dest.string())));
    if (!replace && std::filesystem::exists(std::filesystem::symlink_status(dest, ec)))
        return std::unexpected(Error::already_exists(dest.string()));

    std::filesystem::path dir = dest.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmp = (dir / ("." + dest.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::unexpected(io_error(dest, errno));
    ::close(fd);

    if (auto copied = copy_into(conn_->handle(), tmp); !copied) {
        ::unlink(tmp.c_str());
        return copied;
    }
    if (replace) {
        // Companion files of an older database there would be read as part
        // of the new one.
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            ::unlink((dest.string() + suffix).c_str());
        if (::rename(tmp.c_str(), dest.c_str()) != 0) {
            const int err = errno;
            ::unlink(tmp.c_str());
            return std::unexpected(io_error(dest, err));
        }
        return {};
    }
    // A hard link never replaces an existing file: a file that appeared
    // meanwhile is refused, not overwritten.
    if (::link(tmp.c_str(), dest.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        if (err == EEXIST) return std::unexpected(Error::already_exists(dest.string()));
        return std::unexpected(io_error(dest, err));
    }
    ::unlink(tmp.c_str());
    return {};
}

}  // namespace kestrune
