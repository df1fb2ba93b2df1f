#pragma once

#include <cstdint>
#include <vector>

#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"

// The widgets of one book's settings editor as a table: which books show
// each, the field it edits, its range, format and help. The editor draws the
// rows in order; the table alone decides what a book shows.
namespace kestrune::ui {

enum class BookWidgetKind : std::uint8_t {
    heading,      // a separator, then the label as text
    section,      // a collapsing header, closed at first; the rows after it are drawn only while it is open
    slider_real,  // slider_double over `real`
    slider_int,   // an integer slider over `integer`, taken at release
    box,          // a checkbox over `flag`
    fixed_off,    // a disabled, unticked checkbox over a scratch value
    entry_model,  // the entry-model combo
};

// Which books show a row: bit n for book n.
using BookMask = std::uint8_t;
inline constexpr BookMask kAllBookBits = 0b1111;
inline constexpr BookMask kShortBooks = 0b1010;  // swing_short, day_short
inline constexpr BookMask kLongBooks = 0b0101;   // swing_long, day_long
inline constexpr BookMask kSwingBooks = 0b0011;  // swing_long, swing_short
inline constexpr BookMask kDayBooks = 0b1100;    // day_long, day_short
inline constexpr BookMask kSwingLongBook = 0b0001;
inline constexpr BookMask kDayLongBook = 0b0100;

struct BookWidget {
    BookWidgetKind kind = BookWidgetKind::heading;
    BookMask books = kAllBookBits;
    const char* label = "";
    double SettingsRecord::*real = nullptr;
    std::int32_t SettingsRecord::*integer = nullptr;
    bool SettingsRecord::*flag = nullptr;
    float min = 0;
    float max = 0;
    const char* format = "%.2f";
    const char* help = "";
    bool same_line = false;  // drawn on the line of the row before
};

// Every row of the editor below its enable box and reset button.
const std::vector<BookWidget>& book_widget_table();

// The rows the book shows, in order.
std::vector<BookWidget> book_widgets(BookKind book);

// The entry-model combo: the item shown for a stored model ("score_only"
// shows as "Permission + trigger"), and the model an item writes.
inline constexpr const char* kEntryModelItems[] = {"Committee (signed blocs)", "Permission + trigger", "Quorum"};
int entry_model_item(const std::string& entry_model);
const char* entry_model_of_item(int item);

}  // namespace kestrune::ui
