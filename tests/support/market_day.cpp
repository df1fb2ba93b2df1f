/*
 * Builds daily and one-minute price bars from a JSON fixture and replays them as Tradier and
 * Alpaca replies, stream messages and order fills. MarketDay::parse must work out the Eastern
 * offset before it reads any bars, because each bar's time is computed from it. The finished data
 * is shared with the handlers that serve installs, and these read the test clock on each request,
 * so a reply holds completed minutes and earlier sessions but nothing later. Stream messages are
 * made from a chosen minute and time span instead of the clock. trade_bar settles open orders
 * against one bar through bar_fill_price.
 */
#include "support/market_day.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/file_text.h"
#include "support/query_text.h"
#include "support/test_paths.h"

namespace kestrune::testing {

using nlohmann::json;

// Filled once by parse and then read through shared pointers by MarketDay and the handlers it
// installs. Both maps hold bars in the fixture's order, oldest first, and much of the code below
// depends on that: it stops at the first late bar, or takes the last match as the newest.
struct MarketDay::Data {
    std::string date;
    std::int64_t open_ms = 0;
    // Negative west of UTC: an open at 13:30 UTC gives 9.5 h - 13.5 h = -4 h, or -14,400,000.
    // Adding it turns UTC into Eastern time and subtracting it turns Eastern into UTC. The one
    // value serves every bar and reply.
    std::int64_t eastern_offset_ms = 0;  // Eastern time minus UTC on the day
    int setup_minute = 0;
    int fall_minute = 0;
    std::string symbol;
    std::map<std::string, std::vector<DayBar>> daily;
    std::map<std::string, std::vector<DayBar>> minutes;
};

namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kDayMs = 86'400'000;
// Minutes counted from Eastern midnight, here 570. The session end is exclusive: 960 - 570 gives
// the 390 one-minute bars of kSessionMinutes, the last of which starts at 15:59.
constexpr std::int64_t kOpenMinute = 9 * 60 + 30;
constexpr std::int64_t kCloseMinute = 16 * 60;
constexpr std::int64_t kPremarketMinute = 4 * 60;
constexpr std::int64_t kPostmarketEndMinute = 20 * 60;
constexpr int kSessionMinutes = 390;
// Limits how many bars a fixture can ask for per symbol. For minute bars this allows 256 days, as
// 256 * 390 = 99,840 while 257 days would need 100,230.
constexpr std::size_t kMaxBars = 100'000;

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, so a leap day falls last in its
    // year and needs no special case.
    y -= m <= 2;
    // An era is 400 years, or 146,097 days, after which the calendar repeats. Subtracting 399 from
    // a negative year makes the division round down, which keeps yoe in 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Numbers the months from March = 0; the -3 is added in unsigned arithmetic and wraps back to
    // the right value. For January 1, (153 * 10 + 2) / 5 + 1 - 1 = 306 days after March 1.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719,468 is the number of days from March 1 of year 0 to the epoch. For 1970-01-01, era 4
    // gives 584,388 and doe is 135,080, which add up to 719,468, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string civil_from_days(std::int64_t z) {
    z += 719468;
    // Rounds down for days before the era start too, so doe stays within 0 to 146,096 and the
    // unsigned arithmetic after it holds.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days so that a plain division by 365 finds the year. Without the
    // corrections the last days of a long era would land in the wrong year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March-based year: January and February belong to the next civil year, so one is
    // added for them.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return text;
}

// Days since the epoch of a "YYYY-MM-DD" text (any time after it ignored).
std::optional<std::int64_t> date_days(const std::string& text) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    // The length test turns away a short form with one-digit month and day, which sscanf alone
    // would accept. Whatever follows the tenth character is left to the caller, as query_time does
    // with a time of day.
    if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    return days_from_civil(y, m, d);
}

// Bar readers add up prices in whole cents and convert last, so no rounding error builds up along
// a series of changes.
double to_dollars(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// A price written with two decimals, as the brokers write stock prices.
double round_cents(double price) { return std::round(price * 100.0) / 100.0; }

// The clock reading in Eastern time.
struct EasternNow {
    std::int64_t day = 0;     // days since the epoch
    std::int64_t minute = 0;  // minute of the day
    std::int64_t second = 0;  // second of the minute
    bool weekday = false;
};

EasternNow eastern(std::int64_t utc_ms, std::int64_t offset_ms) {
    const std::int64_t local = utc_ms + offset_ms;
    EasternNow now;
    // Plain division rounds toward zero, which would put times before the epoch on the wrong day.
    // With local = -1 this gives -86,400,000 / 86,400,000 = -1, and in_day becomes 86,399,999, the
    // last millisecond of that day.
    now.day = local >= 0 ? local / kDayMs : (local - kDayMs + 1) / kDayMs;
    const std::int64_t in_day = local - now.day * kDayMs;
    now.minute = in_day / kMinuteMs;
    now.second = (in_day % kMinuteMs) / 1000;
    // The 11 is 4 for Thursday plus 7 to keep the sum positive for negative days. Day 0 gives 11 %
    // 7 = 4, and day -1 gives 10 % 7 = 3, a Wednesday.
    const std::int64_t dow = ((now.day % 7) + 11) % 7;  // 0 Sunday; the epoch was a Thursday
    now.weekday = dow != 0 && dow != 6;
    return now;
}

std::string two_digits(std::int64_t n) {
    // Room for any long long: GCC cannot tell that n is a clock field, and
    // warns of a cut for a smaller buffer.
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(n));
    return text;
}

