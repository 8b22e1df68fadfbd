/*
 * Stores changes as a journal of text lines, one JSON object each, below a header line naming the
 * format and the device; a device's journal sits in a folder named after it. On the way out
 * encode_change makes the line and append_lines puts it on disk. On the way in read_new_lines cuts
 * raw lines from a byte offset, for decode_header and decode_change to parse. A newline is what
 * marks a line as complete: reading stops at the last one, and an append first cuts off whatever
 * follows it. The functions share no state but the file, and a malformed line comes back as an
 * Error.
 */
#include "sync/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune::sync {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Indexed by the numeric value of ChangeKind in encode_change and searched for that index in
// decode_change, so the order must match the enum. Reordering or renaming an entry changes what
// lines already written mean.
constexpr std::string_view kinds[] = {"card",        "card_delete", "review",
                                      "unreview",    "deck_rename", "deck_create",
                                      "deck_delete", "deck_config", "card_hold"};

// Indent -1 gives compact output, and JSON escapes newlines inside strings, so the result is a
// single line, which the journal's framing depends on. Bytes that are not valid UTF-8 become the
// replacement character; the default handler would throw.
std::string dump(const ordered_json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reads errno, so call it before another system call can overwrite it. In append_lines the error
// is built before the descriptor's closer runs, so close() cannot disturb the reason.
Error io_error(std::string what) {
    return Error::io(fmt::format("{}: {}", what, std::strerror(errno)));
}

// The word is left out because encode_change writes it beside the card. Absent optional values are
// written as explicit nulls, which opt_str reads back as none.
ordered_json content_json(const Change& c) {
    ordered_json meanings = ordered_json::array();
    for (const auto& m : c.content.meanings) {
        ordered_json o;
        o["part_of_speech"] = m.part_of_speech;
        o["definition"] = m.definition;
        o["example"] = m.example ? ordered_json(*m.example) : ordered_json(nullptr);
        meanings.push_back(std::move(o));
    }
    ordered_json prons = ordered_json::array();
    for (const auto& p : c.content.pronunciations) {
        ordered_json o;
        o["notation"] = p.notation;
        o["audio_url"] = p.audio_url ? ordered_json(*p.audio_url) : ordered_json(nullptr);
        prons.push_back(std::move(o));
    }
    ordered_json card;
    card["language"] = c.content.language;
    card["meanings"] = std::move(meanings);
    card["pronunciations"] = std::move(prons);
    card["tags"] = c.content.tags;
    if (c.content.source) {
        ordered_json s;
        s["name"] = c.content.source->name;
        s["license"] =
            c.content.source->license ? ordered_json(*c.content.source->license) : nullptr;
        card["source"] = std::move(s);
    } else {
        card["source"] = nullptr;
    }
    card["created_at"] = c.created_at;
    return card;
}

// Field readers that fail with the key's name instead of throwing.
Result<std::string> str(const json& j, const char* key) {
    // Needs `j` to be an object; the decoders check that before they call any field reader.
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return std::unexpected(Error::invalid_input(fmt::format("\"{}\" is not a string", key)));
    return it->get<std::string>();
}
// A missing key and a null both give none. A caller that must tell them apart has to look for the
// key itself, as decode_change does for "value".
Result<std::optional<std::string>> opt_str(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return std::unexpected(Error::invalid_input(fmt::format("\"{}\" is not a string", key)));
    return std::optional<std::string>(it->get<std::string>());
}
// A number written with a fraction, such as 3.0, parses as floating point and is refused, as is a
// quoted number.
Result<std::int64_t> integer(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer())
        return std::unexpected(Error::invalid_input(fmt::format("\"{}\" is not an integer", key)));
    return it->get<std::int64_t>();
}

