#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "market/market_records.h"

namespace kestrune {

// A day file ticks/<yyyymmdd>/<TICKER>.ktk is the magic "KTK1" followed by
// 41-byte little-endian records, no padding, no index, no count:
//   0 int64 ts_ms | 8 float32 bid | 12 ask | 16 last | 20 bid size |
//   24 ask size | 28 last size | 32 float64 volume | 40 uint8 trade flag
inline constexpr std::string_view kTickMagic = "KTK1";
inline constexpr std::size_t kTickRecordSize = 41;

// One quote event.
struct TickRecord {
    std::int64_t ts_ms = 0;  // the quote's update time
    float bid = 0;
    float ask = 0;
    float last = 0;
    float bid_size = 0;
    float ask_size = 0;
    float last_size = 0;
    double volume = 0;  // the day volume as the feed reports it
    bool trade = false;  // the event was a trade print
};

// The record of a quote: prices and sizes narrowed to float32; a trade when
// the source is exactly "trade", "tradex" or "timesale".
TickRecord tick_record_of(const Quote& quote);

// The Eastern date (yyyymmdd) of a time within 09:30:00.000 to
// 15:59:59.999 Eastern; 0 for any other time.
int regular_session_day(std::int64_t ts_ms);

// Appends the record's 41 bytes to `out`, field by field.
void append_tick_record(const TickRecord& tick, std::string& out);

// How much of a day file of that size holds whole records after the magic:
// 0 when the file is shorter than the magic, else the magic and every whole
// record. A torn append leaves the rest, which must go before appending.
std::uint64_t whole_tick_file_size(std::uint64_t size);

}  // namespace kestrune
