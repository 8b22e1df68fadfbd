// Strategy. The search in SQL keeps a card when its word, or the definition of
// one of its meanings, holds the text with ASCII letters compared in either
// case (LIKE '%text%'). Here each card is one entry: its fields lower-cased
// in ASCII and each ended by a NUL, in one buffer. A text of three bytes or
// more is looked up in a table from each three-byte sequence to the entries
// holding it (a field's own sequences only: none spans a NUL), and the
// entries of the shortest list are then checked with memmem; a shorter text
// is looked for in the whole buffer. The table covers the entries as they
// were when it was made; entries added since sit after them in the buffer and
// are searched directly, and a replaced or deleted one is marked dead. When
// either grows too large, the table is made again from the live entries.
//
// The field values are read by SQL expressions of the same form as the
// search's, so a definition that is a number or a list reads as it does
// there. Where LIKE and a search of bytes could differ (text that is not
// UTF-8, a NUL inside a value, a meaning list whose JSON escapes characters
// the search's first look at the raw list would not see), the index declares
// itself inexact and the SQL search answers instead.
#include "server/text_index.hpp"

#include <algorithm>
#include <cstring>

#include "importer/importer.hpp"
#include "storage/sqlite.hpp"

namespace kestrune::server {

namespace {

// The fields of each card, a row for each of its meanings (one row with no
// definition when it has none). The last column is set when the stored list
// holds a JSON escape that could hide text from the raw list.
constexpr const char* kRows =
    "SELECT c.id, CAST(c.word AS TEXT), CAST(json_extract(m.value, '$.definition') AS TEXT), "
    "instr(c.meanings, '\\u') > 0 OR instr(c.meanings, '\\/') > 0 "
    "FROM cards c LEFT JOIN json_each(c.meanings) m";
constexpr const char* kAllRows = " ORDER BY c.id";
constexpr const char* kOneRow = " WHERE c.id = ?1";

// Longer texts go to SQL, which refuses a LIKE pattern past its own limit.
constexpr std::size_t kTextMaxBytes = 1000;

void lower_ascii_into(std::string& out, std::string_view text) {
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::uint32_t gram_at(const char* p) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8) |
           static_cast<unsigned char>(p[2]);
}

}  // namespace

struct TextIndex::Impl {
    struct Entry {
        std::int64_t id;
        std::uint32_t offset;  // into text
        std::uint32_t length;  // its fields, each with its NUL
    };

    std::unique_ptr<Storage> writer;
    bool built = false;
    bool exact = false;
    std::int64_t seen_version = 0;
    std::size_t builds = 0;

    std::string text;
    std::vector<Entry> entries;  // [0, indexed): ascending ids, in the table
    std::vector<std::uint8_t> dead;
    std::size_t indexed = 0;
    std::size_t dead_count = 0;
    std::vector<std::uint32_t> keys;    // the sequences, ascending
    std::vector<std::uint32_t> starts;  // keys.size() + 1 bounds into postings
    std::vector<std::uint32_t> postings;

    explicit Impl(std::unique_ptr<Storage> w) : writer(std::move(w)) {}

    void clear() {
        text.clear();
        entries.clear();
        dead.clear();
        indexed = 0;
        dead_count = 0;
        keys.clear();
        starts.clear();
        postings.clear();
    }

    Result<std::int64_t> data_version() {
        KESTRUNE_ASSIGN(auto stmt, writer->connection().prepare("PRAGMA data_version"));
        KESTRUNE_TRY(stmt.step());
        return stmt.integer(0);
    }

