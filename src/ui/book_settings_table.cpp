/*
 * Holds the settings rows of all books in one list and picks out those a given book shows. The
 * small builders fill a BookWidget for each kind of row, make_table puts the rows in drawing
 * order, and book_widgets filters them by mask. The last two functions translate between the
 * stored entry-model string and the combo's item number.
 */
#include "ui/book_settings_table.h"

namespace kestrune::ui {
namespace {

using R = SettingsRecord;
using K = BookWidgetKind;

// Only the double member pointer is set; the integer and flag pointers stay null. The kind and the
// pointer must agree, because the editor picks the pointer to dereference by kind alone.
BookWidget real(BookMask books, const char* label, double R::*field, float min, float max, const char* format,
                const char* help) {
    return BookWidget{.kind = K::slider_real, .books = books, .label = label, .real = field, .min = min, .max = max,
                      .format = format, .help = help};
}
// The number of strings after the range picks the overload. One string is the help and the format
// becomes "%.2f"; with two, the first is the format, as in "%.0f" for the RSI levels.
BookWidget real(BookMask books, const char* label, double R::*field, float min, float max, const char* help) {
    return real(books, label, field, min, max, "%.2f", help);
}
// The bounds are widened to float to share min and max with the real sliders, and the editor casts
// them back. Whole numbers up to 16,777,216 survive this exactly.
BookWidget integer(BookMask books, const char* label, std::int32_t R::*field, std::int32_t min, std::int32_t max,
                   const char* help) {
    return BookWidget{.kind = K::slider_int, .books = books, .label = label, .integer = field,
                      .min = static_cast<float>(min), .max = static_cast<float>(max), .format = "%d", .help = help};
}
BookWidget box(BookMask books, const char* label, bool R::*field, const char* help, bool same_line = false) {
    return BookWidget{.kind = K::box, .books = books, .label = label, .flag = field, .help = help,
                      .same_line = same_line};
}
// Sets no member pointer, so the row has no field to edit. It keeps a strategy or filter visible
// on a book that can't use it, with the help text giving the reason.
BookWidget fixed_off(BookMask books, const char* label, const char* help) {
    return BookWidget{.kind = K::fixed_off, .books = books, .label = label, .help = help};
}
// Leaves the mask at its default of kAllBookBits, so the heading appears for every book. It does
// not end a collapsing section.
BookWidget heading(const char* label) { return BookWidget{.kind = K::heading, .label = label}; }
// Also shown for every book. The rows that follow belong to it until the next section row, so
// moving a row across one changes which header hides it.
BookWidget section(const char* label) { return BookWidget{.kind = K::section, .label = label}; }

// Some labels occur in several rows with different masks. "Connors RSI2" uses 0b0001, 0b1010 and
// 0b0100, which together make 0b1111 without overlap, so each book shows exactly one of them.
// Overlapping masks would put two widgets with the same label, and so the same ImGui ID, into one
// tab.
std::vector<BookWidget> make_table() {
    // Scores are signed, so the short ranges mirror the long ones: entry runs from -0.8 to -0.15
    // against 0.15 to 0.8, and exit from -0.35 to 0 against 0 to 0.35. A row with same_line sits
    // beside whichever row was drawn before it, so that row should be shown for the same books, as
    // Turtle is for Squeeze.
    return {
        real(kAllBookBits, "Entry min score", &R::min_score, 40, 90, "%.1f",
             "Lowest committee score this book will take."),
        BookWidget{.kind = K::entry_model, .label = "Entry model",
                   .help = "Permission + trigger is the shipped model. Committee scores the blocs. Quorum needs them "
                           "to agree."},
        real(kAllBookBits, "Lead conviction min", &R::lead_conviction_min, 0.2F, 0.8F,
             "How sure the lead strategy must be before it can own the trade."),
        integer(kAllBookBits, "Regime dwell (bars)", &R::regime_dwell_bars, 1, 12,
                "Bars a new regime must last before the weights change."),
        real(kShortBooks, "Short entry S", &R::entry_s_short, -0.8F, -0.15F,
             "Signed score required to sell short. More negative is a higher bar."),
        real(kShortBooks, "Short exit S", &R::exit_s_short, -0.35F, 0, "Signed score that lets a short cover."),
        real(kLongBooks, "Long entry S", &R::entry_s_long, 0.15F, 0.8F,
             "Signed score required to buy. The last day-trade slot uses a higher bar."),
        real(kLongBooks, "Long exit S", &R::exit_s_long, 0, 0.35F, "Signed score that lets a long sell."),
        real(kAllBookBits, "Max spread %", &R::max_spread_pct, 0.02F, 1,
             "Skip the name when the bid-ask spread is wider than this."),

        heading("Strategies (this book only)"),
        box(kSwingLongBook, "Connors RSI2", &R::enable_connors_rsi2,
            "Long pullback lead. Off on shorts and the day tape."),
        fixed_off(kShortBooks, "Connors RSI2", "Long-only. Stays off on shorts."),
        fixed_off(kDayLongBook, "Connors RSI2", "Too noisy on 5-minute bars. Stays off on the day book."),
        box(kAllBookBits, "Turtle", &R::enable_turtle, "20-bar breakout lead."),
        box(kAllBookBits, "Squeeze", &R::enable_squeeze, "Bollinger inside Keltner, then a release.", true),
        box(kAllBookBits, "Anchored VWAP", &R::enable_anchored_vwap, "Lead off the anchored volume-weighted price."),
        box(kAllBookBits, "Holy Grail", &R::enable_holy_grail, "ADX trend plus a pullback to the 20-bar average.",
            true),
        box(kDayBooks, "Fibonacci micro-second scalp", &R::enable_fib_scalp,
            "Live range bars. Fibonacci weight grows from 5% to 25% as the tag ages. Bollinger and Keltner only "
            "resize or nudge a trail. The committee still decides. A band walk against the trade cuts size. A walk "
            "with it can hold a runner."),
        box(kSwingBooks, "1H order flow", &R::enable_swing_flow,
            "Hourly delta and absorption, capped at 30% of the swing vote. A 4-hour Fibonacci pocket can add or cut "
            "size. A dip stays armed while 4-hour bands expand and are not coiled, unless price is walking the upper "
            "band. Opening bands can hold a runner. Flat bandwidth snugs the trail. The book still has to want the "
            "trade."),

        heading("Stops and exits"),
        real(kSwingBooks, "ATR stop multiple", &R::atr_stop_mult, 0.75F, 4, "Swing stop distance in daily ATR."),
        real(kSwingBooks, "ATR profit multiple", &R::atr_profit_mult, 1.5F, 10, "Swing first target in daily ATR."),
        real(kDayBooks, "Day ATR stop", &R::day_atr_stop_mult, 0.5F, 3,
             "Day stop distance in 5-minute ATR. Frozen on the ticket at the fill."),
        real(kDayBooks, "Day ATR profit", &R::day_atr_profit_mult, 1, 6, "Day first target in 5-minute ATR."),
        real(kDayBooks, "Day RVOL min", &R::day_rvol_min, 1, 2.4F,
             "Day book skips names quieter than this relative volume."),
        integer(kDayBooks, "Flatten hour (ET)", &R::flatten_et_hh, 14, 16,
                "Eastern hour when a day trade flattens, unless it converts to an overnight swing."),
        integer(kDayBooks, "Flatten minute", &R::flatten_et_mm, 0, 59, "Minute of that flatten hour."),
        real(kAllBookBits, "Scale-out fraction", &R::scale_out_frac, 0.15F, 0.7F,
             "Share fraction sold at the first target. The rest is the runner."),
        real(kAllBookBits, "Trail ATR multiple", &R::trail_atr_mult, 0.5F, 5,
             "How far the trail sits behind the peak, in ATR."),
        real(kAllBookBits, "Wave giveback (ATR)", &R::wave_giveback_atr, 0.25F, 2,
             "How much ATR a winner can give back before a wave exit."),
        real(kAllBookBits, "Min reward:risk", &R::min_rr, 1, 4,
             "Skip the trade when the first target is not at least this many times the stop."),

        section("Permission"),
        box(kAllBookBits, "Block bad location", &R::perm_block_location,
            "No trade when price is at the wrong side of the range."),
        box(kLongBooks, "Require above 200-DMA", &R::perm_require_above_200,
            "Longs only when price is above the 200-day average."),
        box(kLongBooks, "Require 50 over 200", &R::perm_require_50_over_200,
            "Longs only when the 50-day average is above the 200-day."),
        fixed_off(kShortBooks, "Require above 200-DMA", "Long filter. Stays off on the short book."),
        fixed_off(kShortBooks, "Require 50 over 200", "Long filter. Stays off on the short book."),
        box(kAllBookBits, "Block counter-trend", &R::perm_block_counter_trend,
            "No trade against the daily trend. A mean-reversion knife can still close the window."),
        box(kAllBookBits, "Block chaos", &R::perm_block_chaos, "No trade when the trend read is chaos."),
        box(kAllBookBits, "Hurst filter", &R::enable_hurst_filter, "Skip choppy names below the Hurst floor."),
        real(kAllBookBits, "Min coherence", &R::min_coherence, 0, 90, "%.0f",
             "Floor for the RSI-without-volume check. That check scores 40 when RSI is above 70 and relative volume "
             "is under 0.8, otherwise 100. Below this floor, momentum abstains. It does not count agreeing blocs."),

        section("Score knobs"),
        real(kAllBookBits, "RSI bull", &R::SCORE_RSI_BULL, 40, 70, "%.0f",
             "RSI level the momentum bloc treats as a bullish read."),
        real(kAllBookBits, "RSI strong", &R::SCORE_RSI_STRONG, 55, 90, "%.0f",
             "RSI level treated as a strong trend, not a fade."),
        real(kAllBookBits, "ADX trend", &R::SCORE_ADX_TREND, 10, 40, "%.0f",
             "ADX above this counts as a trend. Below it, the book looks for mean reversion."),
        real(kAllBookBits, "Hurst filter floor", &R::SCORE_HURST_FILTER, 0.3F, 0.7F,
             "Names choppier than this fail the Hurst filter."),
        real(kAllBookBits, "RVOL high", &R::SCORE_RVOL_HIGH, 1, 4, "Relative volume the flow bloc treats as a surge."),
    };
}

}  // namespace

// The table is built on the first call and kept until the program ends, so the returned reference
// stays valid. C++ makes that first initialization thread-safe.
const std::vector<BookWidget>& book_widget_table() {
    static const std::vector<BookWidget> table = make_table();
    return table;
}

// Returns copies of the rows in table order. The copies stay usable because their text pointers
// refer to string literals.
std::vector<BookWidget> book_widgets(BookKind book) {
    // Book index 2 gives 0b0100. That bit is in kLongBooks (0b0101), so those rows are kept; it is
    // not in kShortBooks (0b1010), so those are dropped.
    const auto bit = static_cast<BookMask>(1U << book_index(book));
    std::vector<BookWidget> rows;
    for (const BookWidget& widget : book_widget_table()) {
        if ((widget.books & bit) != 0) rows.push_back(widget);
    }
    return rows;
}

// The result indexes kEntryModelItems, so the numbers must follow the order of that array. An
// empty or unknown string falls through to 0 and shows as the committee item.
int entry_model_item(const std::string& entry_model) {
    // Two stored models share item 1, so the mapping can't be undone: "score_only" becomes item 1,
    // which writes "permission_trigger".
    if (entry_model == "permission_trigger" || entry_model == "score_only") return 1;
    if (entry_model == "quorum") return 2;
    return 0;
}

// For items 0 to 2, entry_model_item turns the returned string back into the same item. Any other
// number gives "committee".
const char* entry_model_of_item(int item) {
    if (item == 1) return "permission_trigger";
    if (item == 2) return "quorum";
    return "committee";
}

}  // namespace kestrune::ui
