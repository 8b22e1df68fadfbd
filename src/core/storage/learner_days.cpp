#include "storage/learner_days.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>

#include "storage/known_settings.hpp"
#include "storage/storage.hpp"

namespace kestrune {

namespace {

constexpr std::int64_t kDay = 86400;
// The most dates the map keeps day-starts for, about 360 years: an instant
// beyond them (a stray stored time) has its own few computed instead.
constexpr std::int64_t kMaxDates = std::int64_t{1} << 17;
// How far from the date of the fixed boundary an instant's own day can be:
// zones' offsets lie within 26 hours of each other.
constexpr std::int64_t kReach = 3;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The date among `starts` (day-starts of the dates from `first` on) whose
// day-start is at or before t and whose next one is after it, walked to
// from the estimate e.
std::int64_t locate(const std::vector<std::int64_t>& starts, std::int64_t first, std::int64_t t,
                    std::int64_t e) {
    auto i = e - first;
    const auto n = static_cast<std::int64_t>(starts.size());
    while (i > 0 && starts[static_cast<std::size_t>(i)] > t) --i;
    while (i + 1 < n && starts[static_cast<std::size_t>(i + 1)] <= t) ++i;
    return first + i;
}

}  // namespace

Day LearnerDays::day_of(Instant t) const {
    if (!exact()) return std::chrono::floor<std::chrono::days>(t - start);
    DayMap map(*this);
    return map.day_of(t.time_since_epoch().count());
}

Instant LearnerDays::start_of(Day d) const {
    if (!exact()) return std::chrono::time_point_cast<std::chrono::seconds>(d) + start;
    return day_start_on(d.time_since_epoch().count(), *day_start, zone);
}

std::string LearnerDays::sql_shift() const {
    return fmt::format("{} seconds", -start.count());
}

bool DayMap::cover(std::int64_t lo, std::int64_t hi) {
    const auto n = static_cast<std::int64_t>(starts_.size());
    if (n > 0 && lo >= first_ && hi < first_ + n) return true;
    // Grown by at least its size on the side that lacks, so a scan that
    // wanders from one end of the history to the other computes each date
    // about once.
    std::int64_t from = lo, to = hi;
    if (n > 0) {
        from = lo < first_ ? std::min(lo, first_ - n) : first_;
        to = hi >= first_ + n ? std::max(hi, first_ + 2 * n - 1) : first_ + n - 1;
        if (to - from + 1 > kMaxDates) {
            from = std::min(lo, first_);
            to = std::max(hi, first_ + n - 1);
        }
    } else {
        from = lo - 32;
        to = hi + 32;
    }
    if (to - from + 1 > kMaxDates) return false;
    std::vector<std::int64_t> grown;
    grown.reserve(static_cast<std::size_t>(to - from + 1));
    for (std::int64_t d = from; d <= to; ++d) {
        if (n > 0 && d >= first_ && d < first_ + n) {
            grown.push_back(starts_[static_cast<std::size_t>(d - first_)]);
            continue;
        }
        grown.push_back(day_start_on(d, *days_.day_start, days_.zone).time_since_epoch().count());
    }
    first_ = from;
    starts_ = std::move(grown);
    return true;
}

Day DayMap::day_of(std::int64_t t) {
    const std::int64_t e = floor_div(t - days_.start.count(), kDay);
    if (!days_.exact()) return Day(std::chrono::days(e));
    if (cover(e - kReach, e + kReach)) return Day(std::chrono::days(locate(starts_, first_, t, e)));
    std::vector<std::int64_t> near;
    for (std::int64_t d = e - kReach; d <= e + kReach; ++d)
        near.push_back(day_start_on(d, *days_.day_start, days_.zone).time_since_epoch().count());
    return Day(std::chrono::days(locate(near, e - kReach, t, e)));
}

std::string day_text(Day d) {
    return date::format("%Y-%m-%d", d);
}

Result<LearnerDays> learner_days(Storage& storage, Instant now) {
    // The day holding `now` is named by the local date of its day-start, and
    // the start's distance from that date's midnight (read as UTC) is the
    // fixed boundary. Without a day-start that is 0: UTC days. With one,
    // every other day finds its own start from there.
    KESTRUNE_ASSIGN(const auto day, storage.learner_day(now));
    KESTRUNE_ASSIGN(const auto setting, storage.get_setting(day_start_setting().key));
    LearnerDays out;
    if (setting) {
        out.day_start = parse_day_start(*setting);
        out.zone = storage.zone();
    }
    const std::int64_t start = day.start.time_since_epoch().count();
    const std::int64_t local = storage.zone().local_at(start);
    const std::int64_t local_midnight = local - (((local % 86400) + 86400) % 86400);
    out.start = std::chrono::seconds(start - local_midnight);
    return out;
}

}  // namespace kestrune
