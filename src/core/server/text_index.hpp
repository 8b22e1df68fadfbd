// The server's own index of what a search by a bare word reads: each card's
// word and the definitions of its meanings, ASCII lower-cased, with a table
// of the three-byte sequences in them. It lives in the server's memory only
// (the stored file is not changed) and answers exactly as the search in SQL
// does, or says that it cannot.
//
// Every write of the server goes through the one connection the index owns,
// and the cards a write touched are read again when it ends. That
// connection's `PRAGMA data_version` changes only when another connection
// commits (a command, an import, a sync), and then the index is read again
// from the database at the next search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "storage/storage.hpp"

namespace kestrune::server {

class TextIndex {
public:
    // `writer`: the connection every write of the server goes through.
    explicit TextIndex(std::unique_ptr<Storage> writer);
    ~TextIndex();
    TextIndex(const TextIndex&) = delete;
    TextIndex& operator=(const TextIndex&) = delete;

    // The writer connection and the index, held by one action at a time.
    class Lease {
    public:
        Lease(Lease&&) noexcept;
        ~Lease();
        Storage& storage();
        // The card with this id may have been written, added or deleted: it
        // is read again when the lease ends.
        void touched(std::int64_t id);
        // Something may have changed that touched() does not name: the
        // index is read again at the next search.
        void forget();
        // Ids, ascending, of the cards whose word or one of whose definitions
        // holds every one of `texts` (ASCII letters in either case). No value
        // when the index cannot answer exactly; the search in SQL does then.
        Result<std::optional<std::vector<std::int64_t>>> find(
            const std::vector<std::string>& texts);

    private:
        friend class TextIndex;
        explicit Lease(TextIndex& index);
        Lease(TextIndex& index, std::try_to_lock_t);
        TextIndex* index_;
        std::unique_lock<std::mutex> lock_;
        std::vector<std::int64_t> touched_;
    };
    Lease lease();
    // The same when no other action holds it now: a search then reads the
    // database as it would without the index, rather than wait for a write
    // that waits for another program.
    std::optional<Lease> try_lease();

    struct Stats {
        std::size_t cards = 0;   // cards held
        std::size_t bytes = 0;   // memory the index holds
        std::size_t builds = 0;  // times it was read from the database
        bool exact = false;      // whether it answers searches at all
    };
    Stats stats();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
};

}  // namespace kestrune::server
