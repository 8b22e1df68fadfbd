// Every command and option of the program, in the order help lists them. A
// row names the record field an option fills (`field<&CardAddArgs::word>`);
// how a field of each type is declared to CLI11 is written once, below.
#include "command_table.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "argument_values.hpp"
#include "cmd/commands.hpp"
#include "cmd/completions.hpp"
#include "study_keys.hpp"

namespace kestrune::cli {

namespace {

// CLI11 would wrap "-1" into a huge unsigned value; ids and page numbers must be
// plain digits.
const CLI::Validator kUnsigned(
    [](std::string& value) -> std::string {
        // The parsed number is thrown away; parsing serves to detect overflow.
        // "18446744073709551615" passes, while one more, "18446744073709551616", sets ec to
        // result_out_of_range and is refused although it is all digits.
        std::uint64_t parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The digit search is what refuses "-1", "+5", " 7" and "1e3". The empty text needs its
        // own test because a search through it finds no wrong character.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            ec != std::errc() || end != value.data() + value.size())
            return "Value " + value + " is not a non-negative integer below 2^64";
        // CLI11 reads an empty string as success. The text itself is left as given, for CLI11 to
        // convert afterwards.
        return {};
    },
    "", "UNSIGNED");

// A count that must be at least one, checked after kUnsigned.
CLI::Validator positive() {
    // Like the other validator factories here, this is a plain function without parameters,
    // because OptionRow::check holds a function pointer and a constexpr row cannot hold a
    // CLI::Validator object.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // Works on the text: "0", "000" and "" contain nothing but zeros and are refused, "10"
            // passes. "-5" or "abc" would pass too, so this relies on the kUnsigned check that
            // declare_field attaches to 64-bit fields.
            if (value.find_first_not_of('0') == std::string::npos)
                return "Value " + value + " is not a positive integer";
            return {};
        },
        "", "POSITIVE");
}

// A tag given on the command line: never empty.
CLI::Validator non_empty_tag() {
    // A separate validator is needed because an empty argument, as in `--tag ""`, still counts as
    // a value given and would otherwise be stored in the field like any other tag.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // Both branches become a std::string: the first is the error message, the empty one
            // means the value is accepted.
            return value.empty() ? "a tag must not be empty" : "";
        },
        "", "TAG");
}

// A value of a table that no core type parses, checked while parsing
// against the same table the completions offer.
template <const auto& Values>
CLI::Validator one_of() {
    // The table is a template parameter rather than an argument, so each instantiation is a
    // function of the shape OptionRow::check expects. The values are copied into strings for
    // CLI11, which compares them exactly, case included.
    return CLI::IsMember(std::vector<std::string>(Values.begin(), Values.end()));
}

// ---- How an option fills a field of each type.

// A record type's name, to compare while compiling (addresses of functions
// and inline variables are not constants under every build).
template <class T>
constexpr std::string_view record_name() {
    // The text contains the name of T, so it differs from one record type to the next. Its exact
    // form depends on the compiler: use it for equality only and do not print or store it.
    return __PRETTY_FUNCTION__;
}

// Left undefined on purpose: a template argument that is not a pointer to a data member fails to
// compile instead of picking some default.
template <class M>
struct MemberOf;
// Splits a member pointer into its class and its field type, so a row needs to name only
// `&CardAddArgs::word` and both the record and the way to declare the option follow from it.
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};

// std::string has no implicit conversion from std::string_view, and CLI11 takes names and help as
// strings.
std::string text(std::string_view s) {
    return std::string(s);
}

// Each member pointer gets its own instantiation, yet all share one signature, which lets
// Field::declare hold any of them. The field type picks the CLI11 call while compiling. Only names
// and help are read from the row here; flags, default_text, check, excludes and needs are left to
// the caller.
template <auto Member>
CLI::Option* declare_field(CLI::App& app, const OptionRow& row, void* record) {
    using M = MemberOf<decltype(Member)>;
    using T = typename M::Type;
    // The cast is unchecked: `record` must point to an object of exactly this member's class.
    // well_formed secures that for the table by comparing record names. CLI11 keeps a reference to
    // the field, so the record must also outlive parsing.
    auto& value = static_cast<typename M::Record*>(record)->*Member;
    const std::string names = text(row.names), help = text(row.help);
    CLI::Option* opt = nullptr;
    if constexpr (std::is_same_v<T, bool>) {
        opt = app.add_flag(names, value, help);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        // The callback runs only when the option was given, so an absent option leaves the
        // optional empty and the handler can tell "not given" from an empty text. The capture
        // refers to the field inside the record, not to this function's local name for it, so it
        // stays valid after the return.
        opt = app.add_option_function<std::string>(
            names, [&value](const std::string& v) { value = v; }, help);
    } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
        // Same scheme for an optional number. CLI11 runs the check on the raw text before
        // converting it, so "-1" is refused before it can wrap.
        opt = app.add_option_function<std::uint64_t>(
                     names, [&value](const std::uint64_t& v) { value = v; }, help)
                  ->check(kUnsigned);
    } else if constexpr (std::is_same_v<T, std::uint64_t> ||
                         std::is_same_v<T, std::vector<std::uint64_t>>) {
        // For a list CLI11 applies the check to each value, so one bad id among several fails the
        // whole parse.
        opt = app.add_option(names, value, help)->check(kUnsigned);
    } else {
        // Other types, plain std::string among them, use CLI11's own conversion. The digit check
        // is tied to std::uint64_t, so a field of another integer type lands here without it.
        opt = app.add_option(names, value, help);
    }
    // Returned so that the caller can go on to configure the option from the rest of its row.
    return opt;
}

