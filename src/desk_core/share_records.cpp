#include "desk_core/share_records.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kestrune {
namespace {

// Enough for every order a row follows at once and those it followed
// lately: a late copy, a re-adoption or a cancel's read of one of them
// finds what it executed already taken.
constexpr std::size_t kMostOrdersKept = 64;

std::int64_t magnitude(std::int64_t shares) { return shares < 0 ? -shares : shares; }

bool read_number(std::string_view text, std::int64_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

// Splits `text` at each `separator`.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

// "records;agreed;last_read;disagreeing_reads;id=shares,id=shares"
std::string share_records_text(const ShareRecords& records) {
    if (!records.known) return {};
    std::string text = std::to_string(records.records) + ";" + std::to_string(records.agreed) + ";" +
                       std::to_string(records.last_read) + ";" + std::to_string(records.disagreeing_reads) + ";";
    bool first = true;
    for (const auto& [id, shares] : records.executed) {
        text += (first ? "" : ",") + id + "=" + std::to_string(shares);
        first = false;
    }
    return text;
}

ShareRecords parse_share_records(const std::string& text) {
    ShareRecords records;
    const std::vector<std::string_view> fields = split(text, ';');
    std::int64_t reads = 0;
    if (fields.size() != 5 || !read_number(fields[0], records.records) || !read_number(fields[1], records.agreed) ||
        !read_number(fields[2], records.last_read) || !read_number(fields[3], reads)) {
        return {};
    }
    records.disagreeing_reads = static_cast<std::int32_t>(std::clamp<std::int64_t>(reads, 0, kMostLaggingReads));
    if (!fields[4].empty()) {
        for (const std::string_view item : split(fields[4], ',')) {
            const std::size_t equals = item.rfind('=');
            std::int64_t shares = 0;
            if (equals == std::string_view::npos || equals == 0 || !read_number(item.substr(equals + 1), shares) ||
                shares < 0) {
                return {};
            }
            if (records.executed.size() < kMostOrdersKept) {
                records.executed.emplace_back(std::string(item.substr(0, equals)), shares);
            }
        }
    }
    records.known = true;
    return records;
}

void begin_share_records(ShareRecords& records, std::int64_t held) {
    if (records.known) return;
    records.known = true;
    records.records = records.agreed = records.last_read = held;
    records.disagreeing_reads = 0;
}

void note_executions(ShareRecords& records, const std::string& order_id, OrderSide side, std::int64_t executed) {
    if (order_id.empty() || executed < 0) return;
    auto found = std::find_if(records.executed.begin(), records.executed.end(),
                              [&order_id](const auto& entry) { return entry.first == order_id; });
    if (found == records.executed.end()) {
        if (records.executed.size() >= kMostOrdersKept) records.executed.erase(records.executed.begin());
        records.executed.emplace_back(order_id, 0);
        found = std::prev(records.executed.end());
    }
    if (executed <= found->second) return;
    const std::int64_t added = executed - found->second;
    found->second = executed;
    if (!records.known) return;
    records.records += is_buy_side(side) ? added : -added;
}

std::int64_t sellable_shares(const ShareRecords& records) {
    if (!records.known) return 0;
    if ((records.records > 0) != (records.last_read > 0) || (records.records < 0) != (records.last_read < 0)) return 0;
    return magnitude(records.records) <= magnitude(records.last_read) ? records.records : records.last_read;
}

std::int64_t shown_shares(bool present, std::int64_t shares) { return present ? shares : 0; }

ReadVerdict weigh_read(ShareRecords& records, std::int64_t shown, bool orders_read) {
    records.last_read = shown;
    if (!records.known || shown == records.records) {
        records.known = true;
        records.records = records.agreed = shown;
        records.disagreeing_reads = 0;
        return ReadVerdict::agrees;
    }
    if (!orders_read) return ReadVerdict::lags;
    if (records.disagreeing_reads < kMostLaggingReads) {
        ++records.disagreeing_reads;
        return ReadVerdict::lags;
    }
    records.records = records.agreed = shown;
    records.disagreeing_reads = 0;
    return ReadVerdict::brokers_word;
}

}  // namespace kestrune
