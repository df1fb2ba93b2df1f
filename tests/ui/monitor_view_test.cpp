/*
 * Checks the functions that turn Monitor rows, quotes and order checks into the text, colours,
 * heights and column widths the tab draws, without opening a window or an engine. Rows start flat
 * and unscored from one helper; two more helpers add a verdict or a lot, and the result goes into
 * a view function whose cells are compared with literals. Widths are tested with a made-up measure
 * of seven pixels a character, so the expected pixels can be worked out by hand. The tests share
 * no mutable state and can run in any order. Within a test, though, one row or pending order is
 * often changed step by step, so the order of those steps matters.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/manual_order_view.h"
#include "ui/monitor_list_view.h"
#include "ui/tape_view.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

// Fields not set here keep their SymbolState defaults, so the row is flat and has no thesis. Tests
// rely on that for the "Thinking" and "--" cells, so a default verdict added here would change
// what they check.
SymbolState monitor_row(const std::string& symbol, const std::string& tape_side = "long") {
    SymbolState row;
    row.symbol = symbol;
    row.tape_side = tape_side;
    return row;
}

// Takes the row by value and returns it, so calls can be nested around monitor_row and the
// caller's row is left as it was.
SymbolState scored(SymbolState row, EntryAction action, const std::string& window, double score) {
    row.verdict.action = action;
    row.verdict.window = window;
    // The thesis text is what makes the views treat the row as scored; with an action alone they
    // still show "Thinking". Leaving it out here would turn the Action, window and score cells
    // into placeholders.
    row.verdict.status_line = "Thesis of " + row.symbol;
    row.last_score = score;
    return row;
}

// Quantity is given as a positive number for both sides: side 1 is long, side 2 is short, and the
// minus sign is added when the text is made, so 50 with side 2 reads "-50". The tape side is not
// touched, so a short lot can sit on a row whose tape side is "long".
SymbolState held(SymbolState row, int qty, int side, bool scaled_out = false) {
    row.qty = qty;
    row.side = side;
    row.holding = true;
    row.scaled_out = scaled_out;
    // A fixed entry price, so tests can expect "100.00" in the entry and average cells.
    row.avg_price = 100;
    return row;
}

// ---- Monitor lists ----

TEST(MonitorListView, EachListShowsItsOwnSideInVectorOrder) {
    // MSFT has the default tape side "long" but a short lot, so a list that went by tape side
    // alone would show three longs and one short instead of two of each.
    const std::vector<SymbolState> rows = {monitor_row("AAPL"), monitor_row("TSLA", "short"),
                                           held(monitor_row("MSFT"), 5, 2), monitor_row("SPY")};
    // The arguments after the rows are the short side, the locked state, the selected symbol and
    // the dots that follow "Thinking".
    const MonitorListView longs = monitor_list_view(rows, false, false, "SPY", "..");
    ASSERT_EQ(longs.lines.size(), 2U);
    EXPECT_EQ(longs.lines[0].symbol, "AAPL");
    EXPECT_EQ(longs.lines[1].symbol, "SPY");
    EXPECT_TRUE(longs.lines[1].selected);
    EXPECT_EQ(longs.title, "LONG MONITOR");
    EXPECT_EQ(longs.table_height, 150.0F);

    const MonitorListView shorts = monitor_list_view(rows, true, false, "SPY", "..");
    ASSERT_EQ(shorts.lines.size(), 2U);
    // TSLA comes before MSFT because it does so in the input; sorting by name would swap them.
    EXPECT_EQ(shorts.lines[0].symbol, "TSLA");
    EXPECT_EQ(shorts.lines[1].symbol, "MSFT");  // side 2 is short whatever its tape side
    EXPECT_EQ(shorts.title_colour, palette::kShort);
}

TEST(MonitorListView, LastAndStatusCells) {
    SymbolState priced = scored(monitor_row("AAPL"), EntryAction::buy, "FIRE", 80);
    priced.last_price = 187.456;
    // Has an action but no status line, and no price either, so both of its cells must fall back
    // to muted placeholders. The three dots in the expected text are the ones passed to the view.
    SymbolState action_only = monitor_row("MSFT");
    action_only.verdict.action = EntryAction::buy;  // no thesis: not scored
    const MonitorListView view = monitor_list_view({priced, action_only}, false, false, "", "...");
    EXPECT_EQ(view.lines[0].last, plain_cell("187.46"));
    EXPECT_EQ(view.lines[0].status, plain_cell("BUY FIRE"));
    EXPECT_EQ(view.lines[1].last, muted_cell("--"));
    EXPECT_EQ(view.lines[1].status, muted_cell("Thinking..."));
}

TEST(MonitorListView, ALockedShortListIsGreyShorterAndKeepsTheAddSide) {
    const MonitorListView view = monitor_list_view({}, true, true, "", ".");
    EXPECT_EQ(view.title_colour, palette::kNeutral);
    EXPECT_EQ(view.tooltip, "Margin account required. Shorts borrow shares.");
    // The locked list is 42 pixels shorter than the 150 of an open one.
    EXPECT_EQ(view.table_height, 108.0F);

    // Picking TSLA from the short list moves the add side to 1 only when that list is not locked;
    // locked, the symbol is still selected but the side stays 0. A pick from the long list puts
    // the side back to 0, as the third call shows by starting from 1.
    EXPECT_EQ(select_list_line({"", 0}, "TSLA", true, true), (MonitorSelection{"TSLA", 0}));
    EXPECT_EQ(select_list_line({"", 0}, "TSLA", true, false), (MonitorSelection{"TSLA", 1}));
    EXPECT_EQ(select_list_line({"TSLA", 1}, "AAPL", false, false), (MonitorSelection{"AAPL", 0}));
}

TEST(MonitorListView, EmptyHintsNameTheSide) {
    EXPECT_EQ(monitor_list_view({}, false, false, "", ".").empty_hint,
              "No long leads. Scout Longs, or Add with Long selected.");
    EXPECT_EQ(monitor_list_view({}, true, false, "", ".").empty_hint,
              "No short leads. Scout Shorts, or Add with Short selected.");
}

// Four verdict fields feed the card lines: status gives "Thesis", context "Logic", entry "Setup"
// and invalidation "Risk". The lead fills the first two and TSLA the last two, so an empty field
// printing a bare label would show up as an extra line. SPY fills none and gets no card.
TEST(TradeCards, OnlyRowsWithAThesisOrSetupAndOnlyTheirNonEmptyLines) {
    SymbolState lead = monitor_row("AAPL");
    lead.verdict.status_line = "Scout lead 72";
    lead.verdict.context_line = "Provisional";
    SymbolState setup_only = monitor_row("TSLA", "short");
    setup_only.verdict.entry_line = "pullback";
    setup_only.verdict.invalidation_line = "above 250";
    const std::vector<SymbolState> rows = {lead, monitor_row("SPY"), setup_only};

    const std::vector<TradeCardView> longs = trade_card_views(rows, false);
    ASSERT_EQ(longs.size(), 1U);
    EXPECT_EQ(longs[0].heading, plain_cell("AAPL"));
    EXPECT_EQ(longs[0].lines, (std::vector<std::string>{"Thesis: Scout lead 72", "Logic: Provisional"}));

    const std::vector<TradeCardView> shorts = trade_card_views(rows, true);
    ASSERT_EQ(shorts.size(), 1U);
    EXPECT_EQ(shorts[0].heading, coloured_cell("TSLA  SHORT", palette::kShort));
    EXPECT_EQ(shorts[0].lines, (std::vector<std::string>{"Setup: pullback", "Risk: above 250"}));
}

// ---- Tape ----

TEST(TapeView, SeventeenColumnsWithTheirWeights) {
    // Stops the test here if the count is wrong, since the checks below index up to 16. The symbol
    // column has no entry in a row's cells, so 17 columns go with 16 cells and cells[i] belongs to
    // column i + 1: cells[1] is Action, cells[15] is Prob.
    ASSERT_EQ(kTapeColumnSpecs.size(), 17U);
    EXPECT_STREQ(kTapeColumnSpecs[0].name, "Symbol");
    EXPECT_FLOAT_EQ(kTapeColumnSpecs[0].weight, 1.35F);
    EXPECT_STREQ(kTapeColumnSpecs[13].name, "MR");
    EXPECT_STREQ(kTapeColumnSpecs[16].name, "Prob");
    for (const TapeColumn& column : kTapeColumnSpecs) EXPECT_GT(std::string(column.tooltip).size(), 20U);
}

// The same action can read differently by tape: a buy is "BUY" on the long tape and "SHORT" on the
// short one.
struct ActionCase {
    EntryAction action;
    bool short_tape;
    MonitorCell expected;
};

TEST(TapeView, ActionCellsByTape) {
    const std::vector<ActionCase> cases = {
        {EntryAction::buy, false, coloured_cell("BUY", palette::kGain)},
        {EntryAction::buy, true, coloured_cell("SHORT", Rgba{0.95F, 0.45F, 0.35F, 1})},
        {EntryAction::safe, false, coloured_cell("SAFE", palette::kAmber)},
        {EntryAction::wait, true, coloured_cell("WAIT", palette::kBlue)},
        {EntryAction::pass, false, coloured_cell("PASS", palette::kNeutral)},
    };
    for (const ActionCase& c : cases) {
        // The row keeps the tape side "long" even in the short cases, so the label has to come
        // from the argument and not from the row. The score 61.6 is there to show rounding to
        // "62".
        const TapeRowView view = tape_row_view(scored(monitor_row("X"), c.action, "ARMED", 61.6), c.short_tape, ".");
        EXPECT_EQ(view.cells[1], c.expected) << c.expected.text;
        EXPECT_EQ(view.cells[2], coloured_cell("ARMED", palette::kBlue));
        EXPECT_EQ(view.cells[3], plain_cell("62"));
    }
}

TEST(TapeView, AnUnscoredRowThinksAndShowsDashes) {
    SymbolState row = monitor_row("AAPL");
    // The action is set on purpose: without a thesis it must not reach the cell as "BUY".
    row.verdict.action = EntryAction::buy;
    const TapeRowView view = tape_row_view(row, false, "..");
    EXPECT_EQ(view.cells[1], muted_cell("Thinking.."));
    EXPECT_EQ(view.cells[2], muted_cell("--"));
    EXPECT_EQ(view.cells[3], muted_cell("--"));
    EXPECT_EQ(view.cells[0], plain_cell("0.00"));  // the price prints also at 0
}

// A zero quantity stays "0" even when scaled out; otherwise side 2 adds the minus and a scaled-out
// lot adds " r", so 100 short and scaled out gives "-100 r".
struct QtyCase {
    int qty;
    int side;
    bool scaled_out;
    const char* expected;
};

TEST(TapeView, QuantityTexts) {
    const std::vector<QtyCase> cases = {
        {0, 0, false, "0"}, {0, 0, true, "0"},         {25, 1, false, "25"},
        {25, 1, true, "25 r"}, {100, 2, true, "-100 r"}, {50, 2, false, "-50"},
    };
    for (const QtyCase& c : cases) {
        SymbolState row = monitor_row("X");
        row.qty = c.qty;
        row.side = c.side;
        row.scaled_out = c.scaled_out;
        EXPECT_EQ(quantity_text(row), c.expected);
        // The tape's quantity cell must agree with the text function, so a change to the format
        // has to hold for both.
        EXPECT_EQ(tape_row_view(row, c.side == 2, ".").cells[4], plain_cell(c.expected));
    }
}

TEST(TapeView, AvgAndPnlOnlyForAnOpenLot) {
    // Average and P&L are filled in although no shares are held, which shows that the quantity or
    // holding state decides on the dash, not the values being zero.
    SymbolState flat = monitor_row("X");
    flat.avg_price = 50;
    flat.unrealized_pnl = 3;
    EXPECT_EQ(tape_row_view(flat, false, ".").cells[5], plain_cell("-"));
    EXPECT_EQ(tape_row_view(flat, false, ".").cells[6], plain_cell("-"));

    SymbolState losing = held(monitor_row("X"), 10, 1);
    losing.unrealized_pnl = -12.5;
    EXPECT_EQ(tape_row_view(losing, false, ".").cells[5], plain_cell("100.00"));
    EXPECT_EQ(tape_row_view(losing, false, ".").cells[6], coloured_cell("-12.50", palette::kLoss));
    // A P&L of exactly zero counts as a gain: it takes the plus sign and the gain colour.
    losing.unrealized_pnl = 0;
    EXPECT_EQ(tape_row_view(losing, false, ".").cells[6], coloured_cell("+0.00", palette::kGain));
}

// One row gathers states without losing the earlier ones, so each check also proves which state
// wins. A fill price gives way to the entry lock, the lock to a pending order id, and the bare
// id's "frozen" to the order's own status text. Setting the fields in another order would not test
// that ranking.
TEST(TapeView, OrderCell) {
    SymbolState row = monitor_row("X");
    EXPECT_EQ(tape_row_view(row, false, ".").cells[7], plain_cell("-"));
    row.last_fill_price = 12.345;
    EXPECT_EQ(tape_row_view(row, false, ".").cells[7], plain_cell("fill 12.35"));
    row.entry_lock = true;
    EXPECT_EQ(tape_row_view(row, false, ".").cells[7], coloured_cell("used", palette::kBlue));
    row.pending_order_id = "ord-7";
    EXPECT_EQ(tape_row_view(row, false, ".").cells[7], coloured_cell("frozen", palette::kAmber));
    row.pending_status = "open";
    EXPECT_EQ(tape_row_view(row, false, ".").cells[7], coloured_cell("open", palette::kAmber));
}

TEST(TapeView, BlocsAndProbability) {
    SymbolState row = monitor_row("X");
    row.verdict.momentum = 71.6;
    row.verdict.momentum_label = "MOMENTUM UP";
    row.verdict.pattern = 40;
    row.verdict.pattern_label = "DRAGON";
    // A high probability beside the "OFF" label shows that the label wins: the cell reads a muted
    // "off" and the 90% is not printed.
    row.verdict.p_win = 0.9;
    row.verdict.edge_label = "OFF";
    TapeRowView view = tape_row_view(row, false, ".");
    EXPECT_EQ(view.cells[8], plain_cell("72 MOMENTUM UP"));
    EXPECT_EQ(view.cells[12], plain_cell("40 DRAGON"));
    EXPECT_EQ(view.cells[15], muted_cell("off"));
    row.verdict.edge_label = "HIGH";
    row.verdict.p_win = 0.587;
    // The view holds the cells as they were when it was made, so it must be built again after the
    // row changes. Now 0.587 prints as a whole percentage, 59.
    view = tape_row_view(row, false, ".");
    EXPECT_EQ(view.cells[15], plain_cell("59% HIGH"));
}

TEST(TapeView, RowsOfOneSideAndTheEmptyTexts) {
    const std::vector<SymbolState> rows = {monitor_row("A"), monitor_row("B", "short"), monitor_row("C")};
    EXPECT_EQ(tape_rows(rows, false, ".").size(), 2U);
    ASSERT_EQ(tape_rows(rows, true, ".").size(), 1U);
    EXPECT_TRUE(tape_rows(rows, true, ".")[0].short_mark);
    EXPECT_STREQ(tape_empty_text(false), "Long tape empty.");
    EXPECT_STREQ(tape_empty_text(true), "Short tape empty.");
}

// Two regimes are checked on both tapes. With 3000 pixels the columns share the spare room by
// weight and fill the row exactly; with 600 or 0 they stay at the width their content needs and
// the table scrolls. No column may shrink below its content to make the tape fit.
TEST(TapeView, EveryColumnHoldsItsCellsWholeAndAWideTapeFillsItsRowByWeight) {
    SymbolState neutral = scored(monitor_row("AAPL"), EntryAction::wait, "ARMED", 50);
    for (std::string* label : {&neutral.verdict.momentum_label, &neutral.verdict.trend_label,
                               &neutral.verdict.volatility_label, &neutral.verdict.flow_label,
                               &neutral.verdict.macro_label}) {
        *label = "NEUTRAL";
    }
    neutral.verdict.momentum = neutral.verdict.trend = neutral.verdict.volatility = neutral.verdict.flow =
        neutral.verdict.macro = 50;
    neutral.last_price = 1234.5;
    SymbolState shorted = scored(monitor_row("TSLA", "short"), EntryAction::buy, "FIRE", 81);
    shorted.verdict.flow_label = "VOL SURGE";
    const std::vector<SymbolState> rows = {neutral, monitor_row("MSFT"), shorted};
    // Seven pixels a character: a header or a cell is cut when its column is narrower.
    const CellMeasure measure{.text_width = [](std::string_view text) { return 7.0F * text.size(); },
                              .logo_width = 20,
                              .spacing = 7};
    struct Case {
        bool short_side;
        float available;
        bool fills;
    };
    for (const Case c : {Case{false, 3000, true}, Case{false, 600, false}, Case{true, 3000, true},
                         Case{true, 0, false}}) {
        // Measured with the widest dots, so the Action column does not change width as the dots of
        // "Thinking" cycle.
        const std::vector<TapeRowView> views = tape_rows(rows, c.short_side, kWidestThinkingDots);
        // Works out the minimum width separately from the function under test: the header or the
        // widest cell, whichever is larger. The symbol column adds the 20-pixel logo and, on a
        // short row, 14 for the mark (7 of spacing and one 7-pixel letter). TSLA on the short tape
        // needs 20 + 28 + 14 = 62.
        const auto needed = [&](std::size_t column) {
            float width = measure.text_width(kTapeColumnSpecs[column].name);
            for (const TapeRowView& view : views) {
                // Column 0 is the symbol with its logo, so the cells start at column 1; the shift
                // by one also keeps column 0 from indexing before the first cell.
                width = std::max(width, column == 0 ? 20 + measure.text_width(view.symbol) + (view.short_mark ? 14 : 0)
                                                    : measure.text_width(view.cells[column - 1].text));
            }
            return width;
        };
        // The same views go to the function and to the expected widths; views made with other dots
        // could disagree on the Action column.
        const TapeWidths widths = tape_column_widths(views, measure, c.available);
        const std::string at = (c.short_side ? "short tape at " : "long tape at ") + std::to_string(c.available);
        float sum = 0;
        for (std::size_t column = 0; column < widths.size(); ++column) {
            sum += widths[column];
            if (c.fills) {
                // The room left goes by the columns' weights.
                EXPECT_NEAR((widths[column] - needed(column)) / kTapeColumnSpecs[column].weight,
                            (widths[0] - needed(0)) / kTapeColumnSpecs[0].weight, 0.01)
                    << kTapeColumnSpecs[column].name << ", " << at;
                // The equal ratios above would also hold if no room had been shared out at all, so
                // growth is checked by itself.
                EXPECT_GT(widths[column], needed(column)) << kTapeColumnSpecs[column].name << ", " << at;
            } else {
                EXPECT_FLOAT_EQ(widths[column], needed(column)) << kTapeColumnSpecs[column].name << ", " << at;
            }
        }
        if (c.fills) {
            EXPECT_NEAR(sum, c.available, 0.01) << at;
        } else {
            EXPECT_GT(sum, c.available) << at << " scrolls sideways";
        }
    }
    // The cells that were cut, whole.
    const TapeWidths narrow = tape_column_widths(tape_rows(rows, false, kWidestThinkingDots), measure, 600);
    // These columns carry the five labels set to "NEUTRAL" above with a value of 50. "50 NEUTRAL"
    // is ten characters, so each must be at least 70 pixels wide even though the tape has just
    // 600.
    for (const std::size_t bloc : {9U, 10U, 11U, 12U, 15U}) {
        EXPECT_GE(narrow[bloc], measure.text_width("50 NEUTRAL")) << kTapeColumnSpecs[bloc].name;
    }
    // MSFT has no thesis, so its "Thinking..." of eleven characters asks for 77 pixels, more than
    // "WAIT" would.
    EXPECT_GE(narrow[2], measure.text_width("Thinking...")) << "the Action of an unscored row";
    EXPECT_GE(tape_column_widths(tape_rows(rows, true, "."), measure, 0)[0], 20 + 7 * 4 + 7 + 7) << "TSLA and its S";
}

// ---- Holdings ----

struct StatusCase {
    bool working;
    const char* stop_id;
    const char* target_id;
    bool scaled_out;
    const char* expected;
};

// The cases run down the ranking: a working order shows its own status even with both resting
// orders present, then come target and stop together, either one alone, "runner" for a scaled-out
// lot, and "open" when nothing else applies. The "GTC stop" case is scaled out too, so a resting
// stop must hide "runner".
TEST(HoldingsView, StatusByOrderState) {
    const std::vector<StatusCase> cases = {
        {true, "s1", "t1", false, "pending new"}, {false, "s1", "t1", false, "GTC tgt+stop"},
        {false, "", "t1", false, "GTC target"},   {false, "s1", "", true, "GTC stop"},
        {false, "", "", true, "runner"},          {false, "", "", false, "open"},
    };
    for (const StatusCase& c : cases) {
        SymbolState row = held(monitor_row("X"), 10, 1, c.scaled_out);
        row.working = c.working;
        // Set in all cases, working or not, so the ones that are not working also prove that a
        // leftover status text is ignored.
        row.pending_status = "pending new";
        row.resting_stop_id = c.stop_id;
        row.resting_target_id = c.target_id;
        EXPECT_EQ(holding_status(row), c.expected);
    }
}

TEST(HoldingsView, ListsHeldAndFlaggedRowsAndSumsThem) {
    SymbolState shorted = held(monitor_row("MSFT"), 50, 2, true);
    shorted.unrealized_pnl = -10;
    shorted.realized_pnl = 4;
    SymbolState flagged = monitor_row("IBM");
    flagged.holding = true;  // flat, but the flag lists it
    flagged.realized_pnl = 2.5;
    SymbolState manual = held(monitor_row("AAPL"), 10, 1);
    manual.manual_entry = true;
    manual.unrealized_pnl = 30;
    const HoldingsView view = holdings_view({shorted, monitor_row("SPY"), flagged, manual}, "IBM");
    ASSERT_EQ(view.lines.size(), 3U);
    EXPECT_EQ(view.lines[0].qty, "-50 r");
    EXPECT_EQ(view.lines[0].entry, "100.00");
    // No last price was set on this row. Holdings show a dash for it, whereas the tape prints
    // "0.00" for the same state.
    EXPECT_EQ(view.lines[0].last, "-");
    EXPECT_EQ(view.lines[1].qty, "0");
    EXPECT_TRUE(view.lines[1].selected);
    EXPECT_TRUE(view.lines[2].manual);
    // The open sum is -10 + 0 + 30 = 20, and the realized one is 4 + 2.5 + 0 = 6.5. The flat but
    // flagged IBM row counts towards both, so its realized profit is not lost from the total.
    EXPECT_DOUBLE_EQ(view.open_sum, 20);
    EXPECT_DOUBLE_EQ(view.realized_sum, 6.5);
}

TEST(HoldingsView, EveryColumnIsAsWideAsWhatItHoldsAndTheLastTakesTheRoomLeft) {
    // Built to be the wider of the two lines, so the expected widths below need to look at this
    // line alone. A longer text in the second line would have to be measured there as well.
    SymbolState manual = held(monitor_row("GOOGL"), 1250, 1);
    manual.manual_entry = true;
    manual.working = true;
    manual.pending_status = "partially_filled";
    manual.unrealized_pnl = -12345.67;
    manual.realized_pnl = 9876.5;
    const HoldingsView view = holdings_view({manual, held(monitor_row("F"), 5, 2)}, "");
    // Seven pixels a character: a header or a cell is cut when its column is narrower.
    const CellMeasure measure{.text_width = [](std::string_view text) { return 7.0F * text.size(); },
                              .logo_width = 20,
                              .spacing = 8};
    const auto needed = [&](std::size_t column) {
        float width = measure.text_width(kHoldingsHeaders[column]);
        const HoldingLine& line = view.lines[0];
        const std::vector<std::string> cells = {line.symbol, line.qty, line.entry, line.last, line.stop, line.target,
                                                signed_value_label(line.open_pnl), signed_value_label(line.realized),
                                                line.status};
        width = std::max(width, measure.text_width(cells[column]));
        // The symbol cell is more than its text: 20 for the logo, 35 for five letters, 8 of
        // spacing and 7 for the mark make 70 pixels, twice the bare text.
        if (column == 0) width = std::max(width, 20 + 7.0F * 5 + 8 + 7);  // logo, "GOOGL", the "M"
        return width;
    };
    struct Case {
        float available;
        bool scrolls;
    };
    // 900 leaves room over, 400 is too narrow for the content, and 0 covers a table with no room
    // at all.
    for (const Case c : {Case{900, false}, Case{400, true}, Case{0, true}}) {
        const HoldingsWidths widths = holdings_column_widths(view, measure, c.available);
        float sum = 0;
        for (std::size_t column = 0; column < widths.size(); ++column) {
            EXPECT_GE(widths[column], needed(column)) << kHoldingsHeaders[column] << " at " << c.available;
            sum += widths[column];
        }
        if (c.scrolls) {
            EXPECT_GT(sum, c.available);
            // When the table scrolls there is nothing to hand out, so the last column falls back
            // to exactly what it needs: at least 112 pixels for the sixteen characters of
            // "partially_filled".
            EXPECT_FLOAT_EQ(widths.back(), needed(widths.size() - 1));
        } else {
            EXPECT_FLOAT_EQ(sum, c.available) << "the Status column fills the row";
        }
    }
    // No lines: the headers alone.
    const HoldingsWidths empty = holdings_column_widths({}, measure, 0);
    EXPECT_FLOAT_EQ(empty[6], 7.0F * 8);  // "Open P&L"
}

// ---- Manual-order box ----

Quote quote_of(double bid, double ask, double last) {
    Quote quote;
    quote.bid = bid;
    quote.ask = ask;
    quote.last = last;
    return quote;
}

TEST(ManualTicket, ResetFromTheRowAndItsQuote) {
    SymbolState row = held(monitor_row("AAPL"), 10, 1);
    row.stop_price = 95;
    row.day_entry = true;
    // An empty ticket has no symbol, so it differs from the row and is filled afresh. The buy
    // limit starts from the ask and the sell limit from the bid, both rounded to cents: 100.126
    // becomes 100.13 and 100.004 becomes 100.00. The buy quantity stays 0, so it has to be typed.
    const ManualTicket ticket = ticket_for({}, row, quote_of(100.004, 100.126, 100.05));
    EXPECT_EQ(ticket.symbol, "AAPL");
    EXPECT_EQ(ticket.buy_qty, 0);
    EXPECT_DOUBLE_EQ(ticket.buy_limit, 100.13);
    EXPECT_EQ(ticket.sell_qty, 10);
    EXPECT_DOUBLE_EQ(ticket.sell_limit, 100.0);
    EXPECT_DOUBLE_EQ(ticket.stop_price, 95);
    // Choice 0 is the day book and 1 is swing, the same numbers manual_request turns into the book
    // name. A row without day_entry gets 1, as the short below shows.
    EXPECT_EQ(ticket.book_choice, 0);

    // Without a quote: the row's last; a manual stop wins; a short holds nothing to sell.
    SymbolState shorted = held(monitor_row("TSLA"), 5, 2);
    shorted.last_price = 20.5;
    shorted.manual_stop = 22;
    // Differs from the manual stop by one, so the check below can tell which of the two was taken.
    shorted.stop_price = 23;
    const ManualTicket bare = ticket_for({}, shorted, Quote{});
    EXPECT_DOUBLE_EQ(bare.buy_limit, 20.5);
    EXPECT_DOUBLE_EQ(bare.sell_limit, 20.5);
    EXPECT_EQ(bare.sell_qty, 0);
    EXPECT_DOUBLE_EQ(bare.stop_price, 22);
    EXPECT_EQ(bare.book_choice, 1);
}

TEST(ManualTicket, TheSameRowKeepsWhatWasTyped) {
    const SymbolState row = monitor_row("AAPL");
    ManualTicket typed = ticket_for({}, row, quote_of(10, 11, 10.5));
    typed.buy_qty = 7;
    typed.buy_limit = 10.25;
    // The symbol matches, so the ticket comes back unchanged although the quote has moved from
    // 10/11 to 20/21. Refilling the limits here would overwrite the typed 10.25 at the next quote.
    EXPECT_EQ(ticket_for(typed, row, quote_of(20, 21, 20.5)), typed);
    EXPECT_EQ(ticket_for(typed, monitor_row("MSFT"), quote_of(20, 21, 20.5)).buy_qty, 0);
}

TEST(ManualBox, HeaderAndActions) {
    SymbolState row = held(monitor_row("TSLA"), 50, 2);
    row.manual_entry = true;
    row.stop_price = 95;
    const ManualBoxHeader header = manual_box_header(row, quote_of(1, 2, 0));
    EXPECT_EQ(header.lot_line, "| held -50  manual lot  stop 95.00");
    // The quote's last is 0, so the header must take the row's last price of 1.50 instead; bid and
    // ask still come from the quote.
    row.last_price = 1.5;
    EXPECT_EQ(manual_box_header(row, quote_of(1, 2, 0)).quote_line, "TSLA   bid 1.00  ask 2.00  last 1.50");
    EXPECT_EQ(manual_box_header(monitor_row("SPY"), Quote{}).lot_line, "| flat");

    // The held manual lot switches on the second flag. Once a manual order is working for it, the
    // first comes on and the second goes off, so the two are not offered together; a flat row gets
    // neither.
    EXPECT_EQ(manual_actions(row), (ManualActions{false, true}));
    row.working = true;
    row.pending_manual = true;
    EXPECT_EQ(manual_actions(row), (ManualActions{true, false}));
    EXPECT_EQ(manual_actions(monitor_row("SPY")), (ManualActions{false, false}));
}

TEST(ManualBox, RequestsCarryTheBookChoice) {
    const ManualOrderRequest swing = manual_request("AAPL", ManualOrderKind::limit_buy, 5, 10.5, 1);
    EXPECT_EQ(swing.symbol, "AAPL");
    // The request carries the kind as a plain number: 0 for limit_buy and 4 for hand_to_bot.
    // Reordering ManualOrderKind would change these numbers and fail here.
    EXPECT_EQ(swing.kind, 0);
    EXPECT_EQ(swing.qty, 5);
    EXPECT_EQ(swing.book, "swing");
    EXPECT_EQ(manual_request("AAPL", ManualOrderKind::hand_to_bot, 5, 0, 0).book, "day");
    EXPECT_EQ(manual_request("AAPL", ManualOrderKind::hand_to_bot, 5, 0, 0).kind, 4);
}

TEST(ManualBox, TheFirstFourResultsColouredByStatus) {
    std::vector<ManualOrderResult> results;
    // Two more statuses than there are lines, so "done" and "canceled" must be dropped. The
    // results are taken in the order given, with no sorting by id.
    const char* statuses[] = {"rejected", "filled", "working", "queued", "done", "canceled"};
    for (int i = 0; i < 6; ++i) {
        ManualOrderResult result;
        result.id = i + 1;
        result.symbol = "AAPL";
        result.kind = "limit_buy";
        result.status = statuses[i];
        result.message = "m";
        results.push_back(result);
    }
    const std::vector<MonitorCell> lines = manual_result_lines(results);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], coloured_cell("#1 AAPL limit_buy rejected: m", Rgba{1.0F, 0.45F, 0.4F, 1}));
    EXPECT_EQ(lines[1].colour, (Rgba{0.45F, 0.82F, 0.55F, 1}));
    EXPECT_EQ(lines[3], coloured_cell("#4 AAPL limit_buy queued: m", Rgba{0.75F, 0.75F, 0.75F, 1}));
}

TEST(ManualConfirm, APassedCheckOpensTheConfirmationAndARefusalOnlyTheErrorLine) {
    PendingManualOrder pending;
    // An old message is left in place so both outcomes can be seen to deal with it: a refusal
    // replaces it and a passed check clears it.
    pending.error_line = "old";
    ManualOrderCheck refused;
    refused.message = "AAPL is not on the Monitor \u2014 add it first";
    take_manual_check(pending, manual_request("AAPL", ManualOrderKind::limit_buy, 5, 10, 1), refused);
    EXPECT_FALSE(pending.open);
    EXPECT_EQ(pending.error_line, refused.message);
    // A refused request is not stored, so nothing is left in the pending order that a later
    // confirmation could send.
    EXPECT_TRUE(pending.request.symbol.empty());

    ManualOrderCheck passed;
    passed.ok = true;
    passed.qty = 5;
    passed.price = 0.5;
    passed.side = "buy";
    passed.note = "Adds to a manual lot.";
    // The check is passed beside the request because the confirmation shows the check's figures:
    // side, note and price are read from it.
    take_manual_check(pending, manual_request("AAPL", ManualOrderKind::limit_buy, 5, 0.5, 0), passed);
    EXPECT_TRUE(pending.open);
    EXPECT_TRUE(pending.error_line.empty());

    const ManualConfirmView paper = manual_confirm_view(pending, false, "tradier");
    EXPECT_EQ(paper.title, "LIMIT BUY  AAPL");
    // The price 0.5 prints with four decimals, while the stop of 95 further down prints with two.
    EXPECT_EQ(paper.details, (std::vector<std::string>{"Side: buy", "Quantity: 5", "Limit: 0.5000", "Book: Day"}));
    EXPECT_EQ(paper.account, "Account: PAPER");
    EXPECT_TRUE(paper.day_order_line);
    EXPECT_EQ(paper.note, "Adds to a manual lot.");

    // Reuses the pending order by changing just the kind and the checked price, so the side still
    // reads "buy" in the stop's details. Kind 2 is the stop loss: its price is labelled "Stop",
    // and the book and the day-order line are gone.
    pending.request.kind = 2;
    pending.check.price = 95;
    const ManualConfirmView live = manual_confirm_view(pending, true, "alpaca_pro");
    EXPECT_EQ(live.title, "STOP LOSS  AAPL");
    EXPECT_EQ(live.details, (std::vector<std::string>{"Side: buy", "Quantity: 5", "Stop: 95.00"}));
    // A live account names the broker by its display name and warns of real money; the paper
    // account above shows no broker, although "tradier" was passed.
    EXPECT_EQ(live.account, "Account: LIVE (Alpaca Pro) - real money");
    EXPECT_FALSE(live.day_order_line);

    // An empty error means the order was queued, and the line gives its id. Otherwise the error is
    // shown as it is and the id is left out.
    EXPECT_EQ(manual_send_line("", 12), "Sent to the desk (#12)");
    EXPECT_EQ(manual_send_line("Queue full", 0), "Queue full");
}

}  // namespace
}  // namespace kestrune::ui