// Primary template: false for whatever type the specialization below does not match.
template <class T>
inline constexpr bool kIsVector = false;
// Matches a vector of any element type, so ids and tags are both recognised as lists.
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

// Derives the kind from the same field type that declare_field branches on, so the description of
// an option follows its declaration. An optional counts as Value: whether it may be left out does
// not show here.
template <auto Member>
constexpr FieldKind kind_of() {
    using T = typename MemberOf<decltype(Member)>::Type;
    // Only bool is a flag. An optional<bool> would come out as Value, and declare_field would
    // likewise not declare it with add_flag.
    if constexpr (std::is_same_v<T, bool>) return FieldKind::Flag;
    if constexpr (kIsVector<T>) return FieldKind::Values;
    return FieldKind::Value;
}

// The field an option fills.
template <auto Member>
inline constexpr Field field{&declare_field<Member>,
                             record_name<typename MemberOf<decltype(Member)>::Record>(),
                             kind_of<Member>()};

// An option that fills nothing (the words after `help`, read before parsing).
constexpr Field kUnbound{nullptr, {}, FieldKind::Values};

// Undefined for other signatures, so a handler that takes its record by value or by mutable
// reference does not compile as an action.
template <class F>
struct HandlerOf;
// Recovers the record type from the handler's parameter, which spares the rows from naming it a
// second time.
template <class A>
struct HandlerOf<Outcome (*)(const A&)> {
    using Record = A;
};

// The record of handler `H`, with `Preset` set to `Value` first (the format
// of `import csv`, the view of `graph forecast`).
template <auto H, auto Preset = nullptr, auto Value = nullptr>
constexpr Action action() {
    // H, Preset and Value are template arguments, so the lambdas returned below capture nothing
    // and convert to the plain function pointer in Action::make. That is what keeps the rows
    // constexpr.
    if constexpr (std::is_same_v<decltype(H), Outcome (*)()>) {
        // A handler without parameters has a null record and an empty record name. If such a
        // command were given an option bound to a field, well_formed would refuse it, because the
        // two names differ.
        return {[] { return std::pair<std::shared_ptr<void>, Handler>{nullptr, H}; }, {}};
    } else {
        using Record = typename HandlerOf<decltype(H)>::Record;
        // Runs at each call of make, not when the table is built, so two calls do not share parsed
        // values.
        return {[] {
                    // The fields start from the record's own initial values, and those are what
                    // the handler sees for options that were not given, unless the parser sets
                    // something else.
                    auto record = std::make_shared<Record>();
                    // nullptr as Preset means there is nothing to set. Otherwise the field is
                    // written before parsing: `import csv` starts with format already at
                    // ImportFormat::Csv and needs no option for it.
                    if constexpr (!std::is_same_v<decltype(Preset), std::nullptr_t>)
                        (*record).*Preset = Value;
                    // The pointer returned and the one captured share one object. Options write
                    // through the first, the handler reads through the second when it is finally
                    // called, and the capture keeps the record alive even if the caller drops its
                    // own pointer.
                    return std::pair<std::shared_ptr<void>, Handler>{
                        record, [record] { return H(*record); }};
                },
                record_name<Record>()};
    }
}

// ---- Rows that recur.

constexpr std::string_view kJsonHelp = "Emit stable JSON protocol output";
constexpr std::string_view kDeckIdHelp = "Deck id (numeric, from `deck list`)";
constexpr std::string_view kScopeHelp =
    "Deck id used as this command's learning scope (optional, defaults to active deck)";
// Used by both import option lists next to kDuplicateStrategies. The names are spelled out here
// separately, so a change to that table needs a change to this text.
constexpr std::string_view kDuplicatesHelp = "Duplicate strategy: merge, skip, overwrite, keep";

