// The paper records a start reads, in the forms a torn write, a person or a
// runaway writer leaves them in: a start never crashes and names each
// damaged file once for the read; a blotter that lost the fills the desk
// claimed is named, and the paper day-trade count is no longer trusted.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_fill_host.h"
#include "desk/fill_books.h"
#include "desk/log_marks.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "journal/decision_journal.h"
#include "journal/equity_files.h"
#include "journal/journal_paths.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeFillHost;
using testing::TempDir;

constexpr std::int64_t kTuesdayMorningMs = 1736868667000;  // 2025-01-14, 10:31 Eastern

// The desk's records as a start reads them: the journal's day files are the
// real journal's, the rest is not asked for.
class JournalRecords final : public DeskRecords {
public:
    JournalRecords(const std::string& folder, const Clock& clock) : journal_(folder, clock) {}
    nlohmann::json prepare_trade(const TradeEvent& trade) override { return journal_.prepare_trade(trade); }
    Status log_prepared_trade(const nlohmann::json& trade) override { return journal_.log_prepared_trade(trade); }
    Status log_trade(const TradeEvent& trade) override { return journal_.log_trade(trade); }
    Result<bool> complete_trade(const nlohmann::json& trade) override { return journal_.complete_trade(trade); }
    Result<std::set<std::string>> journaled_fills(std::int64_t at) override { return journal_.journaled_fills({at}); }
    Status save_rows(const std::vector<SymbolState>& /*rows*/) override { return Status::success(); }
    void hold_row_saves(const std::string& /*ticker*/, bool /*held*/) override {}
    Status save_equity_peak(double /*peak*/) override { return Status::success(); }

private:
    DecisionJournal journal_;
};

// The paper books a desk starts with on a data folder.
struct PaperStart {
    PaperStart(const std::string& folder, FakeClock& wall)
        : in_folder(folder), records(folder, wall), paper(SimBroker::kDefaultStartCash, wall),
          books(host, records, paper, wall, folder) {}

    void start() {
        static_cast<void>(paper.load_book());
        books.restore_booked_fills();
        books.load();
    }

    ScopedDataFolder in_folder;
    FakeFillHost host;
    JournalRecords records;
    SimBroker paper;
    FillBooks books;
};

// Marks the log, so that what follows is counted whatever older entries the
// log drops meanwhile.
std::string mark_log(const std::string& what) {
    static int marks = 0;
    std::string mark = "Reading " + what + " now (" + std::to_string(++marks) + ")";
    log_info("TEST", mark);
    return mark;
}

std::vector<std::string> logged_since(const std::string& mark, const std::string& part) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : testing::log_since(mark)) {
        if (entry.text.find(part) != std::string::npos) texts.push_back(entry.text);
    }
    return texts;
}

enum class Form { empty, truncated_line, not_json, nan, over_cap };

const char* form_name(Form form) {
    switch (form) {
        case Form::empty: return "empty";
        case Form::truncated_line: return "truncated line";
        case Form::not_json: return "non-JSON line";
        case Form::nan: return "NaN";
        case Form::over_cap: return "huge file over the cap";
    }
    return "";
}

// The file as the form leaves it, around a good line of its own kind; the
// good line holds the number 100 that NaN replaces.
void write_form(const std::string& path, const std::string& good, Form form) {
    std::string text;
    switch (form) {
        case Form::empty: break;
        case Form::truncated_line: text = good + "\n" + good.substr(0, good.size() / 2); break;
        case Form::not_json: text = good + "\n\x01not json {\n"; break;
        case Form::nan: {
            std::string nan = good;
            nan.replace(nan.find("100"), 3, "NaN");
            text = good + "\n" + nan + "\n";
            break;
        }
        case Form::over_cap: text = good + "\n"; break;
    }
    std::ofstream(path, std::ios::binary) << text;
    if (form == Form::over_cap) fs::resize_file(path, std::uint64_t{65} << 20);
}

struct Reader {
    const char* file;  // as the log names it
    std::string good_line;
    // Puts the file in the folder (its form already written) to one read.
    std::function<void(const std::string& folder, FakeClock& wall)> read;
};

std::string journal_day_name(FakeClock& wall) {
    return fs::path(journal_session_path("", wall.now_ms(), wall)).filename().string();
}

TEST(PaperRecordsDamage, EachDamagedFileIsNamedOnceForTheRead) {
    FakeClock wall{kTuesdayMorningMs};
    const std::vector<Reader> readers = {
        // A start needs the fills log only for a fill its claims lack, and
        // reads it all the same.
        {"paper_fills.jsonl",
         R"({"book":"day_long","fill_price":100.0,"id":"P1","quantity":10,"reference_price":100.0,)"
         R"("role":"entry","side":"long","strategy":"Standard","symbol":"AAPL","ts_ms":1736868667000})",
         [](const std::string& folder, FakeClock& clock) { PaperStart(folder, clock).start(); }},
        // So the journal's day file of the day.
        {"",
         R"({"fill":"AAPL P1 1736868667000","kind":"trade","price":100.0,"symbol":"AAPL"})",
         [](const std::string& folder, FakeClock& clock) { PaperStart(folder, clock).start(); }},
        {"equity_paper.jsonl", R"({"equity":100.0,"ts_ms":1736868667000})",
         [](const std::string& folder, FakeClock&) { static_cast<void>(read_equity_file(folder + "equity_paper.jsonl")); }},
        {"paper_blotter.jsonl",
         R"({"id":"P1","pnl":0.0,"price":100.0,"qty":10,"reason":"","side":"buy","symbol":"AAPL","ts_ms":1736868667000})",
         [](const std::string& folder, FakeClock&) {
             const ScopedDataFolder in_folder(folder);
             DayTradeBook book;
             static_cast<void>(book.load());
         }},
    };
    for (const Reader& reader : readers) {
        const std::string file = *reader.file != '\0' ? reader.file : journal_day_name(wall);
        for (const Form form : {Form::empty, Form::truncated_line, Form::not_json, Form::nan, Form::over_cap}) {
            SCOPED_TRACE(file + " " + form_name(form));
            TempDir dir;
            const std::string folder = dir.str() + "/";
            write_form(folder + file, reader.good_line, form);
            const std::string mark = mark_log(file);
            reader.read(folder, wall);
            const std::vector<std::string> named = logged_since(mark, file);
            // An empty file is no damage by itself: nothing lost a line.
            EXPECT_EQ(named.size(), form == Form::empty ? 0U : 1U) << ::testing::PrintToString(named);
        }
    }
}