    // Appends the entries of the rows of `stmt`; false when a value reads
    // differently through LIKE than through bytes.
    Result<bool> append_rows(sql::Statement& stmt) {
        bool fine = true;
        std::int64_t current = 0;
        bool open = false;
        auto field = [&](std::string_view value) {
            if (!valid_utf8(value) || std::memchr(value.data(), '\0', value.size())) fine = false;
            lower_ascii_into(text, value);
            text += '\0';
        };
        for (;;) {
            KESTRUNE_ASSIGN(bool row, stmt.step());
            if (!row) break;
            KESTRUNE_ASSIGN(auto id, stmt.integer(0));
            if (!open || id != current) {
                if (open)
                    entries.back().length =
                        static_cast<std::uint32_t>(text.size() - entries.back().offset);
                entries.push_back(Entry{id, static_cast<std::uint32_t>(text.size()), 0});
                dead.push_back(0);
                KESTRUNE_ASSIGN(auto word, stmt.text_view(1));
                field(word);
                current = id;
                open = true;
            }
            if (!stmt.is_null(2)) {
                KESTRUNE_ASSIGN(auto definition, stmt.text_view(2));
                field(definition);
            }
            KESTRUNE_ASSIGN(auto odd, stmt.integer(3));
            if (odd) fine = false;
        }
        if (open)
            entries.back().length = static_cast<std::uint32_t>(text.size() - entries.back().offset);
        if (text.size() > UINT32_MAX / 2) fine = false;
        return fine;
    }