// A template because each command has its own record type: the text is shared, but the field must
// belong to the record of the command that lists the row.
template <auto Member>
constexpr OptionRow json_flag{"--json", kJsonHelp, "", field<Member>};

// Not marked kRequired. Commands that insist on a deck write their own --deck row, as `card list`
// does.
template <auto Member>
constexpr OptionRow scope_option{"--deck", kScopeHelp, "<DECK>", field<Member>};

// No leading dashes in the name, so this is a positional argument, and kRequired makes the command
// fail without it.
template <auto Member>
constexpr OptionRow deck_id{"ID", "Deck id", "<ID>", field<Member>, kRequired};

// ---- deck

constexpr OptionRow kDeckList[] = {json_flag<&DeckListArgs::json>};
constexpr OptionRow kDeckCreate[] = {
    {"NAME", "Deck name (e.g. cet4)", "<NAME>", field<&DeckCreateArgs::name>, kRequired},
    {"--description", "Human-readable description", "<DESCRIPTION>",
     field<&DeckCreateArgs::description>},
    json_flag<&DeckCreateArgs::json>,
};
constexpr OptionRow kDeckUse[] = {
    {"DECK", kDeckIdHelp, "<DECK>", field<&DeckUseArgs::deck>, kRequired},
    json_flag<&DeckUseArgs::json>,
};
constexpr OptionRow kDeckDelete[] = {deck_id<&DeckDeleteArgs::id>,
                                     json_flag<&DeckDeleteArgs::json>};
constexpr OptionRow kDeckRename[] = {
    deck_id<&DeckRenameArgs::id>,
    {"NEW_NAME", "New name", "<NEW_NAME>", field<&DeckRenameArgs::new_name>, kRequired},
    json_flag<&DeckRenameArgs::json>,
};
// Only the id is required, so `deck config 3` parses and leaves the settings untouched in the
// record. Limits and defaults appear in the help text alone, with no default_text or check on the
// rows, so keep the wording in step when a limit changes.
constexpr OptionRow kDeckConfig[] = {
    deck_id<&DeckConfigArgs::id>,
    {"--retention", "Desired retention, from 0.70 to 0.97 (default 0.9)", "<R>",
     field<&DeckConfigArgs::retention>},
    {"--new-per-day", "New cards introduced per day, from 0 to 9999 (default 20)", "<N>",
     field<&DeckConfigArgs::new_per_day>},
    {"--leech",
     "What happens to a card at 8 lapses and every 4 after: tag (default) or suspend (tag it and "
     "suspend it)",
     "<tag|suspend>", field<&DeckConfigArgs::leech>},
    json_flag<&DeckConfigArgs::json>,
};
// Rows hold spans of the option arrays, not copies, so those arrays must live as long as the
// table; being constants at namespace scope, they do. `current` has no options and leaves its span
// empty.
constexpr CommandRow kDeck[] = {
    {"list", "List all decks", action<cmd_deck_list>(), kDeckList},
    {"create", "Create a new deck", action<cmd_deck_create>(), kDeckCreate},
    {"use", "Set the active deck by id", action<cmd_deck_use>(), kDeckUse},
    {"delete", "Delete a deck and all its cards", action<cmd_deck_delete>(), kDeckDelete},
    {"rename", "Rename a deck", action<cmd_deck_rename>(), kDeckRename},
    {"current", "Show the active deck", action<cmd_deck_current>()},
    {"config", "Show or set a deck's desired retention and new cards per day",
     action<cmd_deck_config>(), kDeckConfig},
};

// ---- card

