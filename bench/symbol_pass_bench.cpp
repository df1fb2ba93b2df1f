// One desk pass over 100 watched symbols with all four books on: from the
// series in hand (the desk's cached trigger series of the 1-minute bars)
// through the book decisions, the lead, the row refresh, the entry gates and
// the row's save and write-back. The books of one series share their
// indicator snapshots, and the desk keeps them from pass to pass while the
// bars stay the same. Targets (CPU per pass): at most 10 ms when no series
// got a new bar since the last pass, 25 ms when every series got one, and
// 100 ms for 1,000 symbols without a new bar.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_bars.h"
#include "desk/fake_account_host.h"
#include "desk/fake_context_host.h"
#include "desk/fake_feed_host.h"
#include "desk/fake_fill_host.h"
#include "desk/fake_settings_host.h"
#include "desk/fill_books.h"
#include "desk/position_exits.h"
#include "desk/symbol_pass.h"
#include "desk_core/pass_row_merge.h"
#include "foundation/storage/data_folder.h"
#include "journal/state_store.h"
#include "orders/sim_broker.h"
#include "signals/indicators/indicator_snapshot.h"
#include "support/fake_clock.h"

namespace {

using namespace kestrune;

constexpr std::int64_t kMonday0930 = 1'748'871'000'000;  // 2025-06-02 09:30 Eastern
constexpr std::int64_t kDayMs = 86'400'000;
constexpr const char* kMarketDate = "2025-06-06";

std::vector<Bar> scaled(const std::vector<Bar>& bars, double f) {
    std::vector<Bar> out = bars;
    for (Bar& b : out) {
        b.open *= f;
        b.high *= f;
        b.low *= f;
        b.close *= f;
    }
    return out;
}

// A row that holds shares or works an order, as the desk's account figures
// count it.
bool open_or_opening(const SymbolState& row) { return row.qty != 0 || row.has_pending_order(); }

// The paper desk around the pass, as the desk gives it: the row table under
// the desk's one re-entrant lock, walked whole for each account figure; the
// settings' own views and the market regime for the fill books; the state
// store's saves in the data folder; the held side through the desk's exit
// component. No order leaves: the desk is not armed. The benchmark's one
// thread calls it.
class BenchDesk final : public PassHost, public ExitsHost, public FillHost {
public:
    BenchDesk(MarketContext& context, AccountBook& account, DeskSettings& settings, const std::string& folder)
        : context_(context), account_(account), settings_(settings) {
        if (!store_.open(folder + "kestrune_state.db").ok()) std::abort();
        store_.set_trading_live(false);
    }

    // The components the desk reaches through: the pass for the exits'
    // paper step and earnings flatten, the exits for the pass's held side,
    // the fill books for the settled cash.
    void attach(SymbolPass& pass, PositionExits& exits, FillBooks& books) {
        pass_ = &pass;
        exits_ = &exits;
        books_ = &books;
    }
    void put_row(const SymbolState& row) {
        const DeskLock lock(*this);
        rows_.insert_or_assign(row.symbol, row);
    }