// Reverses content_json. The creation time goes to `created_at` because it belongs to the change
// and not to the returned content; it may be set even when a later field fails. The word stays
// empty for the caller to fill in.
Result<ImportCard> decode_content(const json& card, std::string& created_at) {
    if (!card.is_object())
        return std::unexpected(Error::invalid_input("\"card\" is not an object"));
    ImportCard out;
    KESTRUNE_ASSIGN(out.language, str(card, "language"));
    KESTRUNE_ASSIGN(created_at, str(card, "created_at"));
    auto meanings = card.find("meanings");
    auto prons = card.find("pronunciations");
    auto tags = card.find("tags");
    // The three lists must be present even when empty; only "source" may be missing altogether.
    if (meanings == card.end() || !meanings->is_array() || prons == card.end() ||
        !prons->is_array() || tags == card.end() || !tags->is_array())
        return std::unexpected(Error::invalid_input("card lists are not arrays"));
    for (const auto& m : *meanings) {
        if (!m.is_object())
            return std::unexpected(Error::invalid_input("a meaning is not an object"));
        Meaning meaning;
        KESTRUNE_ASSIGN(meaning.part_of_speech, str(m, "part_of_speech"));
        KESTRUNE_ASSIGN(meaning.definition, str(m, "definition"));
        KESTRUNE_ASSIGN(meaning.example, opt_str(m, "example"));
        out.meanings.push_back(std::move(meaning));
    }
    for (const auto& p : *prons) {
        if (!p.is_object())
            return std::unexpected(Error::invalid_input("a pronunciation is not an object"));
        Pronunciation pron;
        KESTRUNE_ASSIGN(pron.notation, str(p, "notation"));
        KESTRUNE_ASSIGN(pron.audio_url, opt_str(p, "audio_url"));
        out.pronunciations.push_back(std::move(pron));
    }
    for (const auto& t : *tags) {
        if (!t.is_string()) return std::unexpected(Error::invalid_input("a tag is not a string"));
        out.tags.push_back(t.get<std::string>());
    }
    // No source and a null source mean the same, but a source that is given must have a name; its
    // license may be null.
    auto source = card.find("source");
    if (source != card.end() && !source->is_null()) {
        if (!source->is_object())
            return std::unexpected(Error::invalid_input("\"source\" is not an object"));
        Source s;
        KESTRUNE_ASSIGN(s.name, str(*source, "name"));
        KESTRUNE_ASSIGN(s.license, opt_str(*source, "license"));
        out.source = std::move(s);
    }
    return out;
}

}  // namespace

std::string encode_header(std::string_view device) {
    ordered_json j;
    j["format"] = kJournalFormat;
    j["device"] = device;
    return dump(j);
}

// Returns the device named in the header. Bad JSON, a wrong or missing format and a missing device
// all give the same error, so a caller learns only that the line is no header.
Result<std::string> decode_header(std::string_view line) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::unexpected(Error::invalid_input("not a journal"));
    auto format = str(j, "format");
    auto device = str(j, "device");
    if (!format || *format != kJournalFormat || !device)
        return std::unexpected(Error::invalid_input("not a journal"));
    return *device;
}

// The fields up to "deck" are common to all ops, and the switch adds what the op needs. A field
// added here has to be read in decode_change too, or it is lost on the way back.
std::string encode_change(const Change& c) {
    ordered_json j;
    // Device and number joined, so number 7 of device D gives "D-7". decode_change does not read
    // it; it takes the two separate fields.
    j["id"] = fmt::format("{}-{}", c.device, c.seq);
    j["device"] = c.device;
    j["seq"] = c.seq;
    j["time"] = c.time;
    j["op"] = kinds[static_cast<int>(c.kind)];
    j["deck"] = c.deck;
    switch (c.kind) {
        case ChangeKind::DeckRename:
            j["new_name"] = c.new_name;
            break;
        case ChangeKind::DeckCreate:
        case ChangeKind::DeckDelete:
            j["gen"] = c.gen;
            break;
        case ChangeKind::DeckConfig:
            j["key"] = c.key;
            j["value"] = c.value ? ordered_json(*c.value) : ordered_json(nullptr);
            break;
        case ChangeKind::CardHold:
            j["word"] = c.word;
            j["gen"] = c.gen;
            j["suspended"] = c.suspended;
            j["buried_until"] = c.buried_until ? ordered_json(*c.buried_until) : nullptr;
            break;
        case ChangeKind::Card:
            j["word"] = c.word;
            j["gen"] = c.gen;
            j["card"] = content_json(c);
            break;
        case ChangeKind::CardDelete:
            j["word"] = c.word;
            j["gen"] = c.gen;
            break;
        case ChangeKind::Review:
        case ChangeKind::Unreview:
            j["word"] = c.word;
            j["gen"] = c.gen;
            j["reviewed_at"] = c.reviewed_at;
            j["rating"] = c.rating;
            break;
    }
    return dump(j);
}