constexpr OptionRow kCardList[] = {
    {"--deck", kDeckIdHelp, "<DECK>", field<&CardListArgs::deck>, kRequired},
    {"--page", "Page number, starting from 1", "<PAGE>", field<&CardListArgs::page>, 0, "1"},
    {"--page-size", "Number of cards per page", "<PAGE_SIZE>", field<&CardListArgs::page_size>, 0,
     "50"},
    json_flag<&CardListArgs::json>,
};
// kOneEach matters because the word is positional: in `card add --tag noun apple` the tag takes
// "noun" alone and "apple" remains for WORD. A CLI11 list option would otherwise go on taking
// values. The "en" of --language is display text and must agree with the record's initial value.
constexpr OptionRow kCardAdd[] = {
    {"WORD", "The word or term", "<WORD>", field<&CardAddArgs::word>, kRequired},
    {"--meaning", "Definition of the word", "<TEXT>", field<&CardAddArgs::meaning>, kRequired},
    {"--pos", "Part of speech (e.g. n., verb)", "<POS>", field<&CardAddArgs::pos>},
    {"--example", "An example sentence", "<TEXT>", field<&CardAddArgs::example>},
    {"--pronunciation", "Pronunciation as written (e.g. \"US ˈæpəl\")", "<TEXT>",
     field<&CardAddArgs::pronunciation>},
    {"--tag", "A tag (repeatable)", "<TAG>", field<&CardAddArgs::tags>, kOneEach},
    {"--language", "Language of the word", "<LANG>", field<&CardAddArgs::language>, 0, "en"},
    scope_option<&CardAddArgs::deck>,
    json_flag<&CardAddArgs::json>,
};
constexpr OptionRow kCardShow[] = {
    {"ID", "Card id (from `card list` or `card find`)", "<ID>", field<&CardShowArgs::id>,
     kRequired},
    json_flag<&CardShowArgs::json>,
};
// Only the id is required; leaving out every change option is a valid call that leads to the
// editor. --no-tags excludes --tag since the one empties the list the other replaces. It uses
// named fields to reach `excludes` without filling those between.
constexpr OptionRow kCardEdit[] = {
    {"ID", "Card id", "<ID>", field<&CardEditArgs::id>, kRequired},
    {"--word", "New word", "<W>", field<&CardEditArgs::word>},
    {"--meaning", "New definition of the first meaning (a card without one gets one)", "<TEXT>",
     field<&CardEditArgs::meaning>},
    {"--pos", "New part of speech of the first meaning", "<POS>", field<&CardEditArgs::pos>},
    {"--example", "New example of the first meaning (empty removes it)", "<TEXT>",
     field<&CardEditArgs::example>},
    {"--pronunciation", "Replaces the first pronunciation (empty removes it)", "<TEXT>",
     field<&CardEditArgs::pronunciation>},
    {"--language", "New language of the word", "<LANG>", field<&CardEditArgs::language>},
    {"--tag", "Replaces the tags (repeatable)", "<TAG>", field<&CardEditArgs::tags>, kOneEach},
    {.names = "--no-tags",
     .help = "Removes every tag",
     .field = field<&CardEditArgs::no_tags>,
     .excludes = "--tag"},
    json_flag<&CardEditArgs::json>,
};
constexpr OptionRow kCardDelete[] = {
    {"ID", "Card id", "<ID>", field<&CardDeleteArgs::id>, kRequired},
    json_flag<&CardDeleteArgs::json>,
};
// Neither TEXT nor --tag is marked required, because either one will do. The rule sits in
// needs_one_of on the `find` row: `card find --tag leech` is complete, `card find --deck 3` is
// not.
constexpr OptionRow kCardFind[] = {
    {"TEXT", "Text to look for (optional with --tag)", "<TEXT>", field<&CardFindArgs::text>},
    {"--tag", "Only cards with this tag (e.g. leech)", "<TAG>", field<&CardFindArgs::tag>},
    {"--deck", "Deck id to search (default: every deck)", "<DECK>", field<&CardFindArgs::deck>},
    json_flag<&CardFindArgs::json>,
};
// Shared by suspend, unsuspend, bury and unbury. Their handlers must therefore all take
// CardHoldArgs, or the static_assert at the end of the table fails.
constexpr OptionRow kCardHold[] = {
    {"ID", "Card ids", "<ID>...", field<&CardHoldArgs::ids>, kRequired},
    json_flag<&CardHoldArgs::json>,
};
// The `find` row writes out its empty middle fields because it is initialised by position and
// needs_one_of comes last. A field inserted into CommandRow before that one would shift these
// values.
constexpr CommandRow kCard[] = {
    {"list", "List cards in a deck", action<cmd_card_list>(), kCardList},
    {"add", "Add one new card to a deck", action<cmd_card_add>(), kCardAdd},
    {"show", "Show a card with its scheduling state and review history", action<cmd_card_show>(),
     kCardShow},
    {"edit",
     "Change a card's content (id, state and history stay). Without change options, opens "
     "$VISUAL, else $EDITOR, else vi on the card",
     action<cmd_card_edit>(), kCardEdit},
    {"delete", "Delete a card with its scheduling state and review history",
     action<cmd_card_delete>(), kCardDelete},
    {"find",
     "Find cards whose word or any definition contains TEXT. Letters A-Z match regardless of "
     "case; other characters (accented, Cyrillic, ...) match exactly",
     action<cmd_card_find>(),
     kCardFind,
     {},
     nullptr,
     nullptr,
     false,
     "TEXT,--tag"},
    {"suspend", "Keep cards out of study until unsuspended", action<cmd_card_suspend>(), kCardHold},
    {"unsuspend", "Return suspended cards to study", action<cmd_card_unsuspend>(), kCardHold},
    {"bury", "Hide cards until the learner's next day", action<cmd_card_bury>(), kCardHold},
    {"unbury", "Return buried cards to study today", action<cmd_card_unbury>(), kCardHold},
};