    // PassHost.
    bool connected() override { return true; }
    bool orders_armed() override { return false; }
    bool scout_running() override { return false; }
    void write_heartbeat() override {}
    void run_desk_operation(const std::function<void()>& step) override {
        const std::scoped_lock operations(operations_mutex_);
        step();
    }
    bool has_row(const std::string& symbol) override {
        const DeskLock lock(*this);
        return rows_.contains(symbol);
    }
    std::optional<SymbolState> copy_row(const std::string& symbol) override {
        const DeskLock lock(*this);
        const auto found = rows_.find(symbol);
        if (found == rows_.end()) return std::nullopt;
        return found->second;
    }
    std::optional<SymbolState> mark_row(const std::string& symbol, double price) override {
        const DeskLock lock(*this);
        const auto found = rows_.find(symbol);
        if (found == rows_.end()) return std::nullopt;
        found->second.last_price = price;
        return found->second;
    }
    void write_back_row(SymbolState row) override {
        const DeskLock lock(*this);
        const auto found = rows_.find(row.symbol);
        if (found != rows_.end()) found->second = merge_pass_row(found->second, std::move(row));
    }
    void visit_rows(const std::function<void(const std::string&, const SymbolState&)>& visit) override {
        const DeskLock lock(*this);
        for (const auto& [ticker, row] : rows_) visit(ticker, row);
    }
    Quote cached_quote(const std::string&) override { return Quote{}; }
    Result<std::vector<Bar>> intraday_bars(const std::string& symbol, const std::string&, int) override {
        return Result<std::vector<Bar>>::failure("no bars for " + symbol);
    }
    Result<std::vector<Bar>> daily_bars(const std::string& symbol) override {
        return Result<std::vector<Bar>>::failure("no bars for " + symbol);
    }
    void save_row(const SymbolState& row) override { static_cast<void>(store_.save_symbol(row)); }
    void save_rows(const std::vector<SymbolState>& rows) override { static_cast<void>(store_.save_symbols(rows)); }
    std::int32_t open_stock_count(const std::string& symbol) override {
        const DeskLock lock(*this);
        std::int32_t count = 0;
        for (const auto& [ticker, row] : rows_) {
            if (ticker != symbol && open_or_opening(row)) ++count;
        }
        return count;
    }
    std::int32_t sector_position_count(const std::string& symbol) override {
        return open_stock_count(symbol);  // the bench's tickers share one sector
    }
    double unused_equity() override { return account_.unused_equity(committed(""), false); }
    double settled_cash() override { return books_->settled_cash(account_.snapshot(), false); }
    void equity_and_buying_power(double& equity, double& buying_power, const std::string& leave_out) override {
        const SizingMoney money =
            account_.sizing_money(false, settings_.views()->desk.cash_account, committed(leave_out));
        equity = money.equity;
        buying_power = money.buying_power;
    }
    std::string desk_lock_reason() override { return {}; }
    void send_order(SymbolState&, const OrderRequest&, double) override {}
    bool cancel_gtc_order(SymbolState&, std::string& order_id) override {
        order_id.clear();
        return true;
    }
    bool settle_canceled_order(SymbolState&, const std::string&) override { return true; }
    void reprice_overnight_entry(SymbolState&, double, int) override {}
    void position_rules(SymbolPassWork& work) override { exits_->position_rules(work); }
    void exit_branch(SymbolPassWork& work) override { exits_->exit_branch(work); }
    void quote_exits(SymbolPassWork&) override {}
    void live_gtc_upkeep(SymbolPassWork& work) override { exits_->live_gtc_upkeep(work); }
    void exit_with_fallback(SymbolState& row, double tape) override { exits_->exit_with_fallback(row, tape); }

    // ExitsHost.
    bool positions_known() override { return true; }
    void book_paper_fills(SymbolPassWork& work) override { pass_->paper_fills(work); }
    bool earnings_flatten(SymbolPassWork& work, bool window_open) override {
        return pass_->earnings_flatten(work, window_open);
    }
    bool refresh_position(SymbolState&, bool) override { return false; }
    void maintain_protection(SymbolState&, double) override {}
    void protect_beside_exit(SymbolState&, std::int32_t, double) override {}
    bool cancel_order(SymbolState& row, std::string& order_id) override { return cancel_gtc_order(row, order_id); }
    bool cancel_target_and_oco(SymbolState&) override { return true; }
    bool cancel_all_protection(SymbolState&) override { return true; }

    // FillHost.
    bool desk_locked_by_this_thread() override { return desk_depth_ > 0; }
    void with_desk_locked(const std::function<void()>& step) override {
        const DeskLock lock(*this);
        step();
    }
    std::shared_ptr<const SettingsViews> settings_views() override { return settings_.views(); }
    CooldownSettings reentry_cooldown() override {
        const std::shared_ptr<const SettingsViews> views = settings_.views();
        return {views->desk.symbol_reentry_cooldown_min, views->desk.symbol_one_shot_after_stop};
    }
    FillBookSnapshot fill_book(BookKind book) override {
        const DeskLock lock(*this);
        const MarketRegime regime = context_.regime();
        return {settings_.book(book), regime.regime_name, regime.regime_class};
    }
    bool live_trading() override { return false; }
    void refresh_balances(const std::string&) override {}
    void note_entry_time(std::int64_t) override {}
    bool with_row_locked(const std::string& ticker, const std::function<void(SymbolState&)>& change) override {
        const DeskLock lock(*this);
        const auto row = rows_.find(ticker);
        if (row == rows_.end()) return false;
        change(row->second);
        return true;
    }

private:
    // The desk's lock, held by the one thread.
    class DeskLock {
    public:
        explicit DeskLock(BenchDesk& desk) : desk_(desk) {
            desk_.mutex_.lock();
            ++desk_.desk_depth_;
        }
        ~DeskLock() {
            --desk_.desk_depth_;
            desk_.mutex_.unlock();
        }
        DeskLock(const DeskLock&) = delete;
        DeskLock& operator=(const DeskLock&) = delete;

