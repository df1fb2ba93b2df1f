#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/settings/settings_record.h"

namespace kestrune {

// The four strategy books. The numbers are the books' stored index (the
// desk's arrays and the order every book loop runs in).
enum class BookKind : std::int32_t { swing_long = 0, swing_short = 1, day_long = 2, day_short = 3 };

inline constexpr std::size_t kBookCount = 4;
inline constexpr std::array<BookKind, kBookCount> kAllBooks = {BookKind::swing_long, BookKind::swing_short,
                                                               BookKind::day_long, BookKind::day_short};

// The book's slot in a per-book array; a value outside the four (only a
// cast can make one) takes swing_long's slot, as book profiles treat it.
std::size_t book_index(BookKind kind);

// The book's text in files, JSON keys and logs: "swing_long", "swing_short",
// "day_long", "day_short", or "unknown" for a value outside the four.
std::string book_kind_name(BookKind kind);

// The inverse of book_kind_name for the four names, exactly as written;
// any other text (also "unknown") is no book.
std::optional<BookKind> parse_book_kind(std::string_view text);

// "champion_" + the book's name + ".json".
std::string champion_file_name(BookKind kind);

bool is_day_book(BookKind kind);
bool is_short_book(BookKind kind);

// A book's settings made fit for its kind: sanitised, never live, day books
// day trading, short books free of long-only permissions, scales inside the
// kind's bounds, strategy switches set by kind and the playbook settled. A
// value outside the four books is treated like swing_long.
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