// ---- export, sync, backup, serve

constexpr OptionRow kExport[] = {
    {"--deck", "Deck id to export (optional, defaults to active deck)", "<DECK>",
     field<&ExportArgs::deck>},
    {.names = "--format",
     .help = "Card format: jsonl, csv",
     .value_name = "<FORMAT>",
     .field = field<&ExportArgs::format>,
     .default_text = "jsonl",
     .check = one_of<kExportFormats>},
    {"--output", "Write to this file (replaced only when complete) instead of standard output",
     "<PATH>", field<&ExportArgs::output>},
    {.names = "--reviews",
     .help = "Export the deck's review log as CSV (card_id, word, reviewed_at, rating, "
             "elapsed_days, scheduled_days) instead of its cards",
     .field = field<&ExportArgs::reviews>,
     .excludes = "--format"},
};
// DIR is optional, so the handler has to cope with a record in which it was not filled.
constexpr OptionRow kSync[] = {
    {"DIR", "The shared folder (default: `config sync-dir`)", "<DIR>", field<&SyncArgs::dir>},
    json_flag<&SyncArgs::json>,
};
// --force takes no value; its empty value name is there only so that the field lands in the right
// position.
constexpr OptionRow kBackup[] = {
    {"PATH", "Where to write the copy", "<PATH>", field<&BackupArgs::path>, kRequired},
    {"--force", "Replace PATH if it exists", "", field<&BackupArgs::force>},
    json_flag<&BackupArgs::json>,
};
// Only --port has a default_text. The defaults of --bind and --allow-origin are part of their help
// sentences, so code that reads default_text does not see them.
constexpr OptionRow kServe[] = {
    {"--bind",
     "Listen on this address (default 127.0.0.1; any other than loopback is reachable from other "
     "machines)",
     "<ADDR>", field<&ServeArgs::bind>},
    {"--port", "Listen on this port (0: any free port)", "<N>", field<&ServeArgs::port>, 0, "8765"},
    {"--api-key", "Answer only requests that carry this key", "<KEY>", field<&ServeArgs::api_key>},
    {"--allow-origin", "Let pages from this origin call (repeatable; default http://localhost)",
     "<ORIGIN>", field<&ServeArgs::allow_origins>},
};

// ---- import

constexpr OptionGroupRow kExactlyOneTarget{"target", "Exactly one of --deck or --name", 1, 1};
// Shared by the four formats that run cmd_import. --deck and --name are kGrouped and not
// kRequired: the command's group demands exactly one, so giving neither or both is an error, while
// marking each required would make every call fail.
constexpr OptionRow kImport[] = {
    {"PATH", "Input file path", "<PATH>", field<&ImportArgs::path>, kRequired},
    {"--duplicates", kDuplicatesHelp, "<DUPLICATES>", field<&ImportArgs::duplicates>, 0, "merge",
     kDuplicateStrategies},
    {"--deck", "Deck id (numeric, from `deck list`). Use this to import into an existing deck",
     "<DECK>", field<&ImportArgs::deck>, kGrouped},
    {"--name", "New deck name. Use this to create a deck and import into it", "<NAME>",
     field<&ImportArgs::name>, kGrouped},
};
// Differs from the group above in its minimum: with 0 an Anki import may name no target at all,
// but still not two.
constexpr OptionGroupRow kAtMostOneTarget{"target", "At most one of --deck or --name", 0, 1};
// Repeats PATH, --duplicates, --deck and --name instead of sharing the rows of kImport, because
// cmd_import_anki works on ImportAnkiArgs. A row bound to ImportArgs would fail well_formed here.
constexpr OptionRow kImportAnki[] = {
    {"PATH", "An .apkg/.colpkg, a collection or a text export", "<PATH>",
     field<&ImportAnkiArgs::path>, kRequired},
    {"--anki-deck", "Read only this Anki deck (full path; includes its children)", "<NAME>",
     field<&ImportAnkiArgs::anki_decks>},
    {"--field",
     "Note field for a card part: word, meaning, pronunciation, example, pos (KEY=FIELD)",
     "<KEY>=<FIELD>", field<&ImportAnkiArgs::fields>},
    {"--template", "Take the history from the card of this template", "<NAME>",
     field<&ImportAnkiArgs::template_name>},
    {"--language", "Language of the cards", "<LANG>", field<&ImportAnkiArgs::language>},
    {"--no-history", "Import content only", "", field<&ImportAnkiArgs::no_history>},
    {"--duplicates", kDuplicatesHelp, "<STRATEGY>", field<&ImportAnkiArgs::duplicates>, 0, "merge",
     kDuplicateStrategies},
    json_flag<&ImportAnkiArgs::json>,
    {"--deck", "Put every card into this existing deck", "<ID>", field<&ImportAnkiArgs::deck>,
     kGrouped},
    {"--name", "Put every card into a new deck of this name", "<NAME>",
     field<&ImportAnkiArgs::name>, kGrouped},
};
// The first four rows differ only in name, help and preset format. Nothing compares the command
// name with the enumerator, so a new row must be given the right one by hand. `anki` has its own
// handler, options and looser group.
constexpr CommandRow kImportFormats[] = {
    {"qwerty",
     "Import Qwerty Learner JSON",
     action<cmd_import, &ImportArgs::format, ImportFormat::Qwerty>(),
     kImport,
     {},
     &kExactlyOneTarget},
    {"csv",
     "Import minimal CSV",
     action<cmd_import, &ImportArgs::format, ImportFormat::Csv>(),
     kImport,
     {},
     &kExactlyOneTarget},
    {"jsonl",
     "Import kestrune.deck.v1 JSONL",
     action<cmd_import, &ImportArgs::format, ImportFormat::Jsonl>(),
     kImport,
     {},
     &kExactlyOneTarget},
    {"anki-tsv",
     "Import Anki exported TSV",
     action<cmd_import, &ImportArgs::format, ImportFormat::AnkiTsv>(),
     kImport,
     {},
     &kExactlyOneTarget},
    {"anki",
     "Import an Anki package, collection or headed text export, with review history",
     action<cmd_import_anki>(),
     kImportAnki,
     {},
     &kAtMostOneTarget},
};