// Checks the common fields first, then branches on the op and returns as soon as that op's own
// fields are read. The first fault found decides the error, and keys that the op does not use are
// ignored.
Result<Change> decode_change(std::string_view line) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_discarded()) return std::unexpected(Error::invalid_input("not valid JSON"));
    if (!j.is_object()) return std::unexpected(Error::invalid_input("not a JSON object"));
    Change c;
    KESTRUNE_ASSIGN(c.device, str(j, "device"));
    KESTRUNE_ASSIGN(c.seq, integer(j, "seq"));
    KESTRUNE_ASSIGN(c.time, str(j, "time"));
    // Only checks that the time parses; the text itself is kept as it was written. The other times
    // below are treated alike.
    KESTRUNE_TRY(parse_utc(c.time));
    KESTRUNE_ASSIGN(auto op, str(j, "op"));
    KESTRUNE_ASSIGN(c.deck, str(j, "deck"));
    // The index of the matching name becomes the kind: "unreview" is at index 3, so it gives the
    // enum value 3. No match leaves -1, which must be refused before the cast.
    int kind = -1;
    for (int i = 0; i < static_cast<int>(std::size(kinds)); ++i)
        if (op == kinds[i]) kind = i;
    if (kind < 0)
        return std::unexpected(Error::invalid_input(fmt::format("unknown op \"{}\"", op)));
    c.kind = static_cast<ChangeKind>(kind);
    if (c.deck.empty()) return std::unexpected(Error::invalid_input("\"deck\" is empty"));
    if (c.kind == ChangeKind::DeckRename) {
        KESTRUNE_ASSIGN(c.new_name, str(j, "new_name"));
        if (c.new_name.empty())
            return std::unexpected(Error::invalid_input("\"new_name\" is empty"));
        return c;
    }
    if (c.kind == ChangeKind::DeckCreate || c.kind == ChangeKind::DeckDelete) {
        KESTRUNE_ASSIGN(c.gen, integer(j, "gen"));
        if (c.gen < 0) return std::unexpected(Error::invalid_input("\"gen\" is negative"));
        return c;
    }
    if (c.kind == ChangeKind::DeckConfig) {
        KESTRUNE_ASSIGN(c.key, str(j, "key"));
        // opt_str would take a missing key for null. Here null is a real value, a setting with
        // nothing stored, so a line without the key is refused.
        if (j.find("value") == j.end())
            return std::unexpected(Error::invalid_input("\"value\" is missing"));
        KESTRUNE_ASSIGN(c.value, opt_str(j, "value"));
        return c;
    }
    // The ops left from here on concern a single card, named by deck, word and "gen".
    KESTRUNE_ASSIGN(c.word, str(j, "word"));
    if (c.word.empty()) return std::unexpected(Error::invalid_input("\"word\" is empty"));
    KESTRUNE_ASSIGN(c.gen, integer(j, "gen"));
    if (c.gen < 0) return std::unexpected(Error::invalid_input("\"gen\" is negative"));
    if (c.kind == ChangeKind::CardHold) {
        auto suspended = j.find("suspended");
        if (suspended == j.end() || !suspended->is_boolean())
            return std::unexpected(Error::invalid_input("\"suspended\" is not true or false"));
        c.suspended = suspended->get<bool>();
        KESTRUNE_ASSIGN(c.buried_until, opt_str(j, "buried_until"));
        if (c.buried_until) KESTRUNE_TRY(parse_utc(*c.buried_until));
    } else if (c.kind == ChangeKind::Card) {
        auto card = j.find("card");
        if (card == j.end()) return std::unexpected(Error::invalid_input("\"card\" is missing"));
        KESTRUNE_ASSIGN(c.content, decode_content(*card, c.created_at));
        KESTRUNE_TRY(parse_utc(c.created_at));
        // The card object does not carry the word, so the content gets it from the change.
        c.content.word = c.word;
    } else if (c.kind != ChangeKind::CardDelete) {
        // Only review and unreview reach this branch, and both carry the same two fields.
        KESTRUNE_ASSIGN(c.reviewed_at, str(j, "reviewed_at"));
        KESTRUNE_TRY(parse_utc(c.reviewed_at));
        KESTRUNE_ASSIGN(auto rating, integer(j, "rating"));
        // The same range as the CHECK on review_log.rating in the schema. It is tested on the
        // 64-bit value, before the cast to int could cut it down.
        if (rating < 1 || rating > 4)
            return std::unexpected(Error::invalid_input("\"rating\" is not 1 to 4"));
        c.rating = static_cast<int>(rating);
    }
    return c;
}

