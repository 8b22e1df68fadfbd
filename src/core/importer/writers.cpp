// Writers of the deck.v1, CSV and card-document forms, and the atomic file
// write that exports use. Each writes what its reader reads back; what a
// format cannot carry is named in writers.hpp.
#include "importer/writers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

using nlohmann::ordered_json;

// An absent value still gets its key, with null, while an empty string is written as "" and so
// stays distinct from absent.
ordered_json text_or_null(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Stored text is valid UTF-8 (readers and commands check it); should a byte
// slip through, it is written as U+FFFD rather than thrown over.
std::string dump(const ordered_json& j, int indent) {
    return j.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// Returns the notation with its prefix cut off: "US abc" with prefix "US " gives "abc". An entry
// with an audio URL is refused, because the "us" and "uk" fields hold a bare string and the URL
// would be lost. A refused entry stays in the list that deck_pronunciations writes with full
// fields.
std::optional<std::string> prefixed(const Pronunciation& p, std::string_view prefix) {
    if (p.audio_url || !p.notation.starts_with(prefix)) return std::nullopt;
    std::string rest = p.notation.substr(prefix.size());
    // The reader drops a blank notation, so such an entry cannot go there.
    if (is_blank(rest)) return std::nullopt;
    return rest;
}

// "pronunciation": { "us", "uk" }, or null when neither is set.
ordered_json pronunciation_object(const std::optional<std::string>& us,
                                  const std::optional<std::string>& uk) {
    // Two absent values give null for the whole object, not an object holding two nulls.
    if (!us && !uk) return nullptr;
    ordered_json j;
    j["us"] = text_or_null(us);
    j["uk"] = text_or_null(uk);
    return j;
}

ordered_json meanings_array(const std::vector<Meaning>& meanings) {
    ordered_json array = ordered_json::array();
    for (const Meaning& m : meanings) {
        ordered_json j;
        j["lang"] = m.part_of_speech;
        j["text"] = m.definition;
        j["example"] = text_or_null(m.example);
        array.push_back(std::move(j));
    }
    return array;
}

ordered_json source_object(const std::optional<Source>& source) {
    if (!source) return nullptr;
    ordered_json j;
    j["name"] = source->name;
    j["license"] = text_or_null(source->license);
    return j;
}

// The card's pronunciations as deck.v1 carries them: a leading "US x" and
// then "UK x" go into "pronunciation", the rest, in order, into
// "other_pronunciations", so reading back (US, UK, then the others) keeps
// the stored order.
struct DeckPronunciations {
    ordered_json pronunciation;  // {"us", "uk"} or null
    ordered_json others;         // [{"notation", "audio_url"}, ...]
};

// Only entries at the front are taken, since taking a later one would change the order on reading
// back. For "UK a", "US b" the US test fails on the first entry, the UK test takes it, and "US b"
// goes to the others although its prefix fits.
DeckPronunciations deck_pronunciations(const std::vector<Pronunciation>& ps) {
    std::optional<std::string> us, uk;
    std::size_t used = 0;
    // The index moves on only when an entry was taken, so the UK test looks at the second entry
    // after a US match and at the first one otherwise. The size check comes first because the list
    // may be empty or already used up.
    if (used < ps.size() && (us = prefixed(ps[used], "US "))) ++used;
    if (used < ps.size() && (uk = prefixed(ps[used], "UK "))) ++used;
    DeckPronunciations out{pronunciation_object(us, uk), ordered_json::array()};
    for (std::size_t i = used; i < ps.size(); ++i) {
        ordered_json p;
        p["notation"] = ps[i].notation;
        p["audio_url"] = text_or_null(ps[i].audio_url);
        out.others.push_back(std::move(p));
    }
    return out;
}

// Quotes the cell and doubles inner quotes, so a"b becomes "a""b". Each line break character
// becomes its own space, so CR LF leaves two. Even empty text yields a pair of quotes, which
// cards_csv relies on when it places commas.
std::string csv_cell(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    out += '"';
    return out;
}

std::string card_name(const Card& card) {
    return fmt::format("card {} ({})", card.id, card.word);
}

}  // namespace

ImportCard import_card_of(const Card& card) {
    return ImportCard{card.word,           card.language, card.meanings,
                      card.pronunciations, card.tags,     card.source};
}

// The keys come out in the order they are assigned here, because ordered_json keeps insertion
// order.
Result<std::string> deck_v1_line(const Card& card) {
    if (is_blank(card.word))
        return std::unexpected(Error::invalid_input(card_name(card) + " has a blank word"));
    ordered_json j;
    j["word"] = card.word;
    j["language"] = card.language;
    j["meanings"] = meanings_array(card.meanings);
    auto pronunciations = deck_pronunciations(card.pronunciations);
    j["pronunciation"] = std::move(pronunciations.pronunciation);
    j["tags"] = card.tags;
    j["source"] = source_object(card.source);
    // Only when needed, so a card that fits the plain form is written as before.
    if (!pronunciations.others.empty())
        j["other_pronunciations"] = std::move(pronunciations.others);
    return dump(j, -1);
}

// All or nothing: the first card that cannot be written ends the export with an error, and the
// rows built so far are dropped.
Result<std::string> cards_csv(std::span<const Card> cards) {
    std::string out =
        "word,language,part_of_speech,meaning,example,pronunciation,phone,usphone,ukphone,tags,"
        "source,license\n";
    for (const Card& card : cards) {
        if (is_blank(card.word))
            return std::unexpected(Error::invalid_input(card_name(card) + " has a blank word"));
        // The emptiness test must stay first, as front() on an empty vector is undefined.
        if (card.meanings.empty() || is_blank(card.meanings.front().definition))
            return std::unexpected(Error::invalid_input(
                card_name(card) + " has no meaning, which a CSV row needs; export it as jsonl"));
        const Meaning& m = card.meanings.front();
        // Slots left unfilled stay empty strings and still produce cells, so a row has 12 cells
        // whatever the card holds. A blank notation is skipped without using up a slot, and
        // notations after the fourth kept one are left out.
        std::string notations[4];
        std::size_t n = 0;
        for (const auto& p : card.pronunciations)
            if (n < 4 && !is_blank(p.notation)) notations[n++] = p.notation;
        std::string tags;
        for (const auto& t : card.tags) {
            if (!tags.empty()) tags += "; ";
            tags += t;
        }
        std::string row;
        // The order must match the header row above. The cells are views into the card, notations
        // and tags, which outlive the loop. The empty string_view in the conditionals makes both
        // branches views, so no temporary string is left dangling.
        for (std::string_view cell :
             {std::string_view(card.word), std::string_view(card.language),
              std::string_view(m.part_of_speech), std::string_view(m.definition),
              std::string_view(m.example ? *m.example : std::string_view()),
              std::string_view(notations[0]), std::string_view(notations[1]),
              std::string_view(notations[2]), std::string_view(notations[3]),
              std::string_view(tags),
              std::string_view(card.source ? card.source->name : std::string_view()),
              std::string_view(card.source && card.source->license ? *card.source->license
                                                                   : std::string_view())}) {
            // An empty row means the first cell, because csv_cell returns at least two quote
            // characters.
            if (!row.empty()) row += ',';
            row += csv_cell(cell);
        }
        out += row;
        out += '\n';
    }
    return out;
}

std::string review_log_csv(std::span<const ReviewLogEntry> entries) {
    std::string out = "card_id,word,reviewed_at,rating,elapsed_days,scheduled_days\n";
    for (const auto& e : entries) {
        // A stored rating outside Again to Easy is written as "unknown", and the conversion to
        // Rating runs only after the range check.
        std::string_view rating = "unknown";
        if (e.rating >= Rating::Again && e.rating <= Rating::Easy)
            rating = Rating(static_cast<Rating::Value>(e.rating)).text();
        out += fmt::format("{},{},{},{},{},{}\n", e.card_id, csv_cell(e.word), e.reviewed_at,
                           rating, e.elapsed_days, e.scheduled_days);
    }
    return out;
}

// Unlike deck_v1_line, this does not refuse a blank word, and it writes "other_pronunciations"
// even when the list is empty, so the person editing sees the key.
std::string card_document(const ImportCard& card) {
    ordered_json j;
    j["word"] = card.word;
    j["language"] = card.language;
    j["meanings"] = meanings_array(card.meanings);
    auto pronunciations = deck_pronunciations(card.pronunciations);
    j["pronunciation"] = std::move(pronunciations.pronunciation);
    j["tags"] = card.tags;
    j["source"] = source_object(card.source);
    j["other_pronunciations"] = std::move(pronunciations.others);
    return dump(j, 2) + "\n";
}

// The steps must keep their order: write everything, sync, close, then rename. Until the rename
// succeeds the old file at the path is untouched, and each failure after the temporary file exists
// removes it again.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    // Takes the error number as an argument because the cleanup calls before it can overwrite
    // errno.
    const auto fail = [&](int err) {
        return std::unexpected(Error::io(fmt::format("{}: {}", path.string(), std::strerror(err))));
    };
    std::filesystem::path dir = path.parent_path();
    // A bare name such as "deck.csv" has an empty parent; with "." the template becomes
    // "./.deck.csv.XXXXXX".
    if (dir.empty()) dir = ".";
    // The temporary file sits in the target's own directory because rename cannot move a file
    // across file systems.
    std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X characters in place, so from here on tmp holds the real name that
    // unlink and rename need.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail(errno);
    // Readable as an ordinary new file would be, not just by its owner.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the data, so each round continues from the count already
        // written. Empty text skips the loop and yields an empty file.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps the new name from pointing at data that has not reached the
    // disk. Close runs even when the sync failed, so the descriptor is released either way, and
    // its error counts too because some file systems report write failures only then.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) {
        ::unlink(tmp.c_str());
        return fail(synced != 0 ? synced : closed);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(err);
    }
    return {};
}

}  // namespace kestrune