// ---- the learning commands

constexpr OptionRow kCurrent[] = {
    json_flag<&CurrentArgs::json>,
    scope_option<&CurrentArgs::deck>,
    {"--format", "Human-readable output format: plain, compact, status", "<FORMAT>",
     field<&CurrentArgs::format>, 0, "plain", kCardFormats},
};
// Has its own table of values because the third format is called `statusline` here and `status` in
// `current`.
constexpr OptionRow kStatus[] = {
    json_flag<&StatusArgs::json>,
    scope_option<&StatusArgs::deck>,
    {"--format", "Human-readable output format: plain, compact, statusline", "<FORMAT>",
     field<&StatusArgs::format>, 0, "plain", kStatusFormats},
};
constexpr OptionRow kStats[] = {
    json_flag<&StatsArgs::json>,
    scope_option<&StatsArgs::deck>,
    {"--range", "Time range. The first implementation supports 7d", "<RANGE>",
     field<&StatsArgs::range>, 0, "7d", kRanges},
};
// The empty braces before kRatings stand for default_text. Without them the table of ratings would
// be taken for the default instead of the offered values.
constexpr OptionRow kRate[] = {
    {"RATING",
     "Review rating: again, hard, good, easy",
     "<RATING>",
     field<&RateArgs::rating>,
     kRequired,
     {},
     kRatings},
    scope_option<&RateArgs::deck>,
    json_flag<&RateArgs::json>,
    {"--card", "Rate only if the current card is this card id (db_id); otherwise rate nothing",
     "<ID>", field<&RateArgs::card>},
};
// The options depend on one another: --exact and --ignore-accents both need --type and exclude
// each other, and --seed needs --cram. So `study --exact` is refused, and so is `study --type
// --exact --ignore-accents`. --limit refuses 0 through `positive`, whereas --seed has no such
// check, 0 being a usable seed.
constexpr OptionRow kStudy[] = {
    scope_option<&StudyArgs::deck>,
    {.names = "--limit",
     .help = "End the session after this many ratings",
     .value_name = "<N>",
     .field = field<&StudyArgs::limit>,
     .check = positive},
    {.names = "--all-decks",
     .help = "Study every deck at once: the due cards of all decks, most likely forgotten first, "
             "then new cards deck by deck",
     .field = field<&StudyArgs::all_decks>,
     .excludes = "--deck"},
    {.names = "--type",
     .help = "Type the word from its meanings: the mistakes are marked and a rating suggested",
     .field = field<&StudyArgs::type>},
    {.names = "--exact",
     .help = "With --type: case and accents count too",
     .field = field<&StudyArgs::exact>,
     .needs = "--type"},
    {.names = "--ignore-accents",
     .help = "With --type: letters match whatever their accents",
     .field = field<&StudyArgs::ignore_accents>,
     .excludes = "--exact",
     .needs = "--type"},
    {.names = "--speak",
     .help = "Speak each word as its card appears (espeak-ng, or $KESTRUNE_SPEAK)",
     .field = field<&StudyArgs::speak>},
    {.names = "--cram",
     .help = "Go through every card, due or not, in a shuffled order; nothing is stored",
     .field = field<&StudyArgs::cram>},
    {.names = "--seed",
     .help = "With --cram: the shuffle's seed, for a repeatable order",
     .value_name = "<N>",
     .field = field<&StudyArgs::seed>,
     .needs = "--cram"},
    {.names = "--tag",
     .help = "Only the cards with this tag (repeatable: any of them)",
     .value_name = "<TAG>",
     .field = field<&StudyArgs::tags>,
     .flags = kOneEach,
     .check = non_empty_tag},
};
constexpr OptionRow kUndo[] = {scope_option<&UndoArgs::deck>, json_flag<&UndoArgs::json>};