// "YYYY-MM-DDTHH:MM:SS" in Eastern time, as Tradier's time-and-sales writes.
std::string eastern_text(std::int64_t utc_ms, std::int64_t offset_ms) {
    const EasternNow at = eastern(utc_ms, offset_ms);
    return civil_from_days(at.day) + "T" + two_digits(at.minute / 60) + ":" + two_digits(at.minute % 60) + ":" +
           two_digits(at.second);
}

// RFC 3339 with the Eastern offset, as Alpaca's clock writes.
std::string eastern_rfc3339(std::int64_t utc_ms, std::int64_t offset_ms) {
    // The minus sign is written as a literal, so the offset must be zero or west of UTC and a
    // whole number of hours: -14,400,000 gives 4 and the suffix "-04:00".
    const std::int64_t hours = -offset_ms / 3'600'000;
    return eastern_text(utc_ms, offset_ms) + "-" + two_digits(hours) + ":00";
}

// RFC 3339 in UTC, as Alpaca's market data writes.
std::string utc_rfc3339(std::int64_t utc_ms) { return eastern_text(utc_ms, 0) + "Z"; }

// The epoch milliseconds a query's start or end names: a date means its
// 00:00 Eastern (for an end, the end of that day); a time of day on the
// date is read too ("YYYY-MM-DD HH:MM" or RFC 3339 with a zone, taken as
// UTC when it ends in Z).
std::optional<std::int64_t> query_time(const std::string& text, std::int64_t offset_ms, bool end) {
    const std::optional<std::int64_t> days = date_days(text);
    if (!days) return std::nullopt;
    // Eastern midnight in UTC: with an offset of -4 h this is 04:00 UTC on the same date.
    const std::int64_t midnight = *days * kDayMs - offset_ms;
    unsigned h = 0;
    unsigned m = 0;
    // Hours and minutes start at character 11, after the date and one separator of whatever kind.
    // Seconds are not read, so 10:05:59 counts as 10:05.
    if (text.size() >= 16 && std::sscanf(text.c_str() + 11, "%2u:%2u", &h, &m) == 2) {
        const std::int64_t at = static_cast<std::int64_t>(h * 60 + m) * kMinuteMs;
        // A trailing Z measures the time from UTC midnight. Any other ending, a numeric zone
        // included, is taken as Eastern by the fixture's own offset.
        return text.back() == 'Z' ? *days * kDayMs + at : midnight + at;
    }
    // A bare end date yields its last millisecond, 23:59:59.999 Eastern, so it is an inclusive
    // bound. Callers that need an exclusive bound add 1.
    return end ? midnight + kDayMs - 1 : midnight;
}

std::optional<std::vector<DayBar>> read_daily(const json& entry, const std::vector<std::string>& dates,
                                              std::int64_t offset_ms) {
    // A daily entry has a first open "p0", one close-to-close change per date in "dc", and a
    // single wick "w" and volume "v" used for all its bars. Prices are in cents.
    if (!entry.is_object() || !entry.contains("dc") || !entry["dc"].is_array()) return std::nullopt;
    const json& changes = entry["dc"];
    if (changes.size() != dates.size()) return std::nullopt;
    // A missing key falls back to a null value, and get then throws a json exception. No test for
    // it is needed here because parse turns that exception into its error text.
    const auto open = entry.value("p0", json()).get<std::int64_t>();
    const auto wick = entry.value("w", json()).get<std::int64_t>();
    const auto volume = entry.value("v", json()).get<std::int64_t>();
    if (open <= 0 || wick < 0 || volume < 0) return std::nullopt;
    std::vector<DayBar> bars;
    std::int64_t last = open;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::optional<std::int64_t> days = date_days(dates[i]);
        if (!days) return std::nullopt;
        // Each bar opens where the one before closed. With last = 10,000, a change of 150 and a
        // wick of 20, the bar opens at 100.00, closes at 101.50, and has a high of 101.70 and a
        // low of 99.80.
        const std::int64_t close = last + changes[i].get<std::int64_t>();
        // Together the two tests say that the low stays above zero, as the low is the smaller of
        // open and close less the wick.
        if (close - wick <= 0 || last - wick <= 0) return std::nullopt;
        bars.push_back({dates[i], *days * kDayMs - offset_ms, to_dollars(last),
                        to_dollars(std::max(last, close) + wick), to_dollars(std::min(last, close) - wick),
                        to_dollars(close), volume});
        last = close;
    }
    return bars;
}

std::optional<std::vector<DayBar>> read_minutes(const json& entry, const std::vector<std::string>& days,
                                                std::int64_t offset_ms) {
    if (!entry.is_object() || !entry.contains("bars") || !entry["bars"].is_array()) return std::nullopt;
    const json& rows = entry["bars"];
    // Every listed day must be a full session, since a row's day and minute are worked out from
    // its position alone. A half day or a gap would shift all rows after it.
    if (rows.size() != days.size() * kSessionMinutes) return std::nullopt;
    std::int64_t last = entry.value("p0", json()).get<std::int64_t>();
    if (last <= 0) return std::nullopt;
    std::vector<DayBar> bars;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& row = rows[i];
        if (!row.is_array() || row.size() != 4) return std::nullopt;
        // Row 391, for example, belongs to days[1] and is minute 1 of it, so it starts at 09:31
        // Eastern.
        const std::string& date = days[i / kSessionMinutes];
        const std::optional<std::int64_t> day = date_days(date);
        if (!day) return std::nullopt;
        // A row is the change from open to close, the wick above, the wick below and the volume in
        // hundreds of shares, with prices in cents. The last value is scaled by 100 when the bar
        // is stored, so 12 means 1,200 shares.
        const auto change = row[0].get<std::int64_t>();
        const auto up = row[1].get<std::int64_t>();
        const auto down = row[2].get<std::int64_t>();
        const std::int64_t close = last + change;
        const std::int64_t low = std::min(last, close) - down;
        if (up < 0 || down < 0 || low <= 0) return std::nullopt;
        const std::int64_t t = *day * kDayMs - offset_ms +
                               (kOpenMinute + static_cast<std::int64_t>(i % kSessionMinutes)) * kMinuteMs;
        bars.push_back({date, t, to_dollars(last), to_dollars(std::max(last, close) + up), to_dollars(low),
                        to_dollars(close), row[3].get<std::int64_t>() * 100});
        // The close carries over into the next row, also across days, so the first minute of a
        // session opens at the last close of the session before.
        last = close;
    }
    return bars;
}

