// backup: a consistent copy of the whole database, taken while other runs may
// be writing.
#include <fmt/format.h>

#include <filesystem>

#include "cmd/commands.hpp"
#include "protocol/card_records.hpp"

namespace kestrune::cli {

// Has the storage write a copy to the given path, then reports it as JSON or one line. A target
// that already exists is answered with a refusal that names --force; other errors become failures
// with context.
Outcome cmd_backup(const BackupArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    auto written = storage.backup_to(args.path, args.force);
    if (!written && written.error().kind() == ErrorKind::AlreadyExists)
        return refuse(
            args.json, "already_exists",
            fmt::format("File already exists: {}. Pass --force to replace it.", args.path));
    TRY_AS_FAILURE(std::move(written),
                   fmt::format("failed to back up the database to {}", args.path));
    // With an error code file_size does not throw, so a finished backup still reports success,
    // with 0 bytes in the JSON.
    std::error_code ec;
    auto bytes = std::filesystem::file_size(args.path, ec);
    if (args.json)
        return print_json(
            serialize(BackupResponse::make(args.path, ec ? 0 : static_cast<std::int64_t>(bytes))));
    print_line(fmt::format("Backed up the database to {}", args.path));
    return {};
}

}  // namespace kestrune::cli