// ---- describing the program, tuning it, charts

constexpr OptionRow kCompletions[] = {
    {.names = "SHELL",
     .help = "Shell: bash, zsh, fish",
     .value_name = "<SHELL>",
     .field = field<&CompletionsArgs::shell>,
     .flags = kRequired,
     .values = kShells,
     .check = one_of<kShells>},
};
// --reset and --apply ask for opposite outcomes, so they exclude each other; the rule is written
// on one of the two rows. Both may be left out.
constexpr OptionRow kOptimize[] = {
    scope_option<&OptimizeArgs::deck>,
    {"--apply", "Schedule the deck with the fitted parameters from now on", "",
     field<&OptimizeArgs::apply>},
    {.names = "--reset",
     .help = "Return the deck to the default parameters",
     .field = field<&OptimizeArgs::reset>,
     .excludes = "--apply"},
    json_flag<&OptimizeArgs::json>,
};
// Positionals are filled in order, so NAME has to stay before VALUE: `config day-start 04:00`
// gives name "day-start" and value "04:00". Both are optional, and a single word is always the
// name.
constexpr OptionRow kConfig[] = {
    {"NAME", "Setting name (e.g. day-start)", "<NAME>", field<&ConfigArgs::name>},
    {"VALUE", "New value, or off to remove it", "<VALUE>", field<&ConfigArgs::value>},
    json_flag<&ConfigArgs::json>,
};

// Copied into the three chart lists below. Since it excludes --deck, each list that holds it must
// also hold the scope option, or well_formed returns false.
constexpr OptionRow kGraphAllDecks{.names = "--all-decks",
                                   .help = "Chart every deck together",
                                   .field = field<&GraphArgs::all_decks>,
                                   .excludes = "--deck"};
constexpr OptionRow kGraphAscii{"--ascii", "Draw with plain ASCII characters", "",
                                field<&GraphArgs::ascii>};
// The same options as kGraphComing apart from the help of --days. Both fill GraphArgs::days, but
// the default is 365 here and 30 there, which is why it is told in the help and not as one
// default_text.
constexpr OptionRow kGraphPast[] = {
    scope_option<&GraphArgs::deck>,
    kGraphAllDecks,
    {"--days", "Days to show, up to today (default 365)", "<N>", field<&GraphArgs::days>},
    kGraphAscii,
    json_flag<&GraphArgs::json>,
};
constexpr OptionRow kGraphComing[] = {
    scope_option<&GraphArgs::deck>,
    kGraphAllDecks,
    {"--days", "Days to show, from today (default 30)", "<N>", field<&GraphArgs::days>},
    kGraphAscii,
    json_flag<&GraphArgs::json>,
};
// For the views without a period: --days is not declared, so `retention` and `memory` do not
// accept it.
constexpr OptionRow kGraphAllTime[] = {
    scope_option<&GraphArgs::deck>,
    kGraphAllDecks,
    kGraphAscii,
    json_flag<&GraphArgs::json>,
};
// One handler serves all four charts and tells them apart by the view set before parsing. The
// options are picked separately, so a view must be paired with the list whose --days text suits
// it.
constexpr CommandRow kGraph[] = {
    {"calendar", "Reviews per day as a calendar of weeks, with streaks",
     action<cmd_graph, &GraphArgs::view, GraphView::Calendar>(), kGraphPast},
    {"forecast", "Reviewed cards falling due in each coming day",
     action<cmd_graph, &GraphArgs::view, GraphView::Forecast>(), kGraphComing},
    {"retention", "True retention of young and mature cards over several periods",
     action<cmd_graph, &GraphArgs::view, GraphView::Retention>(), kGraphAllTime},
    {"memory", "Stability, difficulty and retrievability of the reviewed cards",
     action<cmd_graph, &GraphArgs::view, GraphView::Memory>(), kGraphAllTime},
};