// Accepts exactly the form new_device_id produces: 32 lowercase hex digits. Uppercase digits are
// refused.
bool is_device_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (char ch : text)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    return true;
}

// Four 32-bit values of eight hex digits each make the 32 characters. The zero padding matters:
// 255 becomes 000000ff, and without it the length would vary and is_device_id would refuse the id.
// std::random_device may throw, which is turned into an Error here.
Result<std::string> new_device_id() {
    try {
        std::random_device random;
        std::string id;
        for (int i = 0; i < 4; ++i)
            id += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
        return id;
    } catch (const std::exception& e) {
        return std::unexpected(Error::io(fmt::format("no source of random numbers: {}", e.what())));
    }
}

// Returns the whole lines found from `offset` on, without their newlines. `end` is the offset
// after the last of them, so a next read starting there neither repeats nor skips a line.
Result<JournalRead> read_new_lines(const std::filesystem::path& file, std::int64_t offset,
                                   std::int64_t max_bytes) {
    std::error_code ec;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, ec));
    if (ec)
        return std::unexpected(
            Error::io(fmt::format("cannot read {}: {}", file.string(), ec.message())));
    JournalRead out;
    // An offset past the end means the file is now shorter than when the offset was taken, so
    // reading starts over from the top. `start` tells the caller where it really began.
    out.start = offset > size ? 0 : offset;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(Error::io(fmt::format("cannot read {}", file.string())));
    // A window of at most `max_bytes`, widened until it holds a whole line
    // or reaches the end.
    std::int64_t window = std::min(std::max<std::int64_t>(max_bytes, 1), size - out.start);
    std::string bytes;
    std::size_t last_nl = std::string::npos;
    for (;;) {
        bytes.assign(static_cast<std::size_t>(window), '\0');
        in.seekg(out.start);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A short read sets the fail bit, for instance when the file shrank after its size was
        // taken. Going on would pass the zero filling off as journal text.
        if (!in) return std::unexpected(Error::io(fmt::format("cannot read {}", file.string())));
        last_nl = bytes.rfind('\n');
        if (last_nl != std::string::npos || out.start + window >= size) break;
        // With a 25-byte first line and max_bytes 10 in a long file, the window grows 10, 20, 40
        // and then holds the newline. Each round reads again from `start`.
        window = std::min(window * 2, size - out.start);
    }
    std::size_t pos = 0;
    // Bytes after the last newline are an unfinished line and stay unread. Because `stop` lies
    // just past a newline, the find below cannot fail.
    const std::size_t stop = last_nl == std::string::npos ? 0 : last_nl + 1;
    while (pos < stop) {
        auto nl = bytes.find('\n', pos);
        out.lines.emplace_back(bytes.substr(pos, nl - pos));
        pos = nl + 1;
    }
    out.end = out.start + static_cast<std::int64_t>(pos);
    // `more` means the file goes on beyond the window, so another call is worthwhile. `torn` means
    // the window reached the end and the file finishes in a line without its newline.
    out.more = out.start + window < size;
    out.torn = !out.more && out.end < size;
    return out;
}

namespace {

// The bytes of `file` from `from` to its end.
Result<std::string> tail(const std::filesystem::path& file, std::int64_t from, std::int64_t size) {
    // `size` is the offset to stop at, which callers may put before the file's real end; it must
    // not be less than `from`.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(Error::io(fmt::format("cannot read {}", file.string())));
    std::string bytes(static_cast<std::size_t>(size - from), '\0');
    in.seekg(from);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in) return std::unexpected(Error::io(fmt::format("cannot read {}", file.string())));
    return bytes;
}