// Over the cap, the curve's file is kept aside, so that neither a rebuilt
// curve replaces it nor new points grow it.
TEST(PaperRecordsDamage, AnEquityFileOverTheCapIsKeptAside) {
    TempDir dir;
    const std::string path = dir.str() + "/equity_paper.jsonl";
    write_form(path, R"({"equity":100.0,"ts_ms":1736868667000})", Form::over_cap);
    EXPECT_TRUE(read_equity_file(path).curve.empty());
    EXPECT_FALSE(fs::exists(path));
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(dir.str())) {
        kept += entry.path().filename().string().starts_with("equity_paper.jsonl.bad-") ? 1 : 0;
    }
    EXPECT_EQ(kept, 1U);
}

// A session of seven day trades, then its blotter emptied (or cut short)
// while the claims of its fills stay: the next start names the blotter, and
// the paper day-trade count it reads is no longer trusted by the
// pattern-day gate, until the lost fills leave the five-day window.
TEST(PaperRecordsDamage, ABlotterThatLostClaimedFillsIsNamedAndItsCountUntrusted) {
    FakeClock wall{kTuesdayMorningMs};
    struct Case {
        const char* what;
        std::size_t kept_lines;  // of the blotter's fourteen
    };
    for (const Case& c : {Case{"emptied", 0}, Case{"cut short", 9}, Case{"whole", 14}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.str() + "/";
        int before = 0;
        {
            PaperStart session(folder, wall);
            session.start();
            for (int trip = 0; trip < 7; ++trip) {
                for (const OrderSide side : {OrderSide::buy, OrderSide::sell}) {
                    wall.advance(1000);
                    session.paper.update_quote("AAPL", 99.99, 100.01, 100);
                    OrderRequest order;
                    order.symbol = "AAPL";
                    order.side = side;
                    order.quantity = 10;
                    order.limit_price = side == OrderSide::buy ? 100.01 : 99.99;
                    const Result<std::string> id = session.paper.place(order);
                    ASSERT_TRUE(id.ok()) << id.error();
                    SymbolState row;
                    row.symbol = "AAPL";
                    row.qty = side == OrderSide::buy ? 0 : 10;
                    row.pending_order_id = id.value();
                    row.pending_side = side;
                    session.books.sync_paper_fill(row, 0.5);
                }
            }
            before = session.books.day_trades_used(false);
            ASSERT_TRUE(session.books.day_trade_history_known(false));
        }
        ASSERT_EQ(before, 7);
        const std::string blotter = folder + "paper_blotter.jsonl";
        std::ifstream in(blotter);
        std::string kept;
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line) && lines < c.kept_lines; ++lines) kept += line + "\n";
        in.close();
        std::ofstream(blotter, std::ios::binary | std::ios::trunc) << kept;

        const std::string mark = mark_log("the blotter of a session of seven day trades");
        PaperStart next(folder, wall);
        next.start();
        const std::vector<std::string> named = logged_since(mark, "paper_blotter.jsonl lacks");
        const int after = next.books.day_trades_used(false);
        std::cout << "blotter " << c.what << ": " << before << " day trades before, " << after << " after, history "
                  << (next.books.day_trade_history_known(false) ? "trusted" : "not trusted") << ", named "
                  << named.size() << " time(s)" << std::endl;
        if (c.kept_lines == 14) {
            EXPECT_TRUE(named.empty()) << ::testing::PrintToString(named);
            EXPECT_EQ(after, 7);
            EXPECT_TRUE(next.books.day_trade_history_known(false));
            continue;
        }
        ASSERT_EQ(named.size(), 1U) << ::testing::PrintToString(named);
        EXPECT_NE(named.front().find(std::to_string(14 - c.kept_lines) + " paper fill"), std::string::npos)
            << named.front();
        EXPECT_FALSE(next.books.day_trade_history_known(false)) << "the count of " << after << " may be short";
        EXPECT_TRUE(next.books.day_trade_history_known(true)) << "the live list is not the paper one";
        // Six business days on (Monday the 20th is a holiday), the lost
        // fills count no more.
        wall.advance(8 * 86'400'000);
        EXPECT_TRUE(next.books.day_trade_history_known(false));
        wall.advance(-8 * 86'400'000);
    }
}

}  // namespace
}  // namespace kestrune
