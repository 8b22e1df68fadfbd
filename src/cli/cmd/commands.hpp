// The arguments of each command and its handler. The command table
// (command_table.cpp) names the options that fill these records and the
// handler that runs on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "review_step.hpp"
#include "util.hpp"

namespace kestrune::cli {

// Carries the parsed command line to the handlers as plain data, so a handler can run on a record
// without knowing how its options were spelled. A default member value is what the handler sees
// when the option was not given, and an optional marks an option whose absence has its own
// meaning. Ids are unsigned here, and the card handlers cast them to the signed ids of the
// storage. Handlers answer with an Outcome, and those with a json flag choose their output form by
// it.
struct DeckListArgs {
    bool json = false;
};
struct DeckCreateArgs {
    std::string name;
    std::optional<std::string> description;
    bool json = false;
};
struct DeckUseArgs {
    std::uint64_t deck = 0;
    bool json = false;
};
struct DeckDeleteArgs {
    std::uint64_t id = 0;
    bool json = false;
};
struct DeckRenameArgs {
    std::uint64_t id = 0;
    std::string new_name;
    bool json = false;
};
struct CardListArgs {
    std::uint64_t deck = 0;
    std::uint64_t page = 1;
    std::uint64_t page_size = 50;
    bool json = false;
};
// The handler trims the text fields and drops a blank example or pronunciation. With no deck
// given, it resolves one itself.
struct CardAddArgs {
    std::string word;
    std::string meaning;
    std::optional<std::string> pos;
    std::optional<std::string> example;
    std::optional<std::string> pronunciation;
    std::vector<std::string> tags;
    std::string language = "en";
    std::optional<std::uint64_t> deck;
    bool json = false;
};
struct CardShowArgs {
    std::uint64_t id = 0;
    bool json = false;
};
// An empty optional leaves that part of the card alone, while a given but blank example or
// pronunciation removes the stored one. A record with nothing but the id, with or without json,
// opens the editor.
struct CardEditArgs {
    std::uint64_t id = 0;
    std::optional<std::string> word;
    std::optional<std::string> meaning;
    std::optional<std::string> pos;
    std::optional<std::string> example;
    std::optional<std::string> pronunciation;
    std::optional<std::string> language;
    std::vector<std::string> tags;
    // Needed because an empty tags list already means "leave the tags alone", so clearing them
    // takes a flag of its own.
    bool no_tags = false;
    bool json = false;
};
struct CardDeleteArgs {
    std::uint64_t id = 0;
    bool json = false;
};
// Text and tag are each optional, but the handler fails when both are missing. No deck means the
// search is not limited to one.
struct CardFindArgs {
    std::optional<std::string> text;
    std::optional<std::string> tag;
    std::optional<std::uint64_t> deck;
    bool json = false;
};
// Shared by suspend, unsuspend, bury and unbury. Repeated ids are allowed, and one unknown id
// stops the whole command before it writes.
struct CardHoldArgs {
    std::vector<std::uint64_t> ids;
    bool json = false;
};
struct ConfigArgs {
    std::optional<std::string> name;
    std::optional<std::string> value;
    bool json = false;
};
struct ExportArgs {
    std::optional<std::uint64_t> deck;
    std::string format = "jsonl";
    std::optional<std::string> output;
    bool reviews = false;
};
struct BackupArgs {
    std::string path;
    // When false, an existing file at the path is refused and not replaced.
    bool force = false;
    bool json = false;
};
struct ServeArgs {
    // The loopback address, so by default only programs on the same machine can connect.
    std::string bind = "127.0.0.1";
    std::uint16_t port = 8765;
    std::optional<std::string> api_key;
    std::vector<std::string> allow_origins;
};

struct SyncArgs {
    std::optional<std::string> dir;
    bool json = false;
};
// The formats that share one record and one handler, cmd_import. cmd_import_anki has a record of
// its own, as it also takes field mappings, a template and a choice about history.
enum class ImportFormat { Qwerty, Csv, Jsonl, AnkiTsv };
struct ImportArgs {
    ImportFormat format = ImportFormat::Csv;
    std::string path;
    std::optional<std::uint64_t> deck;
    std::optional<std::string> name;
    // Kept as text, one of kDuplicateStrategies, and turned into its core type in the handler.
    std::string duplicates = "merge";
};
struct ImportAnkiArgs {
    std::string path;
    std::optional<std::uint64_t> deck;
    std::optional<std::string> name;
    std::vector<std::string> anki_decks;
    std::vector<std::string> fields;  // KEY=FIELD
    std::optional<std::string> template_name;
    std::optional<std::string> language;
    bool no_history = false;
    std::string duplicates = "merge";
    bool json = false;
};
struct CurrentArgs {
    bool json = false;
    std::optional<std::uint64_t> deck;
    std::string format = "plain";
};
struct StatusArgs {
    bool json = false;
    std::optional<std::uint64_t> deck;
    // The first entry of kStatusFormats. That table and kCardFormats differ in their last value,
    // statusline against status, so the two are not interchangeable.
    std::string format = "plain";
};
struct StatsArgs {
    bool json = false;
    std::optional<std::uint64_t> deck;
    // The only entry of kRanges; another range has to be added there too.
    std::string range = "7d";
};
struct RateArgs {
    // Still text here: the handler parses it into a Rating, so a wrong word is reported there.
    std::string rating;
    std::optional<std::uint64_t> deck;
    bool json = false;
    std::optional<std::uint64_t> card;
};
struct StudyArgs {
    std::optional<std::uint64_t> deck;
    std::optional<std::uint64_t> limit;
    bool all_decks = false;
    bool type = false;            // type the word from its meanings
    bool exact = false;           // with type: case and accents count
    bool ignore_accents = false;  // with type: é matches e
    bool speak = false;           // speak every front as it appears
    bool cram = false;            // every card, shuffled, nothing stored
    // Optional, so that 0 stays usable as a seed and differs from none given.
    std::optional<std::uint64_t> seed;
    std::vector<std::string> tags;  // only cards with any of them
};
struct UndoArgs {
    std::optional<std::uint64_t> deck;
    bool json = false;
};
// The settings arrive as text and each can be absent, which lets a given value be told from one
// not mentioned.
struct DeckConfigArgs {
    std::uint64_t id = 0;
    std::optional<std::string> retention;
    std::optional<std::string> new_per_day;
    std::optional<std::string> leech;
    bool json = false;
};
struct OptimizeArgs {
    std::optional<std::uint64_t> deck;
    bool apply = false;
    bool reset = false;
    bool json = false;
};
// Picks the view inside the one handler, cmd_graph, so the four views share a record and its
// options.
enum class GraphView { Calendar, Forecast, Retention, Memory };
struct GraphArgs {
    GraphView view = GraphView::Calendar;
    std::optional<std::uint64_t> deck;
    bool all_decks = false;
    std::optional<std::uint64_t> days;
    bool json = false;
    bool ascii = false;
};

// This handler and cmd_deck_current take no record, so they have no json flag to pass. In the
// handlers an empty Outcome means success, and a Failure carries its message up to the caller.
Outcome cmd_init();
Outcome cmd_deck_list(const DeckListArgs& args);
Outcome cmd_deck_create(const DeckCreateArgs& args);
Outcome cmd_deck_use(const DeckUseArgs& args);
Outcome cmd_deck_delete(const DeckDeleteArgs& args);
Outcome cmd_deck_rename(const DeckRenameArgs& args);
Outcome cmd_deck_current();
Outcome cmd_card_list(const CardListArgs& args);
Outcome cmd_card_add(const CardAddArgs& args);
Outcome cmd_card_show(const CardShowArgs& args);
Outcome cmd_card_edit(const CardEditArgs& args);
Outcome cmd_card_delete(const CardDeleteArgs& args);
Outcome cmd_card_find(const CardFindArgs& args);
Outcome cmd_card_suspend(const CardHoldArgs& args);
Outcome cmd_card_unsuspend(const CardHoldArgs& args);
Outcome cmd_card_bury(const CardHoldArgs& args);
Outcome cmd_card_unbury(const CardHoldArgs& args);
Outcome cmd_config(const ConfigArgs& args);
Outcome cmd_export(const ExportArgs& args);
Outcome cmd_backup(const BackupArgs& args);
Outcome cmd_serve(const ServeArgs& args);
Outcome cmd_import(const ImportArgs& args);
Outcome cmd_import_anki(const ImportAnkiArgs& args);
Outcome cmd_current(const CurrentArgs& args);
Outcome cmd_rate(const RateArgs& args);
Outcome cmd_status(const StatusArgs& args);
Outcome cmd_stats(const StatsArgs& args);
Outcome cmd_undo(const UndoArgs& args);
Outcome cmd_sync(const SyncArgs& args);
Outcome cmd_study(const StudyArgs& args);
Outcome cmd_deck_config(const DeckConfigArgs& args);
Outcome cmd_optimize(const OptimizeArgs& args);
Outcome cmd_graph(const GraphArgs& args);

// Runs $VISUAL, else $EDITOR, else vi on the card as a card document; the
// content read back, or nothing when the file was saved unchanged.
Checked<std::optional<ImportCard>> edit_in_editor(const Card& card);

// The rating step with the context sentence of the stage it failed in.
Checked<RateStep> rate_step(Storage& storage, std::int64_t deck_id, Rating rating,
                            std::optional<std::int64_t> expected_card, bool with_progress,
                            Instant now);

}  // namespace kestrune::cli