    private:
        BenchDesk& desk_;
    };

    // What the rows but `leave_out` hold or work at their prices.
    double committed(const std::string& leave_out) {
        const DeskLock lock(*this);
        double sum = 0;
        for (const auto& [ticker, row] : rows_) {
            if (ticker == leave_out || !open_or_opening(row)) continue;
            const double price = row.last_price > 0 ? row.last_price : row.avg_price;
            if (price > 0) sum += std::max(row.qty, row.pending_qty) * price;
        }
        return sum;
    }

    MarketContext& context_;
    AccountBook& account_;
    DeskSettings& settings_;
    SymbolPass* pass_ = nullptr;
    PositionExits* exits_ = nullptr;
    FillBooks* books_ = nullptr;
    StateStore store_;
    std::mutex operations_mutex_;
    std::recursive_mutex mutex_;
    int desk_depth_ = 0;                                 // mutex_
    std::unordered_map<std::string, SymbolState> rows_;  // mutex_
};

// A temporary folder with the desk's data and program folders, removed
// with all it holds once the desk in it is gone.
struct BenchRoot {
    BenchRoot() : path((std::filesystem::temp_directory_path() / "symbol_pass_bench_XXXXXX").string()) {
        if (mkdtemp(path.data()) == nullptr) std::abort();
        std::filesystem::create_directories(path + "/data");
        std::filesystem::create_directories(path + "/prog");
    }
    ~BenchRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;