    // The table over every entry; the dead ones are dropped first.
    void make_table() {
        if (dead_count) {
            std::vector<std::size_t> order;
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (!dead[i]) order.push_back(i);
            std::sort(order.begin(), order.end(),
                      [&](std::size_t a, std::size_t b) { return entries[a].id < entries[b].id; });
            std::string t;
            std::vector<Entry> e;
            t.reserve(text.size());
            e.reserve(order.size());
            for (auto i : order) {
                e.push_back(
                    Entry{entries[i].id, static_cast<std::uint32_t>(t.size()), entries[i].length});
                t.append(text, entries[i].offset, entries[i].length);
            }
            text = std::move(t);
            entries = std::move(e);
        } else if (!std::is_sorted(entries.begin(), entries.end(),
                                   [](const Entry& a, const Entry& b) { return a.id < b.id; })) {
            dead_count = 1;  // an unsorted tail: the copy above sorts it
            dead.assign(entries.size(), 0);
            make_table();
            return;
        }
        dead.assign(entries.size(), 0);
        dead_count = 0;
        std::vector<std::uint64_t> pairs;
        pairs.reserve(text.size());
        std::vector<std::uint32_t> mine;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const char* p = text.data() + entries[i].offset;
            const char* end = p + entries[i].length;
            mine.clear();
            while (p < end) {
                const char* stop = static_cast<const char*>(std::memchr(p, '\0', end - p));
                for (; p + 3 <= stop; ++p) mine.push_back(gram_at(p));
                p = stop + 1;
            }
            std::sort(mine.begin(), mine.end());
            mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
            for (auto g : mine) pairs.push_back((static_cast<std::uint64_t>(g) << 32) | i);
        }
        std::sort(pairs.begin(), pairs.end());
        keys.clear();
        starts.clear();
        postings.clear();
        postings.reserve(pairs.size());
        for (auto pair : pairs) {
            auto g = static_cast<std::uint32_t>(pair >> 32);
            if (keys.empty() || keys.back() != g) {
                keys.push_back(g);
                starts.push_back(static_cast<std::uint32_t>(postings.size()));
            }
            postings.push_back(static_cast<std::uint32_t>(pair));
        }
        starts.push_back(static_cast<std::uint32_t>(postings.size()));
        keys.shrink_to_fit();
        starts.shrink_to_fit();
        text.shrink_to_fit();
        indexed = entries.size();
    }

    Result<void> build() {
        clear();
        built = false;
        KESTRUNE_ASSIGN(seen_version, data_version());
        ++builds;
        KESTRUNE_ASSIGN(auto stmt, writer->connection().prepare(std::string(kRows) + kAllRows));
        // A database the rows cannot be read from (a meaning list that is not
        // JSON) is left to the search in SQL until it changes.
        auto fine = append_rows(stmt);
        built = true;
        exact = fine && *fine;
        if (!exact) {
            clear();
            return {};
        }
        make_table();
        return {};
    }

    Result<void> fresh() {
        if (built) {
            KESTRUNE_ASSIGN(auto version, data_version());
            if (version == seen_version) return {};
        }
        return build();
    }

    // The entry holding `id`, or entries.size().
    std::size_t find_entry(std::int64_t id) const {
        auto main_end = entries.begin() + static_cast<std::ptrdiff_t>(indexed);
        auto it = std::lower_bound(entries.begin(), main_end, id,
                                   [](const Entry& e, std::int64_t v) { return e.id < v; });
        if (it != main_end && it->id == id && !dead[it - entries.begin()])
            return static_cast<std::size_t>(it - entries.begin());
        for (std::size_t i = indexed; i < entries.size(); ++i)
            if (entries[i].id == id && !dead[i]) return i;
        return entries.size();
    }

    // Reads the cards `ids` again; on a failure the index is read whole at
    // the next search.
    void refresh(const std::vector<std::int64_t>& ids) {
        if (!built || !exact || ids.empty()) return;
        auto done = [&]() -> Result<bool> {
            KESTRUNE_ASSIGN(auto stmt, writer->connection().prepare(std::string(kRows) + kOneRow));
            bool fine = true;
            for (auto id : ids) {
                auto at = find_entry(id);
                if (at < entries.size()) {
                    dead[at] = 1;
                    ++dead_count;
                }
                stmt.reset();
                KESTRUNE_TRY(stmt.bind(1, id));
                KESTRUNE_ASSIGN(bool one, append_rows(stmt));
                fine = fine && one;
            }
            return fine;
        }();
        if (!done || !*done) {
            built = false;
            clear();
            return;
        }
        const std::size_t live = entries.size() - dead_count;
        const std::size_t tail = entries.size() - indexed;
        if (tail > std::max<std::size_t>(1024, indexed / 8) ||
            dead_count > std::max<std::size_t>(1024, live / 4))
            make_table();
    }

    // Appends the live entries of [first, last) that hold `needle`.
    void scan(std::size_t first, std::size_t last, std::string_view needle,
              std::vector<std::uint32_t>& out) const {
        if (first >= last) return;
        if (needle.empty()) {
            for (std::size_t i = first; i < last; ++i)
                if (!dead[i]) out.push_back(static_cast<std::uint32_t>(i));
            return;
        }
        std::size_t pos = entries[first].offset;
        const std::size_t end = entries[last - 1].offset + entries[last - 1].length;
        while (pos < end) {
            auto* hit = static_cast<const char*>(
                memmem(text.data() + pos, end - pos, needle.data(), needle.size()));
            if (!hit) break;
            auto at = static_cast<std::uint32_t>(hit - text.data());
            auto it =
                std::upper_bound(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                 entries.begin() + static_cast<std::ptrdiff_t>(last), at,
                                 [](std::uint32_t v, const Entry& e) { return v < e.offset; });
            const auto i = static_cast<std::size_t>(it - entries.begin()) - 1;
            if (!dead[i]) out.push_back(static_cast<std::uint32_t>(i));
            pos = entries[i].offset + entries[i].length;
        }
    }

    bool holds(std::size_t i, std::string_view needle) const {
        return memmem(text.data() + entries[i].offset, entries[i].length, needle.data(),
                      needle.size()) != nullptr;
    }

    // The live entries that hold `needle`.
    std::vector<std::uint32_t> match(std::string_view needle) const {
        std::vector<std::uint32_t> out;
        if (needle.size() < 3) {
            scan(0, indexed, needle, out);
        } else {
            // The posting lists of the needle's sequences, shortest first.
            std::vector<std::pair<std::uint32_t, std::uint32_t>> lists;
            bool absent = false;
            for (std::size_t i = 0; i + 3 <= needle.size() && !absent; ++i) {
                auto k = std::lower_bound(keys.begin(), keys.end(), gram_at(needle.data() + i));
                if (k == keys.end() || *k != gram_at(needle.data() + i)) {
                    absent = true;
                    break;
                }
                auto n = static_cast<std::size_t>(k - keys.begin());
                lists.emplace_back(starts[n], starts[n + 1]);
            }
            if (!absent && !lists.empty()) {
                std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) {
                    return a.second - a.first < b.second - b.first;
                });
                lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
                const std::size_t also = std::min<std::size_t>(lists.size(), 4);
                for (auto p = lists[0].first; p < lists[0].second; ++p) {
                    const std::uint32_t e = postings[p];
                    bool in_all = true;
                    for (std::size_t l = 1; l < also && in_all; ++l)
                        in_all = std::binary_search(postings.begin() + lists[l].first,
                                                    postings.begin() + lists[l].second, e);
                    if (in_all && !dead[e] && holds(e, needle)) out.push_back(e);
                }
            }
        }
        scan(indexed, entries.size(), needle, out);
        return out;
    }

    std::size_t bytes() const {
        return text.capacity() + entries.capacity() * sizeof(Entry) + dead.capacity() +
               (keys.capacity() + starts.capacity() + postings.capacity()) * sizeof(std::uint32_t);
    }
};

