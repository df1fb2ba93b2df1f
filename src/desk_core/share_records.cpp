#include "desk_core/share_records.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <optional>
#include <string_view>

namespace kestrune {
namespace {

// Enough for every order a row follows at once and those it followed
// lately: a late copy, a re-adoption or a cancel's read of one of them
// finds what it executed already taken.
constexpr std::size_t kMostOrdersKept = 64;
// The executions of one group whose every order is a point; those past
// them only in the order noted.
constexpr std::size_t kMostInAnyOrder = 8;
// A stored text with more entries than any row keeps is damaged.
constexpr std::size_t kMostEntriesRead = 4096;

std::int64_t magnitude(std::int64_t shares) { return shares < 0 ? -shares : shares; }

bool read_number(std::string_view text, std::int64_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

// Splits `text` at each `separator`; an empty text has no parts.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    if (text.empty()) return parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// "id=shares,…" ("id=?" for an order not read since the records began).
bool read_executed(std::string_view text, ShareRecords& records) {
    const std::vector<std::string_view> items = split(text, ',');
    if (items.size() > kMostEntriesRead) return false;
    for (const std::string_view item : items) {
        const std::size_t equals = item.rfind('=');
        if (equals == std::string_view::npos || equals == 0) return false;
        const std::string_view count = item.substr(equals + 1);
        std::int64_t shares = kNotReadSinceBegun;
        if (count != "?" && (!read_number(count, shares) || shares < 0)) return false;
        records.executed.emplace_back(std::string(item.substr(0, equals)), shares);
    }
    return true;
}

// "a,b/c/…": the groups of executions, each of signed shares, as just
// noted (no read has followed them yet).
bool read_unshown(std::string_view text, ShareRecords& records) {
    const std::vector<std::string_view> groups = split(text, '/');
    if (groups.size() > kMostEntriesRead) return false;
    std::size_t entries = 0;
    for (const std::string_view group : groups) {
        records.unshown.emplace_back();
        records.reads_after.push_back(0);
        for (const std::string_view item : split(group, ',')) {
            std::int64_t shares = 0;
            if (++entries > kMostEntriesRead || !read_number(item, shares) || shares == 0) return false;
            records.unshown.back().push_back(shares);
        }
    }
    return true;
}

// "n,m,…": the reads that followed each group, one count a group.
bool read_reads_after(std::string_view text, ShareRecords& records) {
    const std::vector<std::string_view> counts = split(text, ',');
    if (counts.size() != records.unshown.size()) return false;
    for (std::size_t group = 0; group < counts.size(); ++group) {
        std::int64_t reads = 0;
        if (!read_number(counts[group], reads) || reads < 0) return false;
        records.reads_after[group] = static_cast<std::int32_t>(std::min<std::int64_t>(reads, kLongestLag + 1));
    }
    return true;
}

// Shares no account holds: a stored figure beyond them is damaged, and
// sums of them never overflow.
bool plausible(std::int64_t shares) { return magnitude(shares) <= 1'000'000'000'000LL; }

// The earlier form kept only the records' total beside the agreed read:
// the executions between them read as one.
ShareRecords parse_earlier_form(const std::vector<std::string_view>& fields) {
    ShareRecords records;
    std::int64_t total = 0;
    std::int64_t reads = 0;
    if (!read_number(fields[0], total) || !read_number(fields[1], records.agreed) ||
        !read_number(fields[2], records.last_read) || !read_number(fields[3], reads) ||
        !read_executed(fields[4], records) || !plausible(total) || !plausible(records.agreed)) {
        return {};
    }
    if (total != records.agreed) {
        records.unshown.push_back({total - records.agreed});
        records.reads_after.push_back(0);
    }
    records.records = total;
    records.known = true;
    return records;
}

std::int64_t group_sum(const std::vector<std::int64_t>& group) {
    return std::accumulate(group.begin(), group.end(), std::int64_t{0});
}

std::int64_t points_end(const ShareRecords& records) {
    std::int64_t end = records.agreed;
    for (const std::vector<std::int64_t>& group : records.unshown) end += group_sum(group);
    return end;
}

// Calls `visit(point, shown_groups)` for each point a read may show: the
// agreed shares plus every group before one (`shown_groups` of them) and
// any of that one's executions; last, the records themselves.
template <typename Visit>
void for_each_point(const ShareRecords& records, Visit visit) {
    std::int64_t base = records.agreed;
    for (std::size_t index = 0; index < records.unshown.size(); ++index) {
        const std::vector<std::int64_t>& group = records.unshown[index];
        const std::size_t any_order = std::min(group.size(), kMostInAnyOrder);
        for (std::uint32_t chosen = 0; chosen < (1U << any_order); ++chosen) {
            std::int64_t point = base;
            for (std::size_t entry = 0; entry < any_order; ++entry) {
                if ((chosen >> entry) & 1U) point += group[entry];
            }
            visit(point, index);
        }
        std::int64_t point =
            std::accumulate(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(any_order), base);
        for (std::size_t entry = any_order; entry < group.size(); ++entry) {
            point += group[entry];
            visit(point, index);
        }
        base += group_sum(group);
    }
    visit(base, records.unshown.size());
}

// How many groups of the row's own executions a read showing `shown` has
// passed, when a point of them short of the records explains it; none when
// no such point does. A read between two points (an order read once after
// several executions) is not explained: it may as well be the account as it
// stands after a change outside the desk.
std::optional<std::size_t> groups_shown(const ShareRecords& records, std::int64_t shown) {
    std::optional<std::size_t> passed;
    for_each_point(records, [&](std::int64_t point, std::size_t groups) {
        if (!passed && point == shown && groups < records.unshown.size()) passed = groups;
    });
    return passed;
}

// The change no record explains in a read showing `shown`: were the read
// taken at any point of the own executions, the account would now hold the
// records plus (`shown` less that point). The change is the one that
// leaves the fewest shares, none when two points leave opposite sides.
std::int64_t outside_change(const ShareRecords& records, std::int64_t shown) {
    std::optional<std::int64_t> fewest;
    for_each_point(records, [&](std::int64_t point, std::size_t) {
        const std::int64_t held = records.records + shown - point;
        if (!fewest) {
            fewest = held;
        } else if ((held > 0 && *fewest < 0) || (held < 0 && *fewest > 0)) {
            fewest = 0;
        } else if (magnitude(held) < magnitude(*fewest)) {
            fewest = held;
        }
    });
    return *fewest - records.records;
}

// Whether `change` leaves the records with fewer shares (or none).
bool to_fewer(std::int64_t records, std::int64_t change) {
    const std::int64_t after = records + change;
    return magnitude(after) < magnitude(records) || (after > 0 && records < 0) || (after < 0 && records > 0);
}

void agree(ShareRecords& records, std::int64_t shown) {
    records.known = true;
    records.records = records.agreed = shown;
    records.unshown.clear();
    records.reads_after.clear();
    records.outside = 0;
    records.outside_reads = 0;
}

void open_group(ShareRecords& records) {
    records.unshown.emplace_back();
    records.reads_after.push_back(0);
}

// Executions noted after a read go into a group of their own.
void close_group(ShareRecords& records) {
    if (!records.unshown.empty() && !records.unshown.back().empty()) open_group(records);
}

// The oldest `count` groups are shown: the agreed shares hold them.
void take_as_shown(ShareRecords& records, std::size_t count) {
    for (std::size_t group = 0; group < count; ++group) records.agreed += group_sum(records.unshown[group]);
    const auto shown = static_cast<std::ptrdiff_t>(count);
    records.unshown.erase(records.unshown.begin(), records.unshown.begin() + shown);
    records.reads_after.erase(records.reads_after.begin(), records.reads_after.begin() + shown);
}

// One more read followed every group of executions noted so far; those
// more reads have followed than any lag lasts are shown, so that a read
// still lacking them is weighed as the change it is.
void count_read(ShareRecords& records) {
    std::size_t past_lag = 0;
    for (std::size_t group = 0; group < records.unshown.size(); ++group) {
        const bool empty = records.unshown[group].empty();
        if (!empty) ++records.reads_after[group];
        if (past_lag == group && (empty || records.reads_after[group] > kLongestLag)) past_lag = group + 1;
    }
    take_as_shown(records, past_lag);
}

void note_afresh(ShareRecords& records, const std::string& order_id) {
    const auto found = std::find_if(records.executed.begin(), records.executed.end(),
                                    [&order_id](const auto& entry) { return entry.first == order_id; });
    if (found != records.executed.end()) {
        found->second = kNotReadSinceBegun;
    } else if (!order_id.empty()) {
        records.executed.emplace_back(order_id, kNotReadSinceBegun);
    }
}

}  // namespace

// "agreed;last_read;outside;outside_reads;unshown,…/…;id=shares,…"
std::string share_records_text(const ShareRecords& records) {
    if (!records.known) return {};
    std::string text = std::to_string(records.agreed) + ";" + std::to_string(records.last_read) + ";" +
                       std::to_string(records.outside) + ";" + std::to_string(records.outside_reads) + ";";
    for (std::size_t group = 0; group < records.unshown.size(); ++group) {
        if (group > 0) text += '/';
        for (std::size_t entry = 0; entry < records.unshown[group].size(); ++entry) {
            if (entry > 0) text += ',';
            text += std::to_string(records.unshown[group][entry]);
        }
    }
    text += ';';
    for (std::size_t entry = 0; entry < records.executed.size(); ++entry) {
        const auto& [id, shares] = records.executed[entry];
        if (entry > 0) text += ',';
        text += id;
        text += '=';
        text += shares == kNotReadSinceBegun ? std::string("?") : std::to_string(shares);
    }
    text += ';';
    for (std::size_t group = 0; group < records.reads_after.size(); ++group) {
        if (group > 0) text += ',';
        text += std::to_string(records.reads_after[group]);
    }
    return text;
}

ShareRecords parse_share_records(const std::string& text) {
    const std::vector<std::string_view> fields = split(text, ';');
    if (fields.size() == 5) return parse_earlier_form(fields);
    ShareRecords records;
    std::int64_t reads = 0;
    if ((fields.size() != 6 && fields.size() != 7) || !read_number(fields[0], records.agreed) ||
        !read_number(fields[1], records.last_read) || !read_number(fields[2], records.outside) ||
        !read_number(fields[3], reads) || !read_unshown(fields[4], records) || !read_executed(fields[5], records) ||
        (fields.size() == 7 && !read_reads_after(fields[6], records)) || !plausible(records.agreed) ||
        !plausible(records.outside)) {
        return {};
    }
    for (const std::vector<std::int64_t>& group : records.unshown) {
        if (!std::all_of(group.begin(), group.end(), plausible)) return {};
    }
    records.outside_reads = static_cast<std::int32_t>(std::clamp<std::int64_t>(reads, 0, kMostLaggingReads));
    if (records.outside == 0) records.outside_reads = 0;
    records.records = points_end(records);
    records.known = plausible(records.records);
    return records.known ? records : ShareRecords{};
}

void begin_share_records(ShareRecords& records, std::int64_t held, const std::vector<std::string>& followed) {
    if (records.known) return;
    agree(records, held);
    records.last_read = held;
    for (const std::string& id : followed) note_afresh(records, id);
}

void note_executions(ShareRecords& records, const std::string& order_id, OrderSide side, std::int64_t executed) {
    if (order_id.empty() || executed < 0) return;
    auto found = std::find_if(records.executed.begin(), records.executed.end(),
                              [&order_id](const auto& entry) { return entry.first == order_id; });
    if (found == records.executed.end()) {
        records.executed.emplace_back(order_id, 0);
        found = std::prev(records.executed.end());
    } else if (found->second == kNotReadSinceBegun) {
        found->second = executed;
        return;
    }
    if (executed <= found->second) return;
    const std::int64_t added = executed - found->second;
    found->second = executed;
    if (!records.known) return;
    const std::int64_t signed_added = is_buy_side(side) ? added : -added;
    // A change to more shares that reads already showed was this execution
    // adding to the lot, as far as it goes: shown before a read of its order
    // could say so. Left unshown, every later read without it would lag it.
    // Never a sale: the desk sized it by the fewer shares an outside sale
    // left, and the two are apart.
    const bool explains = records.outside != 0 && (records.outside > 0) == (signed_added > 0) &&
                          !to_fewer(records.records, signed_added) && !to_fewer(records.records, records.outside);
    records.records += signed_added;
    const std::int64_t shown = explains ? (signed_added > 0 ? std::min(records.outside, signed_added)
                                                            : std::max(records.outside, signed_added))
                                        : 0;
    if (shown != 0) {
        records.agreed += shown;
        records.outside -= shown;
        if (records.outside == 0) records.outside_reads = 0;
    }
    if (signed_added == shown) return;
    if (records.unshown.empty()) open_group(records);
    records.unshown.back().push_back(signed_added - shown);
}

bool executions_taken(const ShareRecords& records, const std::string& order_id, std::int64_t executed) {
    const auto found = std::find_if(records.executed.begin(), records.executed.end(),
                                    [&order_id](const auto& entry) { return entry.first == order_id; });
    return records.known && found != records.executed.end() && found->second != kNotReadSinceBegun &&
           executed <= found->second;
}

void keep_followed_orders(ShareRecords& records, const std::vector<std::string>& followed) {
    auto& kept = records.executed;
    for (auto entry = kept.begin(); entry != kept.end() && kept.size() > kMostOrdersKept;) {
        if (std::find(followed.begin(), followed.end(), entry->first) != followed.end()) {
            ++entry;
        } else {
            entry = kept.erase(entry);
        }
    }
}

std::int64_t sellable_shares(const ShareRecords& records) {
    if (!records.known || records.records == 0) return 0;
    if (records.outside == 0 || !to_fewer(records.records, records.outside)) return records.records;
    const std::int64_t left = records.records + records.outside;
    return (left > 0) == (records.records > 0) ? left : 0;
}

std::int64_t shown_shares(bool present, std::int64_t shares) { return present ? shares : 0; }

ReadVerdict weigh_read(ShareRecords& records, std::int64_t shown, const UnreadOrders& unread) {
    records.last_read = shown;
    if (!records.known || shown == records.records) {
        agree(records, shown);
        return ReadVerdict::agrees;
    }
    count_read(records);
    // A read that lags says nothing new: an outside change an earlier read
    // showed still stands. The executions it has passed are the broker's:
    // a later read does not go back before them.
    if (const std::optional<std::size_t> passed = groups_shown(records, shown)) {
        take_as_shown(records, *passed);
        close_group(records);
        return ReadVerdict::lags;
    }
    close_group(records);
    const std::int64_t change = outside_change(records, shown);
    if (change != records.outside) {
        records.outside = change;
        records.outside_reads = 0;
    }
    // An order sent without a known outcome may be what the read shows
    // more of: its lookup books it, and the change stays unexplained.
    const bool may_be_unnamed_order = unread.unnamed && !to_fewer(records.records, change);
    if (records.outside_reads < kMostLaggingReads || may_be_unnamed_order) {
        records.outside_reads = std::min(records.outside_reads + 1, kMostLaggingReads);
        return ReadVerdict::outside;
    }
    records.agreed += change;
    records.records += change;
    records.outside = 0;
    records.outside_reads = 0;
    for (const std::string& id : unread.ids) note_afresh(records, id);
    return ReadVerdict::brokers_word;
}

std::int64_t sellable_by_read(const ShareRecords& records, std::int64_t shown) {
    ShareRecords weighed = records;
    UnreadOrders unweighed;
    unweighed.unnamed = true;
    static_cast<void>(weigh_read(weighed, shown, unweighed));
    return sellable_shares(weighed);
}

}  // namespace kestrune
