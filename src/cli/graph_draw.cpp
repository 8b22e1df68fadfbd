// Lines are built from pieces whose column count is known as they are
// added (every glyph used is one column wide), so each line's width is
// checked by construction rather than measured afterwards.
#include "graph_draw.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kestrune::cli {

namespace {

// Also the width assumed when nothing reports one. The unsigned subtractions in bar_rows and
// draw_calendar count on a style at least this wide to leave room beside the labels.
constexpr std::size_t kMinWidth = 80;
constexpr std::size_t kMaxWidth = 400;

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kCyan = "\x1b[36m";

// Colour codes add bytes but no columns, so callers work out padding and widths before painting.
// Empty text comes back without codes, which keeps a zero-length bar truly empty.
std::string paint(const DrawStyle& s, const char* colour, std::string_view text) {
    if (!s.colour || text.empty()) return std::string(text);
    return fmt::format("{}{}{}", colour, text, kReset);
}

std::string heading(const DrawStyle& s, std::string_view text) {
    return paint(s, kBold, text) + "\n";
}

// The separator brings its own spaces, so callers put none around it.
std::string_view dot(const DrawStyle& s) {
    return s.unicode ? " · " : ", ";
}

// Strict parse: the whole text must be digits. "120x" stops at the x, and an empty, negative or
// overflowing value also gives nothing, so the caller falls back instead of using half a number.
std::optional<std::size_t> number(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::size_t v = 0;
    const std::string_view t(text);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

bool utf8_locale() {
    // The first of these that is set decides, as setlocale would.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        // An empty variable counts as unset and the search goes on. A set one ends it: LC_ALL=C
        // gives false even if LANG names a UTF-8 locale.
        if (v == nullptr || *v == '\0') continue;
        std::string lower(v);
        // Lower case lets one search match both "UTF-8" and "utf8". The lambda takes unsigned char
        // because tolower is undefined for negative char values.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
    }
    return false;
}

// A horizontal bar of `fraction` of `area` columns, in eighths of a column
// with Unicode; at least a sliver for any count above zero.
std::string bar(const DrawStyle& s, double fraction, std::size_t area, bool nonzero) {
    // Indexed by the eighths left over after the full blocks; entry 0 is empty because nothing is
    // left then.
    static constexpr std::string_view kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
    fraction = std::clamp(fraction, 0.0, 1.0);
    std::string out;
    if (s.unicode) {
        // A fraction of 0.5 over 21 columns is 84 eighths: ten full blocks and a remainder of 4,
        // drawn as a half block.
        auto eighths = static_cast<std::size_t>(std::lround(fraction * double(area) * 8.0));
        if (nonzero && eighths == 0) eighths = 1;
        for (std::size_t i = 0; i < eighths / 8; ++i) out += "█";
        out += kEighths[eighths % 8];
        return paint(s, kCyan, out);
    }
    // Without Unicode the bar has whole columns only, and halves round up: 0.5 of 21 columns gives
    // 11 marks.
    auto cols = static_cast<std::size_t>(std::lround(fraction * double(area)));
    if (nonzero && cols == 0) cols = 1;
    return paint(s, kCyan, std::string(cols, '#'));
}

std::size_t digits(std::int64_t v) {
    return fmt::format("{}", v).size();
}

// The label's size in bytes is taken as its width in columns, so labels have to be plain ASCII for
// the bars to line up.
struct BarRow {
    std::string label;
    std::int64_t value = 0;
};

// One row per value: the label, the bar and the count at its end.
std::string bar_rows(const DrawStyle& s, const std::vector<BarRow>& rows) {
    // The widest label and the longest count set the room for bars. With 9-column labels, counts
    // up to 120 and a width of 80, that leaves 80 - 9 - 3 - 2 = 66 columns.
    std::size_t label_width = 0, count_width = 1;
    std::int64_t max = 0;
    for (const auto& r : rows) {
        label_width = std::max(label_width, r.label.size());
        count_width = std::max(count_width, digits(r.value));
        max = std::max(max, r.value);
    }
    // label, space, bar, space, count
    const std::size_t area = s.width - label_width - count_width - 2;
    std::string out;
    for (const auto& r : rows) {
        // Bars are scaled to the largest value, which fills the whole area: 10 and 5 over 60
        // columns draw as 60 and 30. When all values are zero, max stays 0 and the division is
        // skipped.
        const double fraction = max > 0 ? double(r.value) / double(max) : 0.0;
        const std::string b = bar(s, fraction, area, r.value > 0);
        out += fmt::format("{:<{}} {} {}\n", r.label, label_width, b, r.value);
    }
    return out;
}

// Reads fixed positions of a YYYY-MM-DD date: characters 0-3, 5-6 and 8-9. The text must have at
// least ten characters, as the length is not checked here.
Day day_of_text(std::string_view t) {
    int y = 0;
    unsigned m = 0, d = 0;
    std::from_chars(t.data(), t.data() + 4, y);
    std::from_chars(t.data() + 5, t.data() + 7, m);
    std::from_chars(t.data() + 8, t.data() + 10, d);
    return Day(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
}

std::string percent(std::optional<double> v) {
    return v ? fmt::format("{:.1f}%", *v * 100.0) : std::string("-");
}

// 0.9 as "90%", 0.875 as "87.5%": a setting shown as it was given.
std::string whole_or_tenth_percent(double v) {
    // Rounding to tenths comes before the ".0" is dropped, so 0.8999 becomes "90.0" and shows as
    // "90%".
    std::string t = fmt::format("{:.1f}", v * 100.0);
    if (t.ends_with(".0")) t.resize(t.size() - 2);
    return t + "%";
}

std::string days_word(std::int64_t n) {
    return fmt::format("{} day{}", n, n == 1 ? "" : "s");
}

}  // namespace

DrawStyle terminal_style(bool ascii) {
    DrawStyle s;
    // The flag can only turn Unicode off; without it the locale still has to allow it.
    s.unicode = !ascii && utf8_locale();
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // Colour needs a terminal on stdout, so redirected output carries no escape codes. NO_COLOR
    // counts only when not empty, and an unset TERM does not prevent colour.
    s.colour = isatty(STDOUT_FILENO) == 1 && (no_colour == nullptr || *no_colour == '\0') &&
               !(term != nullptr && std::string_view(term) == "dumb");
    std::size_t width = kMinWidth;
    // COLUMNS wins over the terminal's own size and works for redirected output too. A value that
    // does not parse leads to the terminal query below.
    if (auto columns = number(std::getenv("COLUMNS"))) {
        width = *columns;
    } else {
        winsize ws{};
        // A terminal may report zero columns; the default width then stays.
        if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 &&
            ws.ws_col > 0)
            width = ws.ws_col;
    }
    // Applies to both sources: COLUMNS=20 becomes 80 and COLUMNS=1000 becomes 400.
    s.width = std::clamp(width, kMinWidth, kMaxWidth);
    return s;
}