// The offset after the file's last newline, reading from the end a block at
// a time, so that a long journal costs no more than a short one.
Result<std::int64_t> whole_lines_end(const std::filesystem::path& file, std::int64_t size) {
    constexpr std::int64_t kBlock = 65536;
    for (std::int64_t end = size; end > 0; end -= kBlock) {
        const std::int64_t from = std::max<std::int64_t>(0, end - kBlock);
        // For a size of 100000 the first block covers 34464 to 100000 and the second 0 to 34464. A
        // newline at 20000 then gives 20001. A file with no newline gives 0, as an empty one does.
        KESTRUNE_ASSIGN(auto bytes, tail(file, from, end));
        auto nl = bytes.rfind('\n');
        if (nl != std::string::npos) return from + static_cast<std::int64_t>(nl) + 1;
    }
    return std::int64_t{0};
}

}  // namespace

// Gives 0 when the file's size cannot be read, as for a device with no journal yet, and when no
// line decodes as a change.
Result<std::int64_t> last_journaled_seq(const std::filesystem::path& dir, std::string_view device) {
    const auto file = dir / std::string(device) / std::string(kJournalFile);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::int64_t{0};
    KESTRUNE_ASSIGN(auto end, whole_lines_end(file, static_cast<std::int64_t>(size)));
    // The last whole lines, newest first; the last change among them has the
    // highest number, since this device only ever appends.
    for (std::int64_t from = std::max<std::int64_t>(0, end - 65536);; from = 0) {
        KESTRUNE_ASSIGN(auto bytes, tail(file, from, end));
        std::size_t stop = bytes.size();
        while (stop > 0) {
            // `stop - 1` is the newline ending the current line, so the search for the one before
            // it starts at `stop - 2`. In "ab\ncd\n" with stop 6 it finds index 2, so the line
            // begins at 3 and is 2 long: "cd".
            auto nl = stop >= 2 ? bytes.rfind('\n', stop - 2) : std::string::npos;
            const std::size_t begin = nl == std::string::npos ? 0 : nl + 1;
            if (begin == 0 && from != 0) break;  // may be cut: read all
            auto change = decode_change(std::string_view(bytes).substr(begin, stop - 1 - begin));
            // Lines that do not decode are passed over. The header is one of them, since it has no
            // "seq", so a journal with only a header ends in 0.
            if (change) return change->seq;
            stop = begin;
        }
        if (from == 0) return std::int64_t{0};
    }
}

// Puts the lines after the last whole line and returns success only once they are synced. Each
// line must come without a newline of its own. After a failed write some lines may already be in
// the file whole, and the next append keeps those and cuts only an unfinished one.
Result<void> append_lines(const std::filesystem::path& dir, std::string_view device,
                          const std::vector<std::string>& lines) {
    const auto folder = dir / std::string(device);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return std::unexpected(
            Error::io(fmt::format("cannot create {}: {}", folder.string(), ec.message())));
    const auto file = folder / std::string(kJournalFile);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(io_error(fmt::format("cannot open {}", file.string())));
    // Closes the descriptor on every return below, including the early ones inside the macros.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) return std::unexpected(io_error(fmt::format("cannot read {}", file.string())));
    // Keep only whole lines of what is there.
    KESTRUNE_ASSIGN(auto end, whole_lines_end(file, size));
    if (end != size && ::ftruncate(fd, end) != 0)
        return std::unexpected(io_error(fmt::format("cannot repair {}", file.string())));
    std::string out;
    // No whole line means a new file or one whose header was never finished, so the header goes
    // first, in the same buffer as the lines.
    if (end == 0) out = encode_header(device) + '\n';
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    // The descriptor still stands at the old end. With size 120 cut back to 100, writing from
    // there would leave 20 zero bytes before the new lines.
    if (::lseek(fd, end, SEEK_SET) < 0)
        return std::unexpected(io_error(fmt::format("cannot write {}", file.string())));
    std::size_t done = 0;
    while (done < out.size()) {
        // write() may take only part of the buffer, so the loop goes on from `done`; an
        // interrupted call is simply repeated.
        auto n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(fmt::format("cannot write {}", file.string())));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return std::unexpected(io_error(fmt::format("cannot write {}", file.string())));
    return {};
}

}  // namespace kestrune::sync