TextIndex::TextIndex(std::unique_ptr<Storage> writer)
    : impl_(std::make_unique<Impl>(std::move(writer))) {}

TextIndex::~TextIndex() = default;

TextIndex::Lease TextIndex::lease() {
    return Lease(*this);
}

std::optional<TextIndex::Lease> TextIndex::try_lease() {
    Lease lease(*this, std::try_to_lock);
    if (!lease.lock_.owns_lock()) return std::nullopt;
    return lease;
}

TextIndex::Stats TextIndex::stats() {
    std::lock_guard lock(mutex_);
    return Stats{impl_->entries.size() - impl_->dead_count, impl_->bytes(), impl_->builds,
                 impl_->built && impl_->exact};
}

TextIndex::Lease::Lease(TextIndex& index) : index_(&index), lock_(index.mutex_) {}

TextIndex::Lease::Lease(TextIndex& index, std::try_to_lock_t)
    : index_(&index), lock_(index.mutex_, std::try_to_lock) {
    if (!lock_.owns_lock()) index_ = nullptr;
}

TextIndex::Lease::Lease(Lease&& other) noexcept
    : index_(std::exchange(other.index_, nullptr)),
      lock_(std::move(other.lock_)),
      touched_(std::move(other.touched_)) {}

TextIndex::Lease::~Lease() {
    if (index_) index_->impl_->refresh(touched_);
}

Storage& TextIndex::Lease::storage() {
    return *index_->impl_->writer;
}

void TextIndex::Lease::touched(std::int64_t id) {
    touched_.push_back(id);
}

void TextIndex::Lease::forget() {
    index_->impl_->built = false;
    index_->impl_->clear();
}

Result<std::optional<std::vector<std::int64_t>>> TextIndex::Lease::find(
    const std::vector<std::string>& texts) {
    auto& impl = *index_->impl_;
    // What the server wrote under this lease is in the index before it looks.
    impl.refresh(touched_);
    touched_.clear();
    if (texts.empty()) return std::optional<std::vector<std::int64_t>>();
    for (const auto& t : texts)
        if (t.size() > kTextMaxBytes || t.find('\0') != std::string::npos)
            return std::optional<std::vector<std::int64_t>>();
    KESTRUNE_TRY(impl.fresh());
    if (!impl.exact) return std::optional<std::vector<std::int64_t>>();
    // The longest text is looked up; the others are checked in what it found.
    std::vector<std::string> needles;
    for (const auto& t : texts) {
        needles.emplace_back();
        lower_ascii_into(needles.back(), t);
    }
    std::sort(needles.begin(), needles.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::vector<std::int64_t> ids;
    for (auto e : impl.match(needles.front())) {
        bool all = true;
        for (std::size_t n = 1; n < needles.size() && all; ++n) all = impl.holds(e, needles[n]);
        if (all) ids.push_back(impl.entries[e].id);
    }
    std::sort(ids.begin(), ids.end());
    std::optional<std::vector<std::int64_t>> found(std::move(ids));
    return found;
}

}  // namespace kestrune::server