    std::string path;
};

struct Desk {
    explicit Desk(int symbols) : wall(kMonday0930 + 4 * kDayMs + 6 * 60 * 60'000), steady(1'000) {
        // The desk's start-up reads, in its order.
        settings.load();
        static_cast<void>(paper.load_book());
        account.load();
        books.load();
        context.load();
        SettingsRecord desk_record = settings.desk();
        desk_record.margin_account = true;
        desk_record.enable_swing_long = desk_record.enable_swing_short = desk_record.enable_day_long =
            desk_record.enable_day_short = true;
        desk_record.daily_loss_limit_pct = 0;
        settings.apply_desk(desk_record, false);
        MarketRegime regime = context.regime();
        regime.regime_name = "BULL_QUIET";
        context.store_regime(regime);
        context.set_market_text("open");
        // The session's equity anchor as the day's first pass leaves it.
        const nlohmann::json anchor = {{"paper_day", kMarketDate}, {"paper_equity", 100'000}};
        std::ofstream(folder() + "session_equity.json", std::ios::binary | std::ios::trunc) << anchor.dump();
        account.load_session(kMarketDate);
        host.attach(symbol_pass, exits, books);
        for (int i = 0; i < symbols; ++i) works.push_back(make_work(i));
    }
    std::string folder() const { return root.path + "/data/"; }
    std::string program() const { return root.path + "/prog/"; }

    SymbolPassWork make_work(int i) {
        const double f = 1 + 0.01 * i;
        SymbolState row;
        row.symbol = "S" + std::to_string(i);
        row.tape_side = i % 2 == 0 ? "long" : "short";
        host.put_row(row);

        SymbolPassWork work;
        work.symbol = row.symbol;
        work.views = settings.views();
        work.row = row;
        work.market_text = "open";
        work.market_open = true;
        work.clock.state = "open";
        work.clock.date = kMarketDate;
        work.clock.timestamp = wall.now_ms() / 1000;
        work.phase = 4;
        work.tradable_now = true;
        work.now_ms = wall.now_ms();
        work.clock_ms = wall.now_ms();
        for (const BookKind book : kAllBooks) work.book_on[book_index(book)] = true;
        work.want_swing_long = work.want_swing_short = work.want_day = true;
        BarSeries day;
        day.bars = scaled(bench::random_walk(420, kMonday0930, 5 * 60'000, kDayMs, 78), f);
        day.source_bars = scaled(bench::minute_bars(), f);
        day.day = true;
        day.label = "5m day (1m desk, 420 bars)";
        work.day = std::make_shared<const BarSeries>(std::move(day));
        BarSeries swing;
        swing.bars = scaled(bench::random_walk(420, kMonday0930, 60 * 60'000, kDayMs, 7), f);
        swing.source_bars = scaled(bench::random_walk(420, kMonday0930, 15 * 60'000, kDayMs, 26), f);
        swing.label = "1H swing (1m desk, 420 bars)";
        work.swing = std::make_shared<const BarSeries>(std::move(swing));
        work.desk_series_used = true;
        work.daily_bars = std::make_shared<const std::vector<Bar>>(scaled(bench::daily_bars(), f));
        work.daily_snapshot = build_daily_snapshot(*work.daily_bars);
        work.price = work.day->bars.back().close;
        work.quote.symbol = row.symbol;
        work.quote.bid = work.price - 0.01;
        work.quote.ask = work.price + 0.01;
        work.quote.last = work.price;
        work.quote.updated_ms = wall.now_ms();
        work.quote_fresh = true;
        return work;
    }

    BenchRoot root;
    // Files the desk writes on the benchmark's thread land in its folder.
    ScopedDataFolder in_folder{folder()};
    testing::FakeClock wall;
    testing::FakeClock steady;
    // The desk's components in the order the desk makes them, each on its
    // fake host, with the data folder under `root`.
    testing::FakeSettingsHost settings_host;
    DeskSettings settings{settings_host, wall, SettingsPlaces{folder(), program()}};
    SimBroker paper{SimBroker::kDefaultStartCash, wall};
    testing::FakeAccountHost account_host;
    AccountBook account{account_host, paper, wall, steady, folder()};
    DecisionJournal journal{folder(), wall};
    testing::FakeContextHost context_host;
    MarketContext context{context_host, wall, steady, folder(), program(), "http://127.0.0.1:9"};
    testing::FakeFeedHost feed_host;
    MarketFeed feed{feed_host, wall, steady, folder() + "ticks"};
    BenchDesk host{context, account, settings, folder()};
    testing::FakeDeskRecords records;
    FillBooks books{host, records, paper, wall, folder()};
    SymbolPass symbol_pass{host, feed, context, account, books, settings, journal, wall, folder()};
    PositionExits exits{host, feed, context, account, settings, wall, folder()};
    std::vector<SymbolPassWork> works;

    // One pass as the desk worker runs it, ending with the pass's batched
    // saves.
    void pass() {
        for (const SymbolPassWork& prepared : works) {
            SymbolPassWork work = prepared;
            symbol_pass.score_and_finish(work);
            benchmark::DoNotOptimize(work.row.last_score);
        }
        symbol_pass.flush_rows();
        wall.advance(60'000);
        steady.advance(60'000);
    }

    // Every series of every symbol moves on by one bar, as when a minute
    // closes: the window of each keeps its length, and the desk's cache
    // holds new series the passes share.
    void new_bars() {
        for (SymbolPassWork& work : works) {
            for (SharedBarSeries* shared : {&work.day, &work.swing}) {
                BarSeries series = **shared;
                move_on(series.bars);
                move_on(series.source_bars);
                *shared = std::make_shared<const BarSeries>(std::move(series));
            }
        }
    }

    static void move_on(std::vector<Bar>& bars) {
        Bar next = bars.back();
        next.t_ms += next.t_ms - bars[bars.size() - 2].t_ms;
        next.open = next.close;
        next.close += bars.size() % 2 == 0 ? 0.05 : -0.04;
        next.high = std::max(next.open, next.close) + 0.1;
        next.low = std::min(next.open, next.close) - 0.1;
        bars.erase(bars.begin());
        bars.push_back(next);
    }
};

// The first pass reads each ticker's option chain for its IV rank (once an
// hour), which a steady pass does not.
void no_new_bar(benchmark::State& state, int symbols) {
    Desk desk(symbols);
    desk.pass();
    for (auto _ : state) desk.pass();
}

void BM_PassHundredSymbolsFourBooks(benchmark::State& state) { no_new_bar(state, 100); }

void BM_PassThousandSymbolsFourBooks(benchmark::State& state) { no_new_bar(state, 1000); }

void BM_PassHundredSymbolsFourBooksEverySeriesNewBar(benchmark::State& state) {
    Desk desk(100);
    desk.pass();
    for (auto _ : state) {
        state.PauseTiming();
        desk.new_bars();
        state.ResumeTiming();
        desk.pass();
    }
}

}  // namespace

BENCHMARK(BM_PassHundredSymbolsFourBooks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassHundredSymbolsFourBooksEverySeriesNewBar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassThousandSymbolsFourBooks)->Unit(benchmark::kMillisecond);
