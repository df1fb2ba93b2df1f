/*
 * Checks the functions that turn connection settings, account choices and broker figures into what
 * the connection view shows. Each test feeds plain values to a function and compares the returned
 * struct, list or text, with no window, engine or network involved. A ticked account box becomes
 * an AccountToggle, which may carry a LiveOrdersRequest; that request then decides the ticks shown
 * while it is pending and the text of the confirmation popup. The tests share no state and can run
 * in any order. Displayed text is mostly compared in full, so a changed word, space or colour
 * fails here.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/connection_view.h"

namespace kestrune::ui {
namespace {

// The broker choice is an index: 0 gives tradier, 1 alpaca, 2 alpaca_pro, and an index outside
// that range falls back to tradier, as 7 and -1 show. The account index is read separately, 0 for
// paper and 1 for live, so {-1, 1} still yields alpaca_paper false although the broker fell back.
TEST(ConnectionView, ConnectFieldsBecomeOneConnectionWithTradierOnProduction) {
    struct Case {
        std::int32_t broker_choice;
        std::int32_t alpaca_account;
        const char* broker;
        bool alpaca_paper;
    };
    const std::vector<Case> cases = {
        {0, 0, "tradier", true}, {1, 0, "alpaca", true}, {1, 1, "alpaca", false},
        {2, 1, "alpaca_pro", false}, {7, 0, "tradier", true}, {-1, 1, "tradier", false},
    };
    for (const Case& c : cases) {
        ConnectionFields fields{.tradier_token = "tok", .alpaca_key = "kid", .alpaca_secret = "sec",
                                .broker_choice = c.broker_choice, .alpaca_account = c.alpaca_account};
        const BrokerConnection connection = connection_from_fields(fields);
        EXPECT_EQ(connection.broker, c.broker) << c.broker_choice;
        EXPECT_EQ(connection.alpaca_paper, c.alpaca_paper) << c.broker_choice;
        // Production is expected whichever broker and account are chosen; the paper choice travels
        // in alpaca_paper alone.
        EXPECT_TRUE(connection.production);
        EXPECT_EQ(connection.tradier_token, "tok");
        EXPECT_EQ(connection.alpaca_key, "kid");
        EXPECT_EQ(connection.alpaca_secret, "sec");
    }
}

// Sends each broker name with both paper values through the two conversions in turn. The index
// mapping exists once in each direction, so a broker added or reordered in just one of them comes
// back under a different name here.
TEST(ConnectionView, StoredConnectionFillsTheFieldsAndComesBackUnchanged) {
    for (const char* broker : {"tradier", "alpaca", "alpaca_pro"}) {
        for (bool paper : {true, false}) {
            const BrokerConnection stored{.broker = broker, .tradier_token = "t", .alpaca_key = "k",
                                          .alpaca_secret = "s", .alpaca_paper = paper, .production = true};
            const BrokerConnection back = connection_from_fields(fields_from_connection(stored));
            EXPECT_EQ(back.broker, stored.broker);
            EXPECT_EQ(back.alpaca_paper, paper);
            EXPECT_EQ(back.tradier_token, "t");
            EXPECT_EQ(back.alpaca_secret, "s");
        }
    }
    // A stored name that matches no choice selects index 0. Converting those fields back would
    // therefore give "tradier", not "mystery".
    BrokerConnection mystery;
    mystery.broker = "mystery";
    EXPECT_EQ(fields_from_connection(mystery).broker_choice, 0);
}

// Moving from the paper book to live orders, or back, needs a confirmation and so returns
// open_confirmation with a request. Ticking an account while already live, or unticking one in
// either book, changes the mode at once. Ticking the paper box while already on paper just clears
// the modes.
TEST(ConnectionView, AccountBoxesAskBeforeLiveOrdersAndActAtOnceWhileLive) {
    struct Case {
        // AccountKind::none stands for the paper box. Unticking it on paper therefore asks to go
        // live without naming an account.
        AccountKind box;
        // The state the box has just been put in, not the one it had before the click.
        bool ticked;
        bool live;
        AccountToggle expected;
    };
    // Written out field by field instead of calling back_to_paper_request(), so the expected value
    // does not depend on that helper.
    const LiveOrdersRequest back_to_paper{.kind = AccountKind::none, .going_live = false, .buttons_shown = true,
                                          .cancel_working_orders = false};
    const auto going_live = [](AccountKind kind) {
        return LiveOrdersRequest{.kind = kind, .going_live = true, .buttons_shown = true,
                                 .cancel_working_orders = false};
    };
    // An empty {} in the last position is a default LiveOrdersRequest: steps that open no popup
    // must leave the request at its defaults, because the whole AccountToggle is compared.
    const std::vector<Case> cases = {
        {AccountKind::cash, true, false, {AccountStep::open_confirmation, AccountKind::cash, going_live(AccountKind::cash)}},
        {AccountKind::margin, true, false,
         {AccountStep::open_confirmation, AccountKind::margin, going_live(AccountKind::margin)}},
        {AccountKind::day_trading, true, false,
         {AccountStep::open_confirmation, AccountKind::day_trading, going_live(AccountKind::day_trading)}},
        {AccountKind::cash, true, true, {AccountStep::set_mode_on, AccountKind::cash, {}}},
        {AccountKind::margin, false, true, {AccountStep::set_mode_off, AccountKind::margin, {}}},
        {AccountKind::day_trading, false, false, {AccountStep::set_mode_off, AccountKind::day_trading, {}}},
        {AccountKind::none, true, true, {AccountStep::open_confirmation, AccountKind::none, back_to_paper}},
        {AccountKind::none, true, false, {AccountStep::clear_modes, AccountKind::none, {}}},
        {AccountKind::none, false, false,
         {AccountStep::open_confirmation, AccountKind::none, going_live(AccountKind::none)}},
    };
    // The streamed index names the failing row, counted from 0: row 3 is cash ticked while already
    // live.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(account_toggle(cases[i].box, cases[i].ticked, cases[i].live), cases[i].expected) << i;
    }
}

// A pending request with its buttons shown overrides the modes; otherwise the ticks follow the
// modes in force. On the paper book a pending cash request ticks cash and unticks paper before any
// mode has changed.
TEST(ConnectionView, TicksShowThePendingChoiceOnlyWhileTheButtonsAreShown) {
    const AccountModes paper_book{};
    const AccountModes live_margin{.cash = false, .margin = true, .day_trading = false, .live_orders = true};
    LiveOrdersRequest cash = live_orders_request(AccountKind::cash);
    // The same cash request with its buttons hidden offers nothing to confirm, so the ticks must
    // fall back to the paper book.
    LiveOrdersRequest info_only = cash;
    info_only.buttons_shown = false;
    struct Case {
        AccountModes modes;
        std::optional<LiveOrdersRequest> request;
        AccountTicks expected;
    };
    // The last row goes live with no account picked: paper is being left and nothing replaces it,
    // so all four ticks are off. The row before it shows the reverse, where a pending return to
    // paper hides the margin tick that is still in force.
    const std::vector<Case> cases = {
        {paper_book, std::nullopt, {.cash = false, .margin = false, .day_trading = false, .paper = true}},
        {live_margin, std::nullopt, {.cash = false, .margin = true, .day_trading = false, .paper = false}},
        {paper_book, cash, {.cash = true, .margin = false, .day_trading = false, .paper = false}},
        {paper_book, info_only, {.cash = false, .margin = false, .day_trading = false, .paper = true}},
        {live_margin, back_to_paper_request(), {.cash = false, .margin = false, .day_trading = false, .paper = true}},
        {paper_book, live_orders_request(AccountKind::none),
         {.cash = false, .margin = false, .day_trading = false, .paper = false}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(account_ticks(cases[i].modes, cases[i].request), cases[i].expected) << i;
    }
}

// The first argument picks between the account choice and the turn-off. With the second argument
// false, the first no longer brings its choices and a single ok button remains.
TEST(ConnectionView, DayTradePopupOffersTheAccountsOrTheTurnOff) {
    const PdtPopupView on = pdt_popup_view(true, true);
    EXPECT_EQ(on.paragraph, "Pick the account. Day trading turns off.");
    // Comparing vectors also fixes the order of the buttons. The parentheses keep the commas
    // inside the braces from splitting the macro's arguments; the one-button list further down has
    // no comma and needs none.
    EXPECT_EQ(on.buttons, (std::vector{PdtButton::standard_cash, PdtButton::margin, PdtButton::cancel}));
    const PdtPopupView off = pdt_popup_view(false, true);
    EXPECT_EQ(off.paragraph, "Same-day profit takes will not be capped.");
    EXPECT_EQ(off.buttons, (std::vector{PdtButton::turn_off, PdtButton::cancel}));
    EXPECT_EQ(pdt_popup_view(true, false).buttons, std::vector{PdtButton::ok});

    // On the paper book the chosen account goes through the live-orders confirmation.
    const AccountToggle paper = pdt_account_choice(AccountKind::cash, false);
    EXPECT_EQ(paper.step, AccountStep::open_confirmation);
    // The request must name the chosen account and have its buttons shown, since account_ticks
    // displays a pending choice only under that condition.
    EXPECT_EQ(paper.request.kind, AccountKind::cash);
    EXPECT_TRUE(paper.request.going_live);
    EXPECT_TRUE(paper.request.buttons_shown);
    // With live orders already on there is nothing to confirm, so the mode is set at once, as when
    // an account box is ticked while live.
    EXPECT_EQ(pdt_account_choice(AccountKind::margin, true).step, AccountStep::set_mode_on);
}

// Builds one row's input. The rows below use settled_cash and unsettled_cash for cash accounts and
// unused_equity for margin accounts, passing 0 or nullopt where a figure does not apply. A nullopt
// unsettled_cash drops the "Unsettled sales" part from the line.
BalanceFigures figures_of(const AccountBalances& balances, bool cash_account, bool margin_account,
                          double settled_cash, std::optional<double> unsettled_cash, double unused_equity,
                          const std::string& broker_key) {
    BalanceFigures figures;
    figures.balances = balances;
    figures.cash_account = cash_account;
    figures.margin_account = margin_account;
    figures.settled_cash = settled_cash;
    figures.unsettled_cash = unsettled_cash;
    figures.unused_equity = unused_equity;
    figures.broker_key = broker_key;
    return figures;
}

// The equity line comes first for each kind of account. A margin account adds its unused equity
// and then one warning if a condition holds; a cash account adds its spendable cash and, when the
// broker reports it, the broker's own split.
TEST(ConnectionView, BalanceLinesFollowTheAccountKind) {
    // The orange here is also expected for a margin debit, while a margin call uses a stronger
    // red.
    const ColouredLine under_2000{"Equity is under $2,000. Brokers restrict margin below that.",
                                  Rgba{1.0F, 0.45F, 0.25F, 1}};
    struct Case {
        const char* name;
        BalanceFigures figures;
        std::vector<ColouredLine> expected;
    };
    // Equity of 1500 is under the 2000 limit, yet the "plain" row expects no warning because
    // neither account flag is set.
    AccountBalances small;
    small.equity = 1500;
    small.buying_power = 3000;
    small.cash = 200;
    // Keeps the low equity and adds a margin call, so both warnings would apply. Expecting just
    // the call proves that it takes precedence.
    AccountBalances called = small;
    called.margin_call_known = true;
    called.margin_call = 125.5;
    // Negative cash is what makes a debit: -350.25 keeps its sign in the equity line and appears
    // as $350.25 in the warning. Equity of 10'000 keeps the low-equity warning out of this case.
    AccountBalances debit;
    debit.equity = 10'000;
    debit.buying_power = 20'000;
    debit.cash = -350.25;
    // The broker's split adds up to its cash: 4000 settled + 900 unsettled + 100 uncleared = 5000.
    // The spendable 3000 in that row comes from settled_cash instead, so the two settled figures
    // may differ.
    AccountBalances cash_broker;
    cash_broker.equity = 5000;
    cash_broker.buying_power = 5000;
    cash_broker.cash = 5000;
    cash_broker.cash_available_known = true;
    cash_broker.cash_available = 4000;
    cash_broker.unsettled_funds = 900;
    cash_broker.pending_cash = 100;
    const std::vector<Case> cases = {
        {"plain", figures_of(small, false, false, 0, std::nullopt, 0, "tradier"), {{"Equity $1500.00   Buying power $3000.00   Cash $200.00", std::nullopt}}},
        {"margin under 2000",
         figures_of(small, false, true, 0, std::nullopt, 1200, "tradier"),
         {{"Equity $1500.00   Buying power $3000.00   Cash $200.00", std::nullopt},
          {"Unused equity $1200.00", std::nullopt},
          under_2000}},
        {"margin call replaces the warning",
         figures_of(called, false, true, 0, std::nullopt, 0, "tradier"),
         {{"Equity $1500.00   Buying power $3000.00   Cash $200.00", std::nullopt},
          {"Unused equity $0.00", std::nullopt},
          {"Broker margin call $125.50 - new buys wait until it clears.", Rgba{1.0F, 0.28F, 0.28F, 1}}}},
        {"margin debit",
         figures_of(debit, false, true, 0, std::nullopt, 9000, "tradier"),
         {{"Equity $10000.00   Buying power $20000.00   Cash $-350.25", std::nullopt},
          {"Unused equity $9000.00", std::nullopt},
          {"Margin debit $350.25 - new buys wait until it is paid.", Rgba{1.0F, 0.45F, 0.25F, 1}}}},
        {"cash account at Alpaca Pro",
         figures_of(cash_broker, true, false, 3000, 800.0, 0, "alpaca_pro"),
         {{"Equity $5000.00   Buying power $5000.00   Cash $5000.00", std::nullopt},
          {"Spendable settled $3000.00   Unsettled sales $800.00", std::nullopt},
          {"Alpaca Pro settled $4000.00   Unsettled funds $900.00   Uncleared deposits $100.00", std::nullopt}}},
        {"cash account without the broker's cash figure or the unsettled sales",
         figures_of(small, true, false, 150, std::nullopt, 0, "tradier"),
         {{"Equity $1500.00   Buying power $3000.00   Cash $200.00", std::nullopt},
          {"Spendable settled $150.00", std::nullopt}}},
    };
    for (const Case& c : cases) EXPECT_EQ(balance_lines(c.figures), c.expected) << c.name;
}

// The flag picks the heading, true for the broker's book and false for the paper one. An empty
// list gives a single "none" line; otherwise a heading is followed by one line per holding.
TEST(ConnectionView, HoldingLinesNameTheBookAndSignShorts) {
    EXPECT_EQ(holding_lines({}, true), std::vector<std::string>{"Broker holdings: none"});
    EXPECT_EQ(holding_lines({}, false), std::vector<std::string>{"Paper holdings: none"});
    // The short position keeps its minus sign in both quantity and cost: -5 x 200.00 = -1000.00.
    // Its mark of 0 counts as no price, so "last" shows the average price of 200.00.
    const std::vector<HoldingRow> rows = {
        {.symbol = "AAPL", .qty = 10, .cost_basis = 1905.0, .avg_price = 190.5, .mark = 192.25},
        {.symbol = "TSLA", .qty = -5, .cost_basis = -1000.0, .avg_price = 200.0, .mark = 0},
        {.symbol = std::string(300, 'X'), .qty = 1, .cost_basis = 1, .avg_price = 1, .mark = 1},
    };
    const std::vector<std::string> lines = holding_lines(rows, false);
    // Stops the test on a wrong count, since the lines below index up to lines[3].
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "Paper holdings:");
    EXPECT_EQ(lines[1], "  AAPL  10 sh  avg $190.50  last $192.25  cost $1905.00");
    EXPECT_EQ(lines[2], "  TSLA  -5 sh  avg $200.00  last $200.00  cost $-1000.00");
    // A 300-character symbol must come through whole with its quantity after it, so the line
    // cannot be built in a short fixed-size buffer.
    EXPECT_NE(lines[3].find(std::string(300, 'X') + "  1 sh"), std::string::npos);
}

// The index is the value minus 2, held between 0 and 2: 3 gives 1, while 1 gives 0 and 7 gives 2.
TEST(ConnectionView, OpenStocksComboClampsToItsThreeItems) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {{-4, 0}, {0, 0}, {1, 0}, {2, 1},
                                                                       {3, 2}, {4, 2}, {7, 2}};
    for (const auto& [value, index] : cases) EXPECT_EQ(max_open_index(value), index) << value;
}

// Confirming is refused only when the request goes live and no broker is connected. The refusal
// text is empty whenever the button is enabled.
TEST(ConnectionView, TheLiveOrdersConfirmationOffersGoingLiveOnlyToAConnectedDesk) {
    struct Case {
        LiveOrdersRequest request;
        bool connected;
        const char* heading;
        const char* confirm;
        bool enabled;
        std::string refusal;
    };
    const std::string refusal = "Stay PAPER \u2014 connect to Alpaca before enabling live orders";
    const std::vector<Case> cases = {
        {live_orders_request(AccountKind::cash), true, "Turn LIVE on", "Enable live orders", true, ""},
        {live_orders_request(AccountKind::cash), false, "Turn LIVE on", "Enable live orders", false, refusal},
        {live_orders_request(AccountKind::none), false, "Turn LIVE on", "Enable live orders", false, refusal},
        // Back to the paper book needs no broker.
        {back_to_paper_request(), true, "Back to PAPER", "Use paper book", true, ""},
        {back_to_paper_request(), false, "Back to PAPER", "Use paper book", true, ""},
    };
    for (const Case& c : cases) {
        const LiveOrdersPopupView view = live_orders_popup_view(c.request, c.connected, "Alpaca");
        const std::string name = std::string(c.heading) + (c.connected ? " connected" : " disconnected");
        EXPECT_EQ(view.heading, c.heading) << name;
        EXPECT_EQ(view.confirm_label, c.confirm) << name;
        EXPECT_EQ(view.confirm_enabled, c.enabled) << name;
        EXPECT_EQ(view.refusal, c.refusal) << name;
        // Only the presence of the paragraph is checked, so its wording can change without
        // touching this test.
        EXPECT_FALSE(view.paragraph.empty()) << name;
    }
}

// The four notes are, in order, the status, the failure and two further notes. A failure replaces
// the status instead of following it: "no answer" with "Connect failed: no answer" gives one red
// line. Empty strings produce no line, so four empty notes give an empty list.
TEST(ConnectionView, TheOutcomeLinesCarryTheFailureOrStatusThenTheNotes) {
    const std::string carryover = "Tradier still holds ...";
    const std::string opener = "xdg-open was not found ...";
    struct Case {
        const char* name;
        ConnectionNotes notes;
        std::vector<ColouredLine> lines;
    };
    const std::vector<Case> cases = {
        {"disconnected", {"Disconnected", "", "", ""}, {{"Disconnected", std::nullopt}}},
        {"nothing", {"", "", "", ""}, {}},
        {"connected after a live session",
         {"Connected", "", carryover, ""},
         {{"Connected", std::nullopt}, {carryover, palette::kNote}}},
        {"a failed connect says it once, in red",
         {"no answer", "Connect failed: no answer", "", opener},
         {{"Connect failed: no answer", palette::kLoss}, {opener, palette::kNote}}},
    };
    for (const Case& c : cases) EXPECT_EQ(connection_outcome_lines(c.notes), c.lines) << c.name;
}

}  // namespace
}  // namespace kestrune::ui