// Draws weeks as columns and weekdays as rows. The series must hold one entry for each day of the
// range, in order, because days are looked up by their offset from the first; each level must be 0
// to 4, as it indexes the glyphs.
std::string draw_calendar(const GraphCalendarResponse& r, const DrawStyle& s) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr std::string_view kUnicode[] = {"·", "░", "▒", "▓", "█"};
    static constexpr std::string_view kAscii[] = {".", ":", "+", "*", "#"};
    const auto& glyphs = s.unicode ? kUnicode : kAscii;
    constexpr std::size_t kLabel = 4;  // "Mon "

    const Day first = day_of_text(r.range.first);
    const Day last = day_of_text(r.range.last);
    const auto monday = [](Day d) {
        const auto wd = std::chrono::weekday(d).iso_encoding();  // Monday 1 .. Sunday 7
        return d - std::chrono::days(wd - 1);
    };
    const Day grid_start = monday(first);
    // Both ends are moved back to their Mondays, so the difference is a multiple of 7, and the 1
    // counts the last week. A range from a Wednesday to the next Tuesday touches two weeks.
    const auto weeks = static_cast<std::size_t>((monday(last) - grid_start).count() / 7 + 1);
    // Two columns a week where they all fit; else one, and a range longer
    // than the width allows goes in blocks of even length, oldest first.
    const std::size_t cell = kLabel + weeks * 2 <= s.width ? 2 : 1;
    const std::size_t room = (s.width - kLabel) / cell;
    // Both divisions round up. For 200 weeks at width 80, cells are one column and room is 76,
    // which gives 3 blocks of at most 67 weeks: 67, 67 and 66.
    const std::size_t blocks = (weeks + room - 1) / room;
    const std::size_t per_block = (weeks + blocks - 1) / blocks;

    std::string out = heading(s, fmt::format("Reviews per day, last {}", days_word(r.range.days)));
    for (std::size_t from = 0; from < weeks; from += per_block) {
        const std::size_t shown = std::min(per_block, weeks - from);
        const Day block_start = grid_start + std::chrono::days(7 * from);
        if (from > 0) out += "\n";
        // Month names above the week in which a month begins; the last may
        // reach past the grid, up to the width.
        std::string months(std::max(kLabel + shown * cell, s.width), ' ');
        // First column where the next name may start, one blank after the previous name. A name
        // that comes too early is dropped: with one-column weeks, a year at column 10 moves this
        // to 15, so a February starting at column 14 is not shown.
        std::size_t free_from = kLabel;
        for (std::size_t w = 0; w < shown; ++w) {
            const Day week = block_start + std::chrono::days(7 * w);
            for (int i = 0; i < 7; ++i) {
                const Day d = week + std::chrono::days(i);
                const std::chrono::year_month_day ymd(d);
                // Only the first of a month inside the range gets a name, so a range that starts
                // mid-month has none for that month.
                if (ymd.day() != std::chrono::day{1} || d < first || d > last) continue;
                const std::size_t at = kLabel + w * cell;
                // January names its year where a chart spans more than one.
                const std::string name = unsigned(ymd.month()) == 1 && blocks > 1
                                             ? fmt::format("{}", int(ymd.year()))
                                             : std::string(kMonths[unsigned(ymd.month()) - 1]);
                if (at >= free_from && at + name.size() <= months.size()) {
                    // Replaces as many blanks as the name is long, so the columns after it do not
                    // shift.
                    months.replace(at, name.size(), name);
                    free_from = at + name.size() + 1;
                }
            }
        }
        while (!months.empty() && months.back() == ' ') months.pop_back();
        out += months + "\n";
        // Blank labels are as wide as the named ones, kLabel columns, to keep the cells under the
        // month names.
        static constexpr const char* kRows[] = {"Mon ", "    ", "Wed ", "    ",
                                                "Fri ", "    ", "Sun "};
        for (int row = 0; row < 7; ++row) {
            std::string line = kRows[row];
            std::string pending;  // trailing blanks, written only if something follows
            for (std::size_t w = 0; w < shown; ++w) {
                const Day d = block_start + std::chrono::days(7 * w + row);
                // The first and last weeks may reach outside the range. Those days are blank and
                // must be skipped before the series is indexed.
                if (d < first || d > last) {
                    pending += std::string(cell, ' ');
                    continue;
                }
                const auto& day = r.series[static_cast<std::size_t>((d - first).count())];
                const auto glyph = glyphs[day.level];
                // A day follows, so the blanks held back are now needed to keep it in its column.
                line += pending;
                pending.clear();
                line += paint(s, day.level == 0 ? kDim : kGreen, glyph);
                if (cell == 2) pending = " ";
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
    }
    std::string legend = "Less " + paint(s, kDim, glyphs[0]);
    for (int k = 1; k <= 4; ++k) legend += paint(s, kGreen, glyphs[k]);
    legend += " More  ";
    // The three thresholds are taken as the highest counts of levels 1 to 3; level 4 has no upper
    // end.
    if (r.thresholds.size() == 3) {
        // The reviews a day needs for each level; a level no count reaches
        // (equal quartiles) is left out.
        std::int64_t from = 1;
        // With thresholds 3, 3 and 7, level 1 shows 1-3, level 2 is skipped since 3 is below the
        // next start of 4, level 3 shows 4-7 and level 4 shows 8+.
        for (int k = 1; k <= 4; ++k) {
            // The -1 is only a filler for level 4, whose open end is tested before this value
            // would be used.
            const std::int64_t to = k < 4 ? r.thresholds[std::size_t(k - 1)] : -1;
            if (k < 4 && to < from) continue;
            legend += fmt::format(" {} {}", glyphs[k],
                                  k == 4       ? fmt::format("{}+", from)
                                  : to == from ? fmt::format("{}", from)
                                               : fmt::format("{}-{}", from, to));
            if (k < 4) from = to + 1;
        }
    }
    out += legend + "\n";
    const auto& sum = r.summary;
    out += fmt::format("Days studied: {} of {}{}Reviews: {}\n", sum.days_studied, r.range.days,
                       dot(s), sum.reviews);
    out += fmt::format("Current streak: {}{}Longest streak: {}\n", days_word(sum.current_streak),
                       dot(s), days_word(sum.longest_streak));
    if (sum.reviews == 0)
        out += fmt::format("No reviews in the last {}.\n", days_word(r.range.days));
    return out;
}

std::string draw_forecast(const GraphForecastResponse& r, const DrawStyle& s) {
    std::string out =
        heading(s, fmt::format("Cards falling due, next {}", days_word(r.range.days)));
    std::vector<BarRow> rows;
    for (const auto& d : r.series) {
        const Day day = day_of_text(d.date);
        const auto wd = std::chrono::weekday(day).iso_encoding();
        static constexpr const char* kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        // Dropping the year and its dash turns 2024-03-09 into "Sat 03-09", so these labels share
        // one width.
        rows.push_back({fmt::format("{} {}", kNames[wd - 1], d.date.substr(5)), d.due});
    }
    out += bar_rows(s, rows);
    out += fmt::format("Total: {}{}Daily average: {:.1f}\n", r.summary.total, dot(s),
                       r.summary.daily_average);
    if (r.summary.total == 0)
        out += "No reviewed card falls due in these days (cards count once rated).\n";
    return out;
}

std::string draw_retention(const GraphRetentionResponse& r, const DrawStyle& s) {
    static constexpr std::pair<std::string_view, const char*> kNames[] = {
        {"today", "Today"},      {"yesterday", "Yesterday"}, {"7d", "Last 7 days"},
        {"30d", "Last 30 days"}, {"365d", "Last 365 days"},  {"all", "All time"},
    };
    std::string out = heading(s, "True retention (reviews of cards past learning not rated again)");
    const auto cell = [](const RecallFields& f) {
        // Six columns hold "100.0%". A cell is 17 columns while the count has at most seven
        // digits, and the two blanks between cells make the 19 of the header.
        return fmt::format("{:>6} of {:<7}", percent(f.retention), f.reviews);
    };
    constexpr std::size_t kTable = 14 + 3 * 19;
    // The total as a bar where the terminal leaves room for one.
    const std::size_t area = s.width > kTable + 12 ? s.width - kTable - 2 : 0;
    out += fmt::format("{:<14}{:<19}{:<19}{}\n", "", "Young (<21d)", "Mature (>=21d)", "Total");
    for (const auto& p : r.periods) {
        // A period without an entry in kNames is shown by its own key.
        std::string_view name = p.period;
        for (const auto& [key, text] : kNames)
            if (key == p.period) name = text;
        std::string line =
            fmt::format("{:<14}{}  {}  {}", name, cell(p.young), cell(p.mature), cell(p.total));
        // A period without a retention value gets no bar, which keeps it apart from a real 0%.
        if (area > 0 && p.total.retention) {
            while (line.size() < kTable) line += ' ';
            line += "  " + bar(s, *p.total.retention, area, p.total.passed > 0);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    out += r.desired_retention ? fmt::format("Desired retention: {}\n",
                                             whole_or_tenth_percent(*r.desired_retention))
                               : std::string("Desired retention: differs between decks\n");
    // Relies on at least one period being there and on the last being the widest, since it alone
    // decides whether there are no reviews yet.
    if (r.periods.back().total.reviews == 0)
        out += "No reviews of cards past learning yet: they count once cards come back.\n";
    return out;
}

// Three bar charts share one row list, cleared between them, and each is scaled to its own largest
// bucket.
std::string draw_memory(const GraphMemoryResponse& r, const DrawStyle& s) {
    const auto trim = [](double v) { return fmt::format("{}", v); };
    std::string out;
    std::vector<BarRow> rows;
    // A bucket without an upper bound is open-ended and gets a "+" label.
    for (const auto& b : r.stability.buckets)
        rows.push_back({b.to ? fmt::format("{}-{}d", trim(b.from), trim(*b.to))
                             : fmt::format("{}d+", trim(b.from)),
                        b.cards});
    // Replaces the first bucket's label whatever its bounds are, so the list must not be empty and
    // that bucket has to end at one day for the label to hold.
    rows.front().label = "<1d";
    // Without a mean the heading simply ends earlier. The unit brings its own leading space.
    const auto mean = [](const std::optional<double>& m, std::string_view unit) {
        return m ? fmt::format(", mean {:.1f}{}", *m, unit) : std::string();
    };
    out += heading(s, "Stability (days)" + mean(r.stability.mean, " days"));
    out += bar_rows(s, rows);
    rows.clear();
    // Unlike the stability buckets, these need an upper bound each, as it is read without a test;
    // the same goes for retrievability below.
    for (const auto& b : r.difficulty.buckets)
        rows.push_back({fmt::format("{:.1f}-{:.1f}", b.from, *b.to), b.cards});
    out += "\n" + heading(s, "Difficulty (1-10)" + mean(r.difficulty.mean, ""));
    out += bar_rows(s, rows);
    rows.clear();
    // Bounds are fractions here, so 0.9 to 1.0 is labelled "90-100%".
    for (const auto& b : r.retrievability.buckets)
        rows.push_back({fmt::format("{:.0f}-{:.0f}%", b.from * 100.0, *b.to * 100.0), b.cards});
    const auto recall = r.retrievability.mean
                            ? fmt::format(", mean {:.1f}%", *r.retrievability.mean * 100.0)
                            : std::string();
    out += "\n" + heading(s, "Retrievability now" + recall);
    out += bar_rows(s, rows);
    out += fmt::format("Reviewed cards: {}\n", r.cards);
    // The charts are still drawn with no cards, as rows of empty bars; this line explains them.
    if (r.cards == 0) out += "No reviewed cards yet: memory shows once cards have been rated.\n";
    return out;
}

}  // namespace kestrune::cli
