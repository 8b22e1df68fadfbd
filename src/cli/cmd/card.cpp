// card add, show, edit, delete and find.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "card_rules.hpp"
#include "cmd/commands.hpp"
#include "importer/writers.hpp"
#include "learning_policy.hpp"
#include "protocol/card_records.hpp"
#include "protocol/hold_records.hpp"
#include "protocol/responses.hpp"

namespace kestrune::cli {

namespace {

// Turns parsed arguments into storage calls on single cards, searches and holds, and prints the
// result as JSON or text. An expected miss, such as an unknown id or a duplicate card, goes
// through refuse, while a broken read or write becomes a failure with a context sentence. Adding
// and editing both build an ImportCard and pass it to card_fault before anything is written. The
// two ways to edit, by options or in the editor, meet in finish_edit, and the four hold commands
// share change_holds.
std::string card_not_found(std::uint64_t id) {
    return fmt::format("Card not found: {}", id);
}

std::string card_exists(const Card& existing) {
    return fmt::format("Card already exists: {} (id={})", existing.word, existing.id);
}

}  // namespace

namespace {

// The deck a card belongs to. A missing deck is a failure and not a refusal, because the id comes
// from the stored card and not from the user. Callers therefore get a deck or an error and have no
// empty case to handle.
Checked<Deck> deck_of(Storage& storage, const Card& card) {
    auto deck = TRY_AS_FAILURE(storage.get_deck_by_id(card.deck_id),
                               fmt::format("failed to read deck {}", card.deck_id));
    if (!deck)
        return std::unexpected(
            Failure::message(fmt::format("deck {} of card {} is missing", card.deck_id, card.id)));
    return std::move(*deck);
}

// Joins the notations with "; " and puts an audio address in angle brackets after its own
// notation. Notations a and b, where only a has audio u, give "a <u>; b". The result is empty for
// a card without pronunciations, which the caller prints as "none".
std::string pronunciations_text(const Card& card) {
    std::string out;
    for (const auto& p : card.pronunciations) {
        if (!out.empty()) out += "; ";
        out += p.notation;
        if (p.audio_url) out += fmt::format(" <{}>", *p.audio_url);
    }
    return out;
}

// The text form of card show, without the holds, which the handler prints after it. Reads nothing
// itself: whatever it shows must have been fetched before the call.
void print_card_view(const Card& card, const Deck& deck, const std::optional<CardState>& state,
                     std::optional<double> retrievability,
                     std::span<const ReviewLogEntry> reviews) {
    print_line(fmt::format("{} (id={})", card.word, card.id));
    print_line(fmt::format("Deck: {} ({})", deck.name, deck.id));
    print_line(fmt::format("Language: {}", card.language));
    if (card.meanings.empty())
        print_line("Meanings: none");
    else
        print_line("Meanings:");
    for (std::size_t i = 0; i < card.meanings.size(); ++i) {
        const auto& m = card.meanings[i];
        // The brackets and the space after them belong to the optional part, so a meaning without
        // a part of speech leaves no gap: "  1. [noun] fruit" against "  1. fruit".
        std::string pos = m.part_of_speech.empty() ? "" : fmt::format("[{}] ", m.part_of_speech);
        print_line(fmt::format("  {}. {}{}", i + 1, pos, m.definition));
        if (m.example) print_line(fmt::format("     Example: {}", *m.example));
    }
    print_line(fmt::format("Pronunciations: {}",
                           card.pronunciations.empty() ? "none" : pronunciations_text(card)));
    std::string tags;
    // The separator goes before a tag once there is text to separate it from, so tags a and b give
    // "a, b" with nothing trailing.
    for (const auto& t : card.tags) tags += (tags.empty() ? "" : ", ") + t;
    print_line(fmt::format("Tags: {}", tags.empty() ? "none" : tags));
    if (!card.source)
        print_line("Source: none");
    else if (card.source->license)
        print_line(
            fmt::format("Source: {} (license {})", card.source->name, *card.source->license));
    else
        print_line(fmt::format("Source: {}", card.source->name));
    print_line(fmt::format("Created: {}", card.created_at));
    if (state) {
        // A dash stands for a retrievability that was not computed, which cmd_card_show leaves out
        // for a card with no repetitions. A printed 0.000 is thus a real value.
        print_line(fmt::format(
            "State: {}  due {}  stability {:.2f}  difficulty {:.2f}  reps {}  "
            "lapses {}  retrievability {}",
            state->state.text(), state->due, state->stability, state->difficulty, state->reps,
            state->lapses, retrievability ? fmt::format("{:.3f}", *retrievability) : "-"));
    } else {
        print_line("State: none");
    }
    if (reviews.empty()) {
        print_line("Reviews: none");
        return;
    }
    print_line(fmt::format("Reviews: {}", reviews.size()));
    for (const auto& r : reviews) {
        // The log holds the rating as a number. It is range checked before the cast, so a value
        // outside Again to Easy is printed as that number and never turned into a Rating.
        std::string rating = r.rating >= Rating::Again && r.rating <= Rating::Easy
                                 ? std::string(Rating(static_cast<Rating::Value>(r.rating)).text())
                                 : std::to_string(r.rating);
        print_line(fmt::format("  {}  {}  elapsed {}d  scheduled {}d", r.reviewed_at,
                               pad_right(rating, 5), r.elapsed_days, r.scheduled_days));
    }
}

// Writes changed content, or reports that nothing changed.
Outcome finish_edit(Storage& storage, const Card& card, const ImportCard& content, bool json) {
    // Checked here because both ways of editing end in this function, so neither can write content
    // that breaks the card rules. The added context tells the learner that the stored card is
    // still as it was.
    if (auto fault = card_fault(content))
        return std::unexpected(
            Failure::message(*fault).with_context(fmt::format("card {} was not changed", card.id)));
    auto deck = TRY_AS_FAILURE(deck_of(storage, card));
    // Compares content in its import form, so ids, dates and study state play no part. Equal
    // content returns before the update, and the JSON then carries false where a real change
    // carries true.
    if (content == import_card_of(card)) {
        if (json) return print_json(serialize(CardEditResponse::make(card, deck, false)));
        print_line(fmt::format("No changes to card {}.", card.id));
        return {};
    }
    auto written = storage.update_card_content(card.id, content);
    // The caller has read this card already, so NotFound here means it went away in between, for
    // instance while the editor was open. It gets the same refusal as an id that was unknown from
    // the start.
    if (!written && written.error().kind() == ErrorKind::NotFound)
        return refuse(json, "not_found", card_not_found(card.id));
    auto result =
        TRY_AS_FAILURE(std::move(written), fmt::format("failed to update card {}", card.id));
    // The update can succeed as a call and still write nothing because another card stands in the
    // way. This test must come before the next line, which dereferences the written card.
    if (result.existing) return refuse(json, "already_exists", card_exists(*result.existing));
    const Card& updated = *result.written;
    if (json) return print_json(serialize(CardEditResponse::make(updated, deck, true)));
    print_line(fmt::format("Updated card: {} (id={})", updated.word, updated.id));
    return {};
}

}  // namespace

// Builds the content from the options, checks it, and only then opens the storage, so faulty input
// is reported without touching the database. The deck is resolved last, since an add without a
// deck option still needs one to go into.
Outcome cmd_card_add(const CardAddArgs& args) {
    ImportCard content;
    content.word = trimmed(args.word);
    content.language = trimmed(args.language);
    // A new card starts with exactly one meaning. A missing part of speech becomes an empty
    // string, while a missing or blank example becomes no example at all, so that show does not
    // print an empty "Example:" line.
    content.meanings.push_back(Meaning{trimmed(args.pos.value_or("")), trimmed(args.meaning),
                                       args.example && !is_blank(*args.example)
                                           ? std::optional<std::string>(trimmed(*args.example))
                                           : std::nullopt});
    // A blank pronunciation counts as not given; otherwise the card would hold an entry with an
    // empty notation.
    if (args.pronunciation && !is_blank(*args.pronunciation))
        content.pronunciations.push_back(Pronunciation{trimmed(*args.pronunciation), std::nullopt});
    for (const auto& t : args.tags) content.tags.push_back(trimmed(t));
    if (auto fault = card_fault(content))
        return std::unexpected(Failure::message(*fault).with_context("card not added"));

    auto storage = TRY_AS_FAILURE(open_storage());
    auto deck = TRY_AS_FAILURE(resolve_deck_scope(storage, args.deck, args.json));
    // No deck and no error means there is nothing to add to, so the refusal tells the user how to
    // create a deck.
    if (!deck)
        return refuse(args.json, "no_cards",
                      "No decks found. Run `kestrune deck create <name>` first.");
    auto result = TRY_AS_FAILURE(storage.add_card(deck->id, content), "failed to add card");
    // As in finish_edit, a duplicate comes back as a normal result with the existing card set. The
    // refusal shows its id, so the user can go on to show or edit that card.
    if (result.existing) return refuse(args.json, "already_exists", card_exists(*result.existing));
    const Card& card = *result.written;
    if (args.json) return print_json(serialize(CardAddResponse::make(card, *deck)));
    print_line(fmt::format("Added card: {} (id={}) to deck {} ({})", card.word, card.id, deck->name,
                           deck->id));
    return {};
}

Outcome cmd_card_show(const CardShowArgs& args) {
    // Taken once, so that the retrievability and the hold are judged at the same instant, even
    // when a bury runs out while the command is working.
    const Instant now = now_utc();
    auto storage = TRY_AS_FAILURE(open_storage());
    auto id = static_cast<std::int64_t>(args.id);
    auto card =
        TRY_AS_FAILURE(storage.get_card_by_id(id), fmt::format("failed to read card {}", args.id));
    if (!card) return refuse(args.json, "not_found", card_not_found(args.id));
    auto deck = TRY_AS_FAILURE(deck_of(storage, *card));
    auto state = TRY_AS_FAILURE(storage.get_card_state(id),
                                fmt::format("failed to read state of card {}", id));
    auto last = TRY_AS_FAILURE(storage.last_reviewed_at(id),
                               fmt::format("failed to read reviews of card {}", id));
    auto reviews = TRY_AS_FAILURE(storage.review_log_for_card(id),
                                  fmt::format("failed to read reviews of card {}", id));
    std::optional<double> r;
    // Retrievability is estimated from past reviews, so a card with no state or no repetitions
    // gets none. The deck's policy is read inside the branch because nothing else here needs it.
    if (state && state->reps > 0) {
        auto policy =
            TRY_AS_FAILURE(learning_policy(storage, deck.id),
                           fmt::format("failed to read the settings of deck {}", deck.id));
        r = retrievability(policy, CardWithState{*card, *state, last}, now);
    }
    // Read before the output is chosen, because both forms depend on it: JSON picks its document
    // by it, and text adds its lines below the card.
    const auto hold = TRY_AS_FAILURE(storage.card_hold(id, now),
                                     fmt::format("failed to read holds of card {}", id));
    if (args.json) {
        auto show = CardShowResponse::make(*card, deck, state, r, reviews);
        // A card in study keeps the v1 document exactly; a held one says so
        // in a document of its own version.
        if (hold.held()) return print_json(serialize_card_show_held(show, hold));
        return print_json(serialize(show));
    }
    print_card_view(*card, deck, state, r, reviews);
    if (hold.suspended)
        print_line(
            fmt::format("Suspended: yes (`kestrune card unsuspend {}` returns it to study)", id));
    if (hold.buried_until) print_line(fmt::format("Buried until: {} UTC", *hold.buried_until));
    return {};
}

// With no change option the card goes through the editor, otherwise the options are laid over the
// stored content. Both ways end in finish_edit, which checks, compares and writes.
Outcome cmd_card_edit(const CardEditArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    auto card = TRY_AS_FAILURE(storage.get_card_by_id(static_cast<std::int64_t>(args.id)),
                               fmt::format("failed to read card {}", args.id));
    if (!card) return refuse(args.json, "not_found", card_not_found(args.id));

    // Tests whether an option was given, not whether it has text: an empty example is still a
    // change, since it removes the stored one. An option missing from this list would open the
    // editor when used alone.
    const bool options = args.word || args.meaning || args.pos || args.example ||
                         args.pronunciation || args.language || !args.tags.empty() || args.no_tags;
    if (!options) {
        auto edited = TRY_AS_FAILURE(edit_in_editor(*card));
        // An empty result means the file was saved unchanged. The answer matches the one
        // finish_edit gives for equal content, so callers see one form of "no changes".
        if (!edited) {
            if (args.json) {
                auto deck = TRY_AS_FAILURE(deck_of(storage, *card));
                return print_json(serialize(CardEditResponse::make(*card, deck, false)));
            }
            print_line(fmt::format("No changes to card {}.", card->id));
            return {};
        }
        return finish_edit(storage, *card, *edited, args.json);
    }

    // Starts from the stored content, so whatever the options do not name is kept, including the
    // second and later meanings and pronunciations.
    ImportCard content = import_card_of(*card);
    if (args.word) content.word = trimmed(*args.word);
    if (args.language) content.language = trimmed(*args.language);
    // The lines below use front(), which is undefined on an empty vector, so a card without
    // meanings first gets an empty one. If only the part of speech is given, the definition stays
    // empty and card_fault in finish_edit decides on it.
    if ((args.meaning || args.pos || args.example) && content.meanings.empty())
        content.meanings.emplace_back();
    if (args.meaning) content.meanings.front().definition = trimmed(*args.meaning);
    if (args.pos) content.meanings.front().part_of_speech = trimmed(*args.pos);
    if (args.example)
        content.meanings.front().example = is_blank(*args.example)
                                               ? std::nullopt
                                               : std::optional<std::string>(trimmed(*args.example));
    // Acts on the first pronunciation only. Blank text removes it, so a second one moves up to
    // first place; other text replaces it, or is added when there is none. A replacement is a new
    // entry without an audio address.
    if (args.pronunciation) {
        Pronunciation p{trimmed(*args.pronunciation), std::nullopt};
        if (is_blank(p.notation)) {
            if (!content.pronunciations.empty())
                content.pronunciations.erase(content.pronunciations.begin());
        } else if (content.pronunciations.empty()) {
            content.pronunciations.push_back(std::move(p));
        } else {
            content.pronunciations.front() = std::move(p);
        }
    }
    if (args.no_tags) content.tags.clear();
    // Given tags replace the stored ones and are not added to them: a card tagged a and b, edited
    // with tag c, ends up with c alone. Because this runs after the no_tags step, given tags win
    // when both are set.
    if (!args.tags.empty()) {
        content.tags.clear();
        for (const auto& t : args.tags) content.tags.push_back(trimmed(t));
    }
    return finish_edit(storage, *card, content, args.json);
}

// Needs no read before the delete: the storage hands back the removed card and its review count,
// and the output is built from those.
Outcome cmd_card_delete(const CardDeleteArgs& args) {
    auto storage = TRY_AS_FAILURE(open_storage());
    auto deleted = storage.delete_card(static_cast<std::int64_t>(args.id));
    if (!deleted && deleted.error().kind() == ErrorKind::NotFound)
        return refuse(args.json, "not_found", card_not_found(args.id));
    auto result =
        TRY_AS_FAILURE(std::move(deleted), fmt::format("failed to delete card {}", args.id));
    auto deck = TRY_AS_FAILURE(deck_of(storage, result.card));
    if (args.json)
        return print_json(serialize(CardDeleteResponse::make(result.card, deck, result.reviews)));
    print_line(fmt::format("Deleted card: {} (id={}) with {} reviews", result.card.word,
                           result.card.id, result.reviews));
    return {};
}

// Searches by text, by tag or by both, within one deck if asked. The arguments are checked before
// the storage is opened. Unlike the fields of card add, the text is not trimmed, so a single space
// is a valid search.
Outcome cmd_card_find(const CardFindArgs& args) {
    if (!args.text && !args.tag)
        return std::unexpected(
            Failure::message("card find needs TEXT, --tag <TAG> or both (e.g. --tag leech)"));
    if (args.text && !valid_utf8(*args.text))
        return std::unexpected(Failure::message("search text is not valid UTF-8"));
    if (args.text && args.text->empty())
        return std::unexpected(Failure::message("search text is empty"));
    if (args.tag && !valid_utf8(*args.tag))
        return std::unexpected(Failure::message("tag is not valid UTF-8"));
    if (args.tag && args.tag->empty()) return std::unexpected(Failure::message("tag is empty"));
    auto storage = TRY_AS_FAILURE(open_storage());
    std::optional<Deck> scope;
    if (args.deck) {
        scope = TRY_AS_FAILURE(storage.get_deck_by_id(static_cast<std::int64_t>(*args.deck)),
                               fmt::format("failed to read deck {}", *args.deck));
        // An unknown deck is refused, as an empty result would look like a deck without matches.
        if (!scope)
            return refuse(args.json, "deck_not_found",
                          fmt::format("Deck not found: {}", *args.deck));
    }
    const auto deck_id = scope ? std::optional(scope->id) : std::nullopt;
    // Without a tag the text must be set, since the first check turned away the case where both
    // are missing. This is what allows the dereference below.
    if (!args.tag) {
        const auto& text = *args.text;
        auto cards = TRY_AS_FAILURE(storage.find_cards(text, deck_id), "failed to find cards");
        if (args.json) {
            auto decks = TRY_AS_FAILURE(storage.list_decks(), "failed to list decks");
            return print_json(serialize(CardFindResponse::make(text, scope, cards, decks)));
        }
        if (cards.empty()) {
            print_line(fmt::format("No cards match '{}'.", text));
            return {};
        }
        print_line(fmt::format("Cards matching '{}': {}", text, cards.size()));
        print_card_table(cards);
        return {};
    }
    // Stays empty for a search by tag alone. The serializer gets it beside the response, whose own
    // text field falls back to an empty string, so an absent text can still be told apart.
    std::optional<std::string_view> text;
    if (args.text) text = *args.text;
    auto cards = TRY_AS_FAILURE(storage.find_cards(text, std::string_view(*args.tag), deck_id),
                                "failed to find cards");
    if (args.json) {
        auto decks = TRY_AS_FAILURE(storage.list_decks(), "failed to list decks");
        return print_json(serialize_card_find_tagged(
            CardFindResponse::make(args.text.value_or(""), scope, cards, decks), text, *args.tag));
    }
    // Worded once for the empty and the filled result: text run with tag leech gives "matching
    // 'run' tagged 'leech'", and the tag alone gives "tagged 'leech'".
    const auto what = args.text ? fmt::format("matching '{}' tagged '{}'", *args.text, *args.tag)
                                : fmt::format("tagged '{}'", *args.tag);
    if (cards.empty()) {
        print_line(fmt::format("No cards {}.", what));
        return {};
    }
    print_line(fmt::format("Cards {}: {}", what, cards.size()));
    print_card_table(cards);
    return {};
}

namespace {

// Selects the storage call, the name in the JSON and the printed sentence in change_holds.
enum class HoldAction { Suspend, Unsuspend, Bury, Unbury };

// One hold command: every id is checked first, so an unknown id changes
// nothing; then one transaction writes them all.
Outcome change_holds(const CardHoldArgs& args, HoldAction action) {
    auto storage = TRY_AS_FAILURE(open_storage());
    const Instant now = now_utc();
    std::vector<std::int64_t> ids;
    std::vector<Card> cards;
    for (const auto raw : args.ids) {
        const auto id = static_cast<std::int64_t>(raw);
        // A repeated id is dropped, so 3 3 5 becomes 3 5 and each card is reported once, in the
        // order first given.
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        auto card =
            TRY_AS_FAILURE(storage.get_card_by_id(id), fmt::format("failed to read card {}", raw));
        if (!card) return refuse(args.json, "not_found", card_not_found(raw));
        ids.push_back(id);
        cards.push_back(std::move(*card));
    }
    const char* name = "";
    // The flag given to the storage sets the hold when true and lifts it when false. Suspending
    // and burying are separate calls, so one action leaves the other kind of hold to its own
    // command.
    switch (action) {
        case HoldAction::Suspend:
            name = "suspend";
            TRY_AS_FAILURE(storage.suspend_cards(ids, true, now), "failed to suspend cards");
            break;
        case HoldAction::Unsuspend:
            name = "unsuspend";
            TRY_AS_FAILURE(storage.suspend_cards(ids, false, now), "failed to unsuspend cards");
            break;
        case HoldAction::Bury:
            name = "bury";
            TRY_AS_FAILURE(storage.bury_cards(ids, true, now), "failed to bury cards");
            break;
        case HoldAction::Unbury:
            name = "unbury";
            TRY_AS_FAILURE(storage.bury_cards(ids, false, now), "failed to unbury cards");
            break;
    }
    // The holds are read back after the write, with the same instant, so the output shows what is
    // stored, including the end of a bury that the storage worked out.
    std::vector<HeldCardView> views;
    for (const auto& card : cards) {
        auto hold = TRY_AS_FAILURE(storage.card_hold(card.id, now), "failed to read holds");
        views.push_back(HeldCardView{card.id, card.word, std::move(hold)});
    }
    if (args.json) return print_json(serialize_card_hold(name, views));
    for (const auto& v : views) {
        switch (action) {
            case HoldAction::Suspend:
                print_line(fmt::format("Suspended card {}: {}", v.id, v.word));
                break;
            case HoldAction::Unsuspend:
                print_line(fmt::format("Unsuspended card {}: {}", v.id, v.word));
                break;
            case HoldAction::Bury:
                print_line(fmt::format("Buried card {}: {} (until {} UTC)", v.id, v.word,
                                       v.hold.buried_until.value_or("")));
                break;
            case HoldAction::Unbury:
                print_line(fmt::format("Unburied card {}: {}", v.id, v.word));
                break;
        }
    }
    return {};
}

}  // namespace

// This handler and the next three differ only in the action they pass on.
Outcome cmd_card_suspend(const CardHoldArgs& args) {
    return change_holds(args, HoldAction::Suspend);
}
Outcome cmd_card_unsuspend(const CardHoldArgs& args) {
    return change_holds(args, HoldAction::Unsuspend);
}
Outcome cmd_card_bury(const CardHoldArgs& args) {
    return change_holds(args, HoldAction::Bury);
}
Outcome cmd_card_unbury(const CardHoldArgs& args) {
    return change_holds(args, HoldAction::Unbury);
}

}  // namespace kestrune::cli
