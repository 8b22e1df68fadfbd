// sync: exchange changes with other devices through a shared folder.
#include <fmt/format.h>

#include <filesystem>

#include "cmd/commands.hpp"
#include "sync/sync.hpp"

namespace kestrune::cli {

Outcome cmd_sync(const SyncArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    std::string dir;
    // A folder named on the command line wins, and the stored setting is not even read then. With
    // neither, the command refuses under a code of its own before any file is touched.
    if (args.dir) {
        dir = *args.dir;
    } else {
        auto stored = TRY_AS_FAILURE(sync::stored_sync_dir(storage),
                                     "failed to read the sync folder setting");
        if (!stored)
            return refuse(args.json, "no_sync_dir",
                          "No sync folder given. Run `kestrune sync <DIR>` with the folder your "
                          "syncing tool shares, or set it once with `kestrune config sync-dir "
                          "<DIR>`.");
        dir = *stored;
    }
    std::error_code ec;
    // This overload reports trouble through ec and returns false instead of throwing, so a path
    // that cannot be examined ends in the same failure as one that is missing.
    if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(Failure::message(fmt::format(
            "sync folder {} does not exist: create it, or name the folder your syncing tool "
            "shares",
            dir)));
    auto report = TRY_AS_FAILURE(sync::sync_folder(storage, dir, now_utc()),
                                 fmt::format("failed to sync with {}", dir));
    // The report is printed before the skipped entries are looked at, so the user sees what was
    // applied even when the command then ends in a failure.
    if (args.json) {
        TRY_AS_FAILURE(print_json(sync::sync_document(report, dir)));
    } else {
        print_line(fmt::format("Synced with {}: sent {} changes, received {}, replayed {} cards.",
                               dir, report.sent, report.received, report.replayed));
    }
    if (report.skipped.empty()) return {};
    std::string skipped;
    for (const auto& s : report.skipped) {
        skipped += s.line ? fmt::format("\n  {} line {}: {}", s.file, s.line, s.reason)
                          : fmt::format("\n  {}: {}", s.file, s.reason);
    }
    return std::unexpected(Failure::message(fmt::format(
        "skipped what could not be read in {} (everything else was applied):{}", dir, skipped)));
}

}  // namespace kestrune::cli