std::vector<std::string> string_list(const json& value) {
    std::vector<std::string> out;
    // A value that is no array, and an array with an item that is no string, both give an empty
    // list. For the daily dates parse reports that as an error.
    if (!value.is_array()) return out;
    for (const json& item : value) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

HttpReply json_reply(const json& body) {
    HttpReply reply = HttpReply::text(200, body.dump());
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

// Tradier writes a list of one as the element itself.
json tradier_list(json items) { return items.size() == 1 ? items[0] : items; }

// Bars starting in [from_ms, to_ms), merged into buckets of `step_ms`
// counted from each session's open; a bucket holds the bars of it that
// are in range.
std::vector<DayBar> aggregate(const std::vector<DayBar>& bars, std::int64_t step_ms, std::int64_t from_ms,
                              std::int64_t to_ms) {
    std::vector<DayBar> out;
    for (const DayBar& bar : bars) {
        // The range is applied to the single bars before merging, so a bucket cut by from_ms or
        // to_ms has the open, extremes and volume of the bars left in it.
        if (bar.t_ms < from_ms || bar.t_ms >= to_ms) continue;
        // Rounds down to a multiple of step_ms since the epoch, so 13:37 UTC falls into the 13:35
        // bucket for five minutes. step_ms must not be zero; callers check the result of step_of
        // before coming here.
        const std::int64_t bucket = bar.t_ms - (bar.t_ms % step_ms);
        // Comparing with just the newest bucket is enough because the bars come in time order.
        // Unsorted bars would open the same bucket twice.
        if (!out.empty() && out.back().t_ms == bucket) {
            DayBar& merged = out.back();
            merged.high = std::max(merged.high, bar.high);
            merged.low = std::min(merged.low, bar.low);
            merged.close = bar.close;
            merged.volume += bar.volume;
        } else {
            // The first bar in range supplies the bucket's open and date; later ones can widen
            // high and low, replace the close and add volume.
            DayBar first = bar;
            first.t_ms = bucket;
            out.push_back(first);
        }
    }
    return out;
}

std::int64_t step_of(const std::string& interval) {
    // Accepts Tradier's and Alpaca's spellings of the same step. Unknown text ends in 0, which
    // callers must treat as unsupported, since the step is used as a divisor.
    if (interval == "1min" || interval == "1Min") return kMinuteMs;
    if (interval == "5min" || interval == "5Min") return 5 * kMinuteMs;
    if (interval == "15min" || interval == "15Min") return 15 * kMinuteMs;
    if (interval == "1Hour") return 60 * kMinuteMs;
    if (interval == "1Day") return kDayMs;
    return 0;
}

// What a symbol trades at on the wall clock: the close of its last
// completed minute, else of its last completed session.
struct Tape {
    double last = 0;
    double prevclose = 0;
    double open = 0;
    double high = 0;
    double low = 0;
    std::int64_t volume = 0;
    std::int64_t last_size = 0;
    // Empty until the first minute of the day is complete. In that state open, high, low and
    // volume are still zero, and the reply builders test this field to send null for the prices
    // instead.
    std::optional<DayBar> minute;  // the last completed minute of the day
};

}  // namespace

namespace {

std::int64_t day_start_ms(const MarketDay::Data& d, std::int64_t now_ms) {
    return eastern(now_ms, d.eastern_offset_ms).day * kDayMs - d.eastern_offset_ms;
}

Tape tape_at(const MarketDay::Data& d, const std::string& symbol, std::int64_t now_ms) {
    Tape tape;
    const std::int64_t today = day_start_ms(d, now_ms);
    if (const auto daily = d.daily.find(symbol); daily != d.daily.end()) {
        for (const DayBar& bar : daily->second) {
            // No break: later bars overwrite earlier ones, which leaves the close of the newest
            // session before today. Today's own daily bar is passed over because its close is not
            // known yet.
            if (bar.t_ms < today) tape.prevclose = bar.close;
        }
    }
    // The fallback for a symbol without completed minutes. Minute bars below replace it.
    tape.last = tape.prevclose;
    const auto minutes = d.minutes.find(symbol);
    if (minutes == d.minutes.end()) return tape;
    for (const DayBar& bar : minutes->second) {
        // A minute counts once it has ended: the 09:30 bar is used from 09:31:00 on. Stopping here
        // is right only because the bars are in time order.
        if (bar.t_ms + kMinuteMs > now_ms) break;
        tape.last = bar.close;
        tape.last_size = bar.volume;
        // Minutes of earlier sessions update the previous close but stay out of today's open,
        // high, low and volume. Where both kinds of bars exist, the last such minute therefore
        // wins over the daily close.
        if (bar.t_ms < today) {
            tape.prevclose = bar.close;
            continue;
        }
        // The first completed minute sets the day's open and gives high and low a real price to
        // start from; from zero, the low would never rise.
        if (!tape.minute) {
            tape.open = bar.open;
            tape.high = bar.high;
            tape.low = bar.low;
        }
        tape.high = std::max(tape.high, bar.high);
        tape.low = std::min(tape.low, bar.low);
        tape.volume += bar.volume;
        tape.minute = bar;
    }
    return tape;
}

json tradier_clock(const MarketDay::Data& d, std::int64_t now_ms) {
    const EasternNow at = eastern(now_ms, d.eastern_offset_ms);
    // These defaults cover weekends and the hours before 04:00 and from 20:00 on. Each range below
    // includes its first minute and excludes its last, so 09:30 is already "open" and 16:00
    // already "postmarket".
    std::string state = "closed";
    std::string next_change = "04:00";
    std::string next_state = "premarket";
    if (at.weekday && at.minute >= kPremarketMinute && at.minute < kOpenMinute) {
        state = "premarket";
        next_change = "09:30";
        next_state = "open";
    } else if (at.weekday && at.minute >= kOpenMinute && at.minute < kCloseMinute) {
        state = "open";
        next_change = "16:00";
        next_state = "postmarket";
    } else if (at.weekday && at.minute >= kCloseMinute && at.minute < kPostmarketEndMinute) {
        state = "postmarket";
        next_change = "20:00";
        next_state = "closed";
    }
    return {{"clock",
             {{"date", civil_from_days(at.day)},
              {"description", "Market is open from 09:30 to 16:00"},
              {"state", state},
              {"timestamp", now_ms / 1000},
              {"next_change", next_change},
              {"next_state", next_state}}}};
}

json tradier_history(const MarketDay::Data& d, const RecordedRequest& request, std::int64_t now_ms) {
    const auto daily = d.daily.find(query_value(request.query, "symbol"));
    if (daily == d.daily.end()) return {{"history", nullptr}};
    const std::string interval = query_value(request.query, "interval");
    if (!interval.empty() && interval != "daily") return {{"history", nullptr}};
    const std::int64_t from =
        query_time(query_value(request.query, "start"), d.eastern_offset_ms, false).value_or(0);
    // Capped one millisecond before today's Eastern midnight, so today's full daily bar cannot
    // reveal a close that has not happened, even if the query asks for a later end.
    const std::int64_t to = std::min(query_time(query_value(request.query, "end"), d.eastern_offset_ms, true)
                                         .value_or(now_ms),
                                     day_start_ms(d, now_ms) - 1);
    json days = json::array();
    for (const DayBar& bar : daily->second) {
        if (bar.t_ms < from || bar.t_ms > to) continue;
        days.push_back({{"date", bar.date},
                        {"open", bar.open},
                        {"high", bar.high},
                        {"low", bar.low},
                        {"close", bar.close},
                        {"volume", bar.volume}});
    }
    if (days.empty()) return {{"history", nullptr}};
    return {{"history", {{"day", tradier_list(std::move(days))}}}};
}

json tradier_timesales(const MarketDay::Data& d, const RecordedRequest& request, std::int64_t now_ms) {
    const auto minutes = d.minutes.find(query_value(request.query, "symbol"));
    const std::int64_t step = step_of(query_value(request.query, "interval"));
    // Steps above 15 minutes are refused here, though step_of knows them for the Alpaca bars. An
    // unknown symbol gets the same null series.
    if (minutes == d.minutes.end() || step == 0 || step > 15 * kMinuteMs) return {{"series", nullptr}};
    const std::int64_t from =
        query_time(query_value(request.query, "start"), d.eastern_offset_ms, false).value_or(0);
    // Only completed minutes have traded by now.
    const std::int64_t to =
        std::min(query_time(query_value(request.query, "end"), d.eastern_offset_ms, true).value_or(now_ms) + 1,
                 now_ms - kMinuteMs + 1);
    json data = json::array();
    for (const DayBar& bar : aggregate(minutes->second, step, from, to)) {
        // The mean of high, low and close is sent as the average price, because a bar carries no
        // volume per price.
        const double vwap = round_cents((bar.high + bar.low + bar.close) / 3);
        data.push_back({{"time", eastern_text(bar.t_ms, d.eastern_offset_ms)},
                        {"timestamp", bar.t_ms / 1000},
                        {"price", vwap},
                        {"open", bar.open},
                        {"high", bar.high},
                        {"low", bar.low},
                        {"close", bar.close},
                        {"volume", bar.volume},
                        {"vwap", vwap}});
    }
    if (data.empty()) return {{"series", nullptr}};
    return {{"series", {{"data", tradier_list(std::move(data))}}}};
}

json tradier_quotes(const MarketDay::Data& d, const RecordedRequest& request, std::int64_t now_ms) {
    json quotes = json::array();
    json unmatched = json::array();
    for (const std::string& symbol : split_commas(query_value(request.query, "symbols"))) {
        // A symbol with either kind of bars is known. The others are listed apart and do not stop
        // the rest of the request.
        if (!d.daily.contains(symbol) && !d.minutes.contains(symbol)) {
            unmatched.push_back(symbol);
            continue;
        }
        const Tape tape = tape_at(d, symbol, now_ms);
        // The distance of bid and ask from the last price, not the whole width between them: at
        // 101.50 the quote is 101.49 to 101.51.
        const double spread = tape.last >= 10 ? 0.01 : 0.005;
        // The last trade is dated to the final second of its minute, so the 09:31 bar gives
        // 09:31:59. Before the day's first completed minute the current time is used.
        const std::int64_t stamp = tape.minute ? tape.minute->t_ms + kMinuteMs - 1'000 : now_ms;
        quotes.push_back({{"symbol", symbol},
                          {"description", symbol},
                          {"exch", "Q"},
                          {"type", symbol == d.symbol ? "stock" : "etf"},
                          {"last", tape.last},
                          {"change", round_cents(tape.last - tape.prevclose)},
                          {"volume", tape.volume},
                          {"open", tape.minute ? json(tape.open) : json()},
                          {"high", tape.minute ? json(tape.high) : json()},
                          {"low", tape.minute ? json(tape.low) : json()},
                          {"close", nullptr},
                          {"bid", round_cents(tape.last - spread)},
                          {"ask", round_cents(tape.last + spread)},
                          {"change_percentage",
                           tape.prevclose > 0 ? round_cents(100 * (tape.last / tape.prevclose - 1)) : 0.0},
                          {"average_volume", 0},
                          {"last_volume", tape.last_size},
                          {"trade_date", stamp},
                          {"prevclose", tape.prevclose},
                          {"bidsize", 5},
                          {"bidexch", "Q"},
                          {"bid_date", now_ms},
                          {"asksize", 5},
                          {"askexch", "Q"},
                          {"ask_date", now_ms},
                          {"root_symbols", symbol}});
    }
    json body = json::object();
    if (!quotes.empty()) body["quote"] = tradier_list(std::move(quotes));
    if (!unmatched.empty()) body["unmatched_symbols"] = {{"symbol", tradier_list(std::move(unmatched))}};
    return {{"quotes", body}};
}

json alpaca_clock(const MarketDay::Data& d, std::int64_t now_ms) {
    const EasternNow at = eastern(now_ms, d.eastern_offset_ms);
    const std::int64_t midnight = at.day * kDayMs - d.eastern_offset_ms;
    const bool open = at.weekday && at.minute >= kOpenMinute && at.minute < kCloseMinute;
    std::int64_t next_open = midnight + kOpenMinute * kMinuteMs;
    // Today's open is still ahead only on a weekday before 09:30. Otherwise the loop moves at
    // least one day and goes on past weekends: from Friday 10:00 it steps over Saturday and Sunday
    // to Monday 09:30.
    if (!at.weekday || at.minute >= kOpenMinute) {
        do {
            next_open += kDayMs;
        } while (!eastern(next_open, d.eastern_offset_ms).weekday);
    }
    std::int64_t next_close = midnight + kCloseMinute * kMinuteMs;
    // While the market is open the next close is today at 16:00. In all other cases it is the end
    // of the session that next_open starts, 390 minutes later.
    if (!open) next_close = next_open + (kCloseMinute - kOpenMinute) * kMinuteMs;
    return {{"timestamp", eastern_rfc3339(now_ms, d.eastern_offset_ms)},
            {"is_open", open},
            {"next_open", eastern_rfc3339(next_open, d.eastern_offset_ms)},
            {"next_close", eastern_rfc3339(next_close, d.eastern_offset_ms)}};
}

json alpaca_bar(const DayBar& bar) {
    return {{"t", utc_rfc3339(bar.t_ms)}, {"o", bar.open},   {"h", bar.high}, {"l", bar.low},
            {"c", bar.close},             {"v", bar.volume}, {"n", 100},      {"vw", round_cents((bar.high + bar.low + bar.close) / 3)}};
}

json alpaca_bars(const MarketDay::Data& d, const std::string& symbol, const RecordedRequest& request,
                 std::int64_t now_ms) {
    const std::string timeframe = query_value(request.query, "timeframe");
    const std::int64_t step = step_of(timeframe);
    const std::int64_t from =
        query_time(query_value(request.query, "start"), d.eastern_offset_ms, false).value_or(0);
    const std::string end_text = query_value(request.query, "end");
    json bars = json::array();
    // Daily bars come ready from the fixture and end before today, while shorter steps are merged
    // from completed minutes. An unknown timeframe or a symbol without such bars gives an empty
    // list, not an error.
    if (step == kDayMs) {
        const std::int64_t to = std::min(query_time(end_text, d.eastern_offset_ms, true).value_or(now_ms),
                                         day_start_ms(d, now_ms) - 1);
        if (const auto daily = d.daily.find(symbol); daily != d.daily.end()) {
            for (const DayBar& bar : daily->second) {
                if (bar.t_ms >= from && bar.t_ms <= to) bars.push_back(alpaca_bar(bar));
            }
        }
    } else if (const auto minutes = d.minutes.find(symbol); step > 0 && minutes != d.minutes.end()) {
        // Same bounds as in tradier_timesales: the +1 turns an inclusive end into an exclusive
        // one, and a minute must have ended by now.
        const std::int64_t to =
            std::min(query_time(end_text, d.eastern_offset_ms, true).value_or(now_ms) + 1, now_ms - kMinuteMs + 1);
        for (const DayBar& bar : aggregate(minutes->second, step, from, to)) bars.push_back(alpaca_bar(bar));
    }
    return {{"bars", bars}, {"symbol", symbol}, {"next_page_token", nullptr}};
}

json alpaca_snapshots(const MarketDay::Data& d, const RecordedRequest& request, std::int64_t now_ms) {
    json reply = json::object();
    for (const std::string& symbol : split_commas(query_value(request.query, "symbols"))) {
        if (!d.daily.contains(symbol) && !d.minutes.contains(symbol)) continue;  // Alpaca leaves them out
        const Tape tape = tape_at(d, symbol, now_ms);
        const std::string at = utc_rfc3339(tape.minute ? tape.minute->t_ms + kMinuteMs - 1'000 : now_ms);
        json snapshot = {{"latestTrade", {{"t", at}, {"x", "V"}, {"p", tape.last}, {"s", 100}, {"c", {"@"}}}},
                         {"latestQuote",
                          {{"t", utc_rfc3339(now_ms)},
                           {"ax", "V"},
                           {"ap", round_cents(tape.last + 0.01)},
                           {"as", 5},
                           {"bx", "V"},
                           {"bp", round_cents(tape.last - 0.01)},
                           {"bs", 5}}}};
        snapshot["minuteBar"] = tape.minute ? alpaca_bar(*tape.minute) : json();
        if (tape.minute) {
            // The running daily bar starts as a copy of the last completed minute, so its close is
            // already the latest price. The other fields are replaced by the day's totals, and the
            // time becomes Eastern midnight like that of the fixture's daily bars.
            DayBar today = *tape.minute;
            today.t_ms = day_start_ms(d, now_ms);
            today.open = tape.open;
            today.high = tape.high;
            today.low = tape.low;
            today.volume = tape.volume;
            snapshot["dailyBar"] = alpaca_bar(today);
        } else {
            snapshot["dailyBar"] = nullptr;
        }
        const std::vector<DayBar> daily = d.daily.contains(symbol) ? d.daily.at(symbol) : std::vector<DayBar>{};
        // Searching from the back finds the newest daily bar before today. The search runs on a
        // local copy, which has to live until the bar is written out.
        const auto before = std::find_if(daily.rbegin(), daily.rend(),
                                         [&](const DayBar& bar) { return bar.t_ms < day_start_ms(d, now_ms); });
        snapshot["prevDailyBar"] = before == daily.rend() ? json() : alpaca_bar(*before);
        reply[symbol] = std::move(snapshot);
    }
    return reply;
}

}  // namespace

std::optional<MarketDay> MarketDay::load(const std::string& name, std::string* error) {
    const std::string path = std::string(test_paths::fixtures_dir()) + "/market_day/" + name + ".json";
    // Opening the file first lets a missing or unreadable fixture be reported by its path instead
    // of as bad JSON.
    if (!std::ifstream(path, std::ios::binary)) {
        if (error != nullptr) *error = "cannot read " + path;
        return std::nullopt;
    }
    return parse(file_text(path), error);
}

std::optional<MarketDay> MarketDay::parse(const std::string& text, std::string* error) {
    // Callers may pass a null error when they do not need the reason, so each failure goes through
    // this test.
    const auto fail = [error](const std::string& why) -> std::optional<MarketDay> {
        if (error != nullptr) *error = why;
        return std::nullopt;
    };
    // With exceptions switched off, malformed text gives a discarded value. That is not an object,
    // so the next test covers both bad syntax and a wrong top-level type.
    const json root = json::parse(text, nullptr, false);
    if (!root.is_object()) return fail("not a JSON object");
    auto data = std::make_shared<Data>();
    // Missing keys and wrong types throw, here and inside read_daily and read_minutes, and are all
    // turned into one error return by the catch below.
    try {
        data->date = root.at("date").get<std::string>();
        data->open_ms = root.at("open_ms").get<std::int64_t>();
        data->setup_minute = root.at("setup_minute").get<int>();
        data->fall_minute = root.at("fall_minute").get<int>();
        data->symbol = root.at("symbol").get<std::string>();
        const std::optional<std::int64_t> day = date_days(data->date);
        if (!day) return fail("bad date");
        // 09:30 Eastern on the date gives Eastern time's offset from UTC.
        data->eastern_offset_ms = *day * kDayMs + kOpenMinute * kMinuteMs - data->open_ms;
        // A real offset is a matter of hours, so a larger one means that open_ms belongs to
        // another day than the date.
        if (std::abs(data->eastern_offset_ms) > 12 * 3'600'000) return fail("open_ms is not 09:30 of the date");
        const std::vector<std::string> dates = string_list(root.at("daily_dates"));
        const std::vector<std::string> minute_days = string_list(root.at("minute_days"));
        if (dates.empty() || dates.size() > kMaxBars || minute_days.size() * kSessionMinutes > kMaxBars) {
            return fail("bad date lists");
        }
        for (const auto& [symbol, entry] : root.at("daily").items()) {
            std::optional<std::vector<DayBar>> bars = read_daily(entry, dates, data->eastern_offset_ms);
            if (!bars) return fail("bad daily bars of " + symbol);
            data->daily.emplace(symbol, std::move(*bars));
        }
        for (const auto& [symbol, entry] : root.at("minutes").items()) {
            std::optional<std::vector<DayBar>> bars = read_minutes(entry, minute_days, data->eastern_offset_ms);
            if (!bars) return fail("bad minute bars of " + symbol);
            data->minutes.emplace(symbol, std::move(*bars));
        }
    } catch (const json::exception& e) {
        return fail(std::string("fixture field: ") + e.what());
    }
    // tradier_quotes and the tests treat this symbol as the main one, so a fixture without a
    // minute series for it is refused at load time.
    if (!data->minutes.contains(data->symbol)) return fail("no minute bars for the watched symbol");
    return MarketDay(std::move(data));
}

const std::string& MarketDay::date() const { return data_->date; }
const std::string& MarketDay::symbol() const { return data_->symbol; }
std::int64_t MarketDay::open_ms() const { return data_->open_ms; }
int MarketDay::setup_minute() const { return data_->setup_minute; }
int MarketDay::fall_minute() const { return data_->fall_minute; }

std::vector<std::string> MarketDay::symbols() const {
    std::vector<std::string> out;
    for (const auto& entry : data_->daily) out.push_back(entry.first);
    for (const auto& entry : data_->minutes) {
        // Leaves out symbols already taken from the daily map, so each appears once. serve relies
        // on this to add one bars route per symbol.
        if (!data_->daily.contains(entry.first)) out.push_back(entry.first);
    }
    return out;
}

std::vector<DayBar> MarketDay::daily(const std::string& symbol) const {
    const auto found = data_->daily.find(symbol);
    return found == data_->daily.end() ? std::vector<DayBar>{} : found->second;
}

std::vector<DayBar> MarketDay::minutes(const std::string& symbol) const {
    const auto found = data_->minutes.find(symbol);
    return found == data_->minutes.end() ? std::vector<DayBar>{} : found->second;
}

std::optional<DayBar> MarketDay::day_minute(const std::string& symbol, int minute) const {
    const auto found = data_->minutes.find(symbol);
    // Minutes count from the open, 0 to 389. Anything outside gives no bar, as does an unknown
    // symbol.
    if (found == data_->minutes.end() || minute < 0 || minute >= kSessionMinutes) return std::nullopt;
    const std::int64_t t = minute_ms(minute);
    // Looks for the time and not a position, because the series may hold earlier days ahead of
    // this one.
    for (const DayBar& bar : found->second) {
        if (bar.t_ms == t) return bar;
    }
    return std::nullopt;
}

void MarketDay::serve(FakeTradier& tradier, const FakeClock& wall) const {
    // Each handler keeps its own share of the data, so it may outlive this MarketDay. The clock is
    // held by plain pointer, so the caller must keep it alive for as long as requests can arrive.
    const std::shared_ptr<const Data> d = data_;
    const Clock* clock = &wall;
    // The time is read inside the handler, not here, so moving the test clock changes the next
    // reply without calling serve again.
    tradier.reply_with("GET", "/markets/clock",
                       [d, clock](const RecordedRequest&) { return json_reply(tradier_clock(*d, clock->now_ms())); });
    tradier.reply_with("GET", "/markets/history", [d, clock](const RecordedRequest& request) {
        return json_reply(tradier_history(*d, request, clock->now_ms()));
    });
    tradier.reply_with("GET", "/markets/timesales", [d, clock](const RecordedRequest& request) {
        return json_reply(tradier_timesales(*d, request, clock->now_ms()));
    });
    tradier.reply_with("GET", "/markets/quotes", [d, clock](const RecordedRequest& request) {
        return json_reply(tradier_quotes(*d, request, clock->now_ms()));
    });
}

void MarketDay::serve(FakeAlpaca& alpaca, const FakeClock& wall) const {
    const std::shared_ptr<const Data> d = data_;
    const Clock* clock = &wall;
    const HttpHandler market_clock =
        alpaca_keyed([d, clock](const RecordedRequest&) { return json_reply(alpaca_clock(*d, clock->now_ms())); });
    // Both trading hosts get the same handler, so a test sees the same clock whichever account it
    // uses.
    alpaca.paper().route("GET", "/v2/clock", market_clock);
    alpaca.live().route("GET", "/v2/clock", market_clock);
    // The symbol is part of the bars path, so each needs a route of its own, and the handler keeps
    // a copy of the name. Snapshots take their symbols from the query and share one route.
    for (const std::string& symbol : symbols()) {
        alpaca.data().route("GET", "/v2/stocks/" + symbol + "/bars",
                            alpaca_keyed([d, clock, symbol](const RecordedRequest& request) {
                                return json_reply(alpaca_bars(*d, symbol, request, clock->now_ms()));
                            }));
    }
    alpaca.data().route("GET", "/v2/stocks/snapshots", alpaca_keyed([d, clock](const RecordedRequest& request) {
                            return json_reply(alpaca_snapshots(*d, request, clock->now_ms()));
                        }));
}

std::vector<MarketDay::Print> MarketDay::prints(const std::string& symbol, const DayBar& bar, int minute, std::int64_t first_ms,
                                                std::int64_t last_ms) const {
    std::int64_t day_volume = 0;
    // The running day volume starts with the full volume of all earlier minutes, so it goes on
    // rising from one minute's prints to the next.
    for (int m = 0; m < minute; ++m) {
        if (const std::optional<DayBar> earlier = day_minute(symbol, m)) day_volume += earlier->volume;
    }
    const bool green = bar.close >= bar.open;
    // Walks the bar through its four prices in a plausible order: a rising or flat bar touches its
    // low before its high, a falling one its high first. The last print is the close.
    const double prices[] = {bar.open, green ? bar.low : bar.high, green ? bar.high : bar.low, bar.close};
    // Fixture volumes are multiples of 100, so four equal parts add up exactly: 1,200 gives 4 *
    // 300. A bar with no volume still gets prints of one share each.
    const std::int64_t size = std::max<std::int64_t>(1, bar.volume / 4);
    std::vector<Print> out;
    for (int i = 0; i < 4; ++i) {
        day_volume += size;
        // Multiplying before dividing puts the last print exactly on last_ms. A span of 59,000 ms
        // gives offsets of 0, 19,666, 39,333 and 59,000.
        out.push_back({prices[i], size, day_volume, first_ms + (last_ms - first_ms) * i / 3});
    }
    return out;
}

std::vector<std::string> MarketDay::tradier_stream_lines(const std::string& symbol, int minute, std::int64_t first_ms,
                                                        std::int64_t last_ms) const {
    const std::optional<DayBar> bar = day_minute(symbol, minute);
    if (!bar) return {};
    std::vector<std::string> lines;
    for (const Print& print : prints(symbol, *bar, minute, first_ms, last_ms)) {
        // Trade prices, sizes, volumes and times go out as text, unlike the bid and ask of the
        // quote below. Dumping the number keeps its shortest form, such as 101.5.
        const std::string price = json(print.price).dump();
        lines.push_back(json{{"type", "trade"},
                             {"symbol", symbol},
                             {"exch", "Q"},
                             {"price", price},
                             {"size", std::to_string(print.size)},
                             {"cvol", std::to_string(print.day_volume)},
                             {"date", std::to_string(print.t_ms)},
                             {"last", price}}
                            .dump());
    }
    // The quote follows the trades and bears the time of the last one, so a reader that takes
    // lines in order ends with bid and ask one cent either side of the close.
    const std::string stamp = std::to_string(last_ms);
    lines.push_back(json{{"type", "quote"},
                         {"symbol", symbol},
                         {"bid", round_cents(bar->close - 0.01)},
                         {"bidsz", 5},
                         {"bidexch", "Q"},
                         {"biddate", stamp},
                         {"ask", round_cents(bar->close + 0.01)},
                         {"asksz", 5},
                         {"askexch", "Q"},
                         {"askdate", stamp}}
                        .dump());
    return lines;
}

std::string MarketDay::alpaca_stream_message(const std::string& symbol, int minute, std::int64_t first_ms,
                                             std::int64_t last_ms) const {
    const std::optional<DayBar> bar = day_minute(symbol, minute);
    if (!bar) return "";
    json events = json::array();
    // Ten ids are set aside per minute and four are used, so ids do not repeat between minutes of
    // a symbol: minute 7 sends 71 to 74.
    std::int64_t trade_id = static_cast<std::int64_t>(minute) * 10;
    for (const Print& print : prints(symbol, *bar, minute, first_ms, last_ms)) {
        events.push_back({{"T", "t"},
                          {"i", ++trade_id},
                          {"S", symbol},
                          {"x", "V"},
                          {"p", print.price},
                          {"s", print.size},
                          {"c", {"@"}},
                          {"z", "C"},
                          {"t", utc_rfc3339(print.t_ms)}});
    }
    // The quote shares one array with the trades and comes last, so the whole minute arrives as a
    // single message.
    events.push_back({{"T", "q"},
                      {"S", symbol},
                      {"bx", "V"},
                      {"bp", round_cents(bar->close - 0.01)},
                      {"bs", 5},
                      {"ax", "V"},
                      {"ap", round_cents(bar->close + 0.01)},
                      {"as", 5},
                      {"c", {"R"}},
                      {"z", "C"},
                      {"t", utc_rfc3339(last_ms)}});
    return events.dump();
}

void trade_bar(FakeAlpaca& alpaca, const std::string& symbol, const DayBar& bar) {
    const auto price_of = [](const json& value) {
        // Prices arrive as text, or as null where the order type has none. Null becomes 0.0, which
        // bar_fill_price does not look at for that type.
        return value.is_string() ? std::stod(value.get<std::string>()) : 0.0;
    };
    for (const json& order : alpaca.orders()) {
        const std::string status = order.value("status", "");
        // Finished orders are passed over, so calling this for bar after bar does not fill an
        // order twice.
        if (order.value("symbol", "") != symbol ||
            (status != "new" && status != "accepted" && status != "partially_filled")) {
            continue;
        }
        // The order is constant here, so the price keys must be present, if only with null; the
        // operator does not add missing ones.
        const std::optional<double> price = bar_fill_price(bar, order.value("side", "") == "buy",
                                                           order.value("type", ""), price_of(order["limit_price"]),
                                                           price_of(order["stop_price"]));
        // An order the bar does not reach keeps its state and can be tried against a later bar.
        if (!price) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", *price);
        // The whole quantity is filled at one price, whatever the bar's volume, and is dated 30
        // seconds into the bar's minute.
        alpaca.set_order_fields(order.value("id", ""), {{"status", "filled"},
                                                        {"filled_qty", order["qty"]},
                                                        {"filled_avg_price", text},
                                                        {"filled_at", utc_rfc3339(bar.t_ms + 30'000)}});
    }
}

std::optional<double> bar_fill_price(const DayBar& bar, bool buy, const std::string& type, double limit,
                                     double stop) {
    if (type == "market") return bar.open;
    if (type == "limit") {
        // A buy limit fills when the low reaches it, at the better of open and limit. With a limit
        // of 100, an open at 99 fills at 99, while an open at 101 with a low of 99.50 fills at
        // 100. A sell mirrors this with the high.
        if (buy) return bar.low <= limit ? std::optional<double>(std::min(bar.open, limit)) : std::nullopt;
        return bar.high >= limit ? std::optional<double>(std::max(bar.open, limit)) : std::nullopt;
    }
    if (type == "stop") {
        // A stop fills at the worse of open and stop, as a gap leaves no trade at the stop itself.
        // A buy stop at 102 fills at 103 if the bar opens there, and at 102 if it opens at 101 and
        // rises through.
        if (buy) return bar.high >= stop ? std::optional<double>(std::max(bar.open, stop)) : std::nullopt;
        return bar.low <= stop ? std::optional<double>(std::min(bar.open, stop)) : std::nullopt;
    }
    // Other order types never fill here, so trade_bar leaves them open.
    return std::nullopt;
}

}  // namespace kestrune::testing