// kUnbound has a null declare pointer, so code that declares options must test for it before
// calling. Its empty record name also lets the row pass well_formed although `help` has no action.
constexpr OptionRow kHelp[] = {
    {"COMMAND", "The command whose help to print", "<COMMAND>...", kUnbound},
};

// ---- the program

constexpr CommandRow kCommands[] = {
    {"init", "Initialize the database at the platform-default path", action<cmd_init>()},
    {"deck", "Manage decks", {}, {}, kDeck},
    {"card", "Manage cards", {}, {}, kCard},
    {"export", "Export a deck's cards (kestrune.deck.v1 JSONL or CSV) or its review log (CSV)",
     action<cmd_export>(), kExport},
    {"sync", "Exchange changes with other devices through a shared folder (Syncthing, git...)",
     action<cmd_sync>(), kSync},
    {"backup", "Write a consistent copy of the whole database to PATH", action<cmd_backup>(),
     kBackup},
    {"serve", "Answer word-mining tools (popup dictionaries) over HTTP on this machine",
     action<cmd_serve>(), kServe},
    {"import", "Import vocabulary decks", {}, {}, kImportFormats},
    {"current", "Show the current selected card", action<cmd_current>(), kCurrent},
    {"status", "Show today's learning status", action<cmd_status>(), kStatus},
    {"stats", "Show review statistics", action<cmd_stats>(), kStats},
    {"rate", "Rate the current card: again, hard, good, easy", action<cmd_rate>(), kRate},
    {.name = "study",
     .help = "Study interactively: see the word, reveal the meaning, rate with one key",
     .action = action<cmd_study>(),
     .options = kStudy,
     .footer = study_key_help},
    {"undo", "Take back the last rating in the deck and show that card again", action<cmd_undo>(),
     kUndo},
    {"completions", "Print the shell completion script for bash, zsh or fish",
     action<cmd_completions>(), kCompletions},
    {.name = "manual",
     .help = "Print the manual page as roff",
     .action = action<cmd_manual>(),
     .hidden = true},
    {"optimize", "Fit the scheduling parameters to a deck's own reviews", action<cmd_optimize>(),
     kOptimize},
    {"config", "Show the settings, or set one: `config day-start 04:00`, `config day-start off`",
     action<cmd_config>(), kConfig},
    {"graph", "Draw progress charts of a deck's reviews", {}, {}, kGraph},
    {"help", "Print the help of a command (e.g. `help deck use`)", {}, kHelp},
};

// The root has neither action nor options, only subcommands. Being constexpr, the whole tree can
// be walked by the static_assert below.
constexpr CommandRow kProgram{"kestrune", "Vocabulary flashcard CLI", {}, {}, kCommands};

// Whether `name` is one of the spellings in `names` ("-f,--format").
constexpr bool spelled(std::string_view names, std::string_view name) {
    // Compares whole spellings, so "--form" does not match "-f,--format". There the pieces are
    // [0,2) and [3,11); then `at` becomes 12, past the size of 11, and the loop ends.
    for (std::size_t at = 0; at <= names.size();) {
        // After the last comma find returns npos; the minimum turns that into the end of the text,
        // which also keeps `end + 1` from wrapping to 0.
        const auto end = std::min(names.find(',', at), names.size());
        if (names.substr(at, end - at) == name) return true;
        at = end + 1;
    }
    return false;
}

// Every option fills a field of its own command's record, excludes an option
// of the same command, and is grouped only where the command has a group.
constexpr bool well_formed(const CommandRow& command) {
    for (const OptionRow& o : command.options) {
        // This is what justifies the unchecked cast in declare_field: a row copied from another
        // command, still naming that command's record, stops the build. Unbound rows have an empty
        // name and are skipped.
        if (!o.field.record.empty() && o.field.record != command.action.record) return false;
        if ((o.flags & kGrouped) && command.group == nullptr) return false;
        // A row that excludes nothing counts as found from the start.
        bool found = o.excludes.empty();
        for (const OptionRow& other : command.options)
            found = found || (!(other.flags & kGrouped) && spelled(other.names, o.excludes));
        // Reached with false when `excludes` is misspelled, or names an option that is absent from
        // this command or belongs to its group. `needs` and needs_one_of are not compared here.
        if (!found) return false;
    }
    // Descends to nested commands such as `deck use`, so checking the root covers the whole tree.
    for (const CommandRow& sub : command.subcommands)
        if (!well_formed(sub)) return false;
    return true;
}
// A bad row breaks the build rather than the running program. The error points here and not at the
// row, so look first at the rows changed last.
static_assert(well_formed(kProgram));

}  // namespace

// The reference, and the spans and texts reached through it, stay valid for the whole run, so
// callers may keep them without copying.
const CommandRow& command_table() {
    return kProgram;
}

}  // namespace kestrune::cli
