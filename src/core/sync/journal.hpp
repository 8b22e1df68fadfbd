// The journal a device keeps in the shared folder: one file,
// <dir>/<device>/journal.jsonl, written only by that device and only ever
// appended to. Its first line names the format and the device; every other
// line is one change, with the device, a per-device sequence number and the
// time the change was journaled. A reader keeps the byte offset it reached
// and reads only whole lines: a last line without its newline is still being
// written (or copied) and is left for the next read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "importer/importer.hpp"
#include "timestamp.hpp"

namespace kestrune::sync {

inline constexpr std::string_view kJournalFile = "journal.jsonl";
inline constexpr std::string_view kJournalFormat = "kestrune.sync.journal.v1";

// What changed. Cards are named by deck name and word; `gen` counts the
// deletions of that card that the writer had seen, so an edit made before a
// deletion was seen can be told from a card added again after it. Decks are
// named by their name and have generations the same way.
enum class ChangeKind {
    Card,
    CardDelete,
    Review,
    Unreview,
    DeckRename,
    DeckCreate,
    DeckDelete,
    DeckConfig,
    CardHold
};

struct Change {
    std::string device;
    std::int64_t seq = 0;
    std::string time;  // the stored instant form
    ChangeKind kind = ChangeKind::Card;
    std::string deck;  // for DeckRename, the old name
    std::string word;
    std::int64_t gen = 0;
    // Card: the content and when the card was first made.
    ImportCard content;
    std::string created_at;
    // Review, Unreview.
    std::string reviewed_at;
    int rating = 0;
    // DeckRename: the new name.
    std::string new_name;
    // DeckConfig: the setting and its value, none when set back to the default.
    std::string key;
    std::optional<std::string> value;
    // CardHold: the card's hold as a whole.
    bool suspended = false;
    std::optional<std::string> buried_until;
};

// The line of one change, without its newline.
std::string encode_change(const Change& change);
// The first line of a journal.
std::string encode_header(std::string_view device);

// A line that does not read as a change: why.
Result<Change> decode_change(std::string_view line);
// The device a header line names; an error when the line is not a header.
Result<std::string> decode_header(std::string_view line);

// A fresh random device id: 32 lower-case hexadecimal digits.
Result<std::string> new_device_id();
bool is_device_id(std::string_view text);

// Appends whole lines to this device's journal, making the folder and the
// header as needed. A torn last line left by an interrupted earlier write is
// cut off first (its changes were never committed, and are written again).
// The lines reach the disk before this returns.
Result<void> append_lines(const std::filesystem::path& dir, std::string_view device,
                          const std::vector<std::string>& lines);

// The highest sequence number in this device's own journal, 0 when none.
Result<std::int64_t> last_journaled_seq(const std::filesystem::path& dir, std::string_view device);

// The whole lines of `file` from byte `offset` on, within about `max_bytes`
// (more when one line is longer), and the offset after the last of them. An
// offset past the end (the file was replaced by a shorter copy) reads from
// the start.
struct JournalRead {
    std::vector<std::string> lines;
    std::int64_t start = 0;  // offset the lines were read from
    std::int64_t end = 0;    // offset after the last whole line
    bool more = false;       // the window ended before the file did: read on from `end`
    bool torn = false;       // bytes after the last newline were left
};
Result<JournalRead> read_new_lines(const std::filesystem::path& file, std::int64_t offset,
                                   std::int64_t max_bytes = INT64_MAX);

}  // namespace kestrune::sync
