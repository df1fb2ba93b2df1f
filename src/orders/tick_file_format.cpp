/*
 * Turns quotes into fixed-size binary records and works out which session day and how much of a
 * file they belong to. The recorder drops a quote whose day is 0, buffers the rest as records, and
 * serialises them in batches once the file's torn tail is cut.
 */
#include "orders/tick_file_format.h"

#include <bit>

#include "foundation/time/eastern_time.h"

namespace kestrune {
namespace {

// Both bounds are inclusive minutes of the day, 570 to 959, so 16:00 (960) is already outside.
constexpr int kSessionFirstMinute = 9 * 60 + 30;
constexpr int kSessionLastMinute = 15 * 60 + 59;

template <typename Bits>
void append_little_endian(Bits bits, std::string& out) {
    // Shifting out the lowest byte first gives the same file whatever the host's byte order.
    for (std::size_t i = 0; i < sizeof(Bits); ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xffu));
}

}  // namespace

TickRecord tick_record_of(const Quote& quote) {
    TickRecord tick;
    tick.ts_ms = quote.updated_ms;
    tick.bid = static_cast<float>(quote.bid);
    tick.ask = static_cast<float>(quote.ask);
    tick.last = static_cast<float>(quote.last);
    tick.bid_size = static_cast<float>(quote.bid_size);
    tick.ask_size = static_cast<float>(quote.ask_size);
    tick.last_size = static_cast<float>(quote.last_size);
    tick.volume = quote.volume;
    tick.trade = quote.source == "trade" || quote.source == "tradex" || quote.source == "timesale";
    return tick;
}

int regular_session_day(std::int64_t ts_ms) {
    const EasternTime t = eastern_parts(ts_ms);
    if (t.year <= 0) return 0;
    const int minute_of_day = t.hour * 60 + t.minute;
    if (minute_of_day < kSessionFirstMinute || minute_of_day > kSessionLastMinute) return 0;
    return t.year * 10000 + t.month * 100 + t.day;
}

void append_tick_record(const TickRecord& tick, std::string& out) {
    // The order of these appends is the file layout, and their widths must add up to
    // kTickRecordSize: 8 + 6 * 4 + 8 + 1 = 41.
    append_little_endian(static_cast<std::uint64_t>(tick.ts_ms), out);
    for (float value : {tick.bid, tick.ask, tick.last, tick.bid_size, tick.ask_size, tick.last_size}) {
        append_little_endian(std::bit_cast<std::uint32_t>(value), out);
    }
    append_little_endian(std::bit_cast<std::uint64_t>(tick.volume), out);
    out.push_back(tick.trade ? 1 : 0);
}

std::uint64_t whole_tick_file_size(std::uint64_t size) {
    if (size < kTickMagic.size()) return 0;
    // Integer division drops a partial record: size 100 gives 4 + 96 / 41 * 41 = 86.
    return kTickMagic.size() + (size - kTickMagic.size()) / kTickRecordSize * kTickRecordSize;
}

}  // namespace kestrune
