// Syncing several databases through a folder that a file-syncing tool (or
// git) keeps in step. Each database writes only its own journal there and
// reads everyone else's; merging review logs and replaying them gives every
// device the same cards and card states, whatever order they sync in.
//
// The journal is derived at sync time: sync keeps, in tables of its own, what
// this device has already journaled (per card its content and generation,
// per review its identity and local log row, per deck its name) and compares
// the database with that record, so no other command needs to know about
// sync.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "storage/storage.hpp"
#include "timestamp.hpp"

namespace kestrune::sync {

// Something in the folder that was not applied, and why.
struct Skipped {
    std::string file;       // relative to the folder
    std::int64_t line = 0;  // 0: the whole file
    std::string reason;
};

struct SyncReport {
    std::string device;
    std::int64_t sent = 0;      // changes written to this device's journal
    std::int64_t received = 0;  // changes read from other journals and applied
    std::int64_t replayed = 0;  // cards whose state was replayed from their log
    std::vector<Skipped> skipped;
};

// Writes this device's new changes to `dir`, reads and applies everyone
// else's, and replays the cards whose log changed; one write transaction.
// `now` stamps the changes written and bounds the times accepted (a change
// dated more than a day after it is skipped). What cannot be read is skipped
// and listed; the rest is applied.
Result<SyncReport> sync_folder(Storage& storage, const std::filesystem::path& dir, Instant now);

// The folder a bare `sync` uses: the setting "sync_dir".
Result<std::optional<std::string>> stored_sync_dir(Storage& storage);
Result<void> store_sync_dir(Storage& storage, std::string_view dir);

// The kestrune.protocol.sync.v1 document of a sync of `dir`.
std::string sync_document(const SyncReport& report, std::string_view dir);

}  // namespace kestrune::sync
