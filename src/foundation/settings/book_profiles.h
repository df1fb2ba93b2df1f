#pragma once

#include <cstdint>
#include <string>

#include "foundation/settings/settings_record.h"

namespace kestrune {

// The four strategy books, numbered the same way everywhere.
using BookKind = std::int32_t;
inline constexpr BookKind kSwingLong = 0;
inline constexpr BookKind kSwingShort = 1;
inline constexpr BookKind kDayLong = 2;
inline constexpr BookKind kDayShort = 3;
inline constexpr BookKind kBookCount = 4;

// "swing_long", "swing_short", "day_long", "day_short", or "unknown".
std::string book_kind_name(BookKind kind);

// "champion_" + the book's name + ".json".
std::string champion_file_name(BookKind kind);

bool is_day_book(BookKind kind);
bool is_short_book(BookKind kind);

// A book's settings made fit for its kind: sanitised, never live, day books
// day trading, short books free of long-only permissions, scales inside the
// kind's bounds, strategy switches set by kind and the playbook settled. Any
// kind outside 0..3 is treated like swing_long.
class StrategyProfile {
public:
    StrategyProfile(SettingsRecord settings, BookKind kind);

    BookKind kind() const { return kind_; }
    const SettingsRecord& settings() const { return settings_; }

    static void normalize_settings(SettingsRecord& settings, BookKind kind);

private:
    BookKind kind_;
    SettingsRecord settings_;
};

// A non-empty playbook the kind accepts sets its switches and the regime gate;
// one it does not accept is cleared and the gate turned off.
void normalize_playbook(SettingsRecord& settings, BookKind kind);

// The record normalised for the kind.
SettingsRecord settings_for_book(const SettingsRecord& settings, BookKind kind);

}  // namespace kestrune
