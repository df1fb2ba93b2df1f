// The desk's money files in the forms a person, a tool or a full disk
// leaves them in, and a full disk under a paper session: a desk started
// again on the folder books each fill once, and each fill has all of its
// records or none of them.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/log_marks.h"
#include "desk/paper_session_desk.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::day_file_of;
using testing::disagreements;
using testing::FillKey;
using testing::fills_log_lines;
using testing::journal_trades;
using testing::kRunSpacingMs;
using testing::read_text;
using testing::SessionDesk;

// What the records of the desk's fills hold, as a trader would count them.
struct Figures {
    std::size_t fills = 0;        // in the paper book
    int fills_log_lines = 0;      // paper_fills.jsonl lines of a fill
    int journal_trade_lines = 0;  // "trade" lines of the journal's day files
    int day_trades = 0;           // the pattern-day gate's count
    int ledger_trades = 0;
    std::size_t settlements = 0;
};

std::ostream& operator<<(std::ostream& out, const Figures& f) {
    return out << f.fills << " fills, " << f.fills_log_lines << " fills-log lines, " << f.journal_trade_lines
               << " journal trade lines, " << f.day_trades << " day trades, " << f.ledger_trades << " ledger trades, "
               << f.settlements << " settlements";
}

int sum_of(const auto& counts) {
    int total = 0;
    for (const auto& [key, count] : counts) total += count;
    return total;
}

// The files' own counts, readable whatever the desk did.
Figures file_figures(const std::string& data) {
    Figures figures;
    figures.fills_log_lines = sum_of(fills_log_lines(data));
    figures.journal_trade_lines = sum_of(journal_trades(data));
    return figures;
}

Figures desk_figures(SessionDesk& desk, const std::string& data) {
    Figures figures = file_figures(data);
    figures.fills = desk.paper->fills().size();
    figures.day_trades = desk.engine->books().day_trades_used(false);
    for (const PaperLedgerRow& row : desk.engine->books().ledger_rows()) figures.ledger_trades += row.trades;
    figures.settlements = desk.engine->books().pending_settlements().size();
    return figures;
}

[[nodiscard]] bool fill_now(SessionDesk& desk, const std::string& ticker, OrderSide side, std::int32_t qty) {
    desk.advance(100);
    const ScopedDataFolder in_folder(desk.engine->folder());
    OrderRequest order;
    order.symbol = ticker;
    order.side = side;
    order.quantity = qty;
    order.type = "market";
    return desk.paper->place(order).ok();
}

// Seven fills, three of them closing the day's round trips, booked by the
// desk's sync.
void trade_seven_fills(SessionDesk& desk) {
    ASSERT_TRUE(fill_now(desk, "AAPL", OrderSide::buy, 10));
    ASSERT_TRUE(fill_now(desk, "AAPL", OrderSide::sell, 10));
    ASSERT_TRUE(fill_now(desk, "MSFT", OrderSide::buy, 5));
    ASSERT_TRUE(fill_now(desk, "MSFT", OrderSide::sell, 5));
    ASSERT_TRUE(fill_now(desk, "NVDA", OrderSide::buy, 3));
    ASSERT_TRUE(fill_now(desk, "NVDA", OrderSide::sell, 3));
    ASSERT_TRUE(fill_now(desk, "AAPL", OrderSide::buy, 2));
    ASSERT_TRUE(desk.engine->sync().sync());
}

// ---- Damaged forms ----

enum class Form { empty, torn_last_line, garbage, wrong_types, null, huge_numbers, nan, huge_file };

const char* form_name(Form form) {
    switch (form) {
        case Form::empty: return "empty";
        case Form::torn_last_line: return "torn last line";
        case Form::garbage: return "garbage";
        case Form::wrong_types: return "wrong types";
        case Form::null: return "null";
        case Form::huge_numbers: return "huge numbers";
        case Form::nan: return "NaN";
        case Form::huge_file: return "huge file";
    }
    return "";
}

constexpr const char* kHugeMark = "@huge@";
constexpr const char* kNanMark = "@nan@";

// Every value of the record turned as the form says; objects and arrays
// keep their shape, so a reader meets its own keys.
nlohmann::json turned(const nlohmann::json& value, Form form) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : value.items()) out[key] = turned(member, form);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const nlohmann::json& element : value) out.push_back(turned(element, form));
        return out;
    }
    switch (form) {
        case Form::wrong_types:
            if (value.is_string()) return 7;
            if (value.is_boolean()) return "yes";
            return "7";
        case Form::null: return nullptr;
        case Form::huge_numbers: return value.is_number() ? nlohmann::json(kHugeMark) : value;
        case Form::nan: return value.is_number() ? nlohmann::json(kNanMark) : value;
        default: return value;
    }
}

std::string turned_text(const std::string& text, Form form) {
    std::string out = turned(nlohmann::json::parse(text, nullptr, false), form).dump();
    for (const auto& [mark, number] : {std::pair{kHugeMark, "1e999"}, std::pair{kNanMark, "NaN"}}) {
        const std::string quoted = std::string("\"") + mark + "\"";
        for (std::size_t at = out.find(quoted); at != std::string::npos; at = out.find(quoted, at)) {
            out.replace(at, quoted.size(), number);
        }
    }
    return out;
}

void damage(const std::string& path, Form form) {
    const std::string text = read_text(path);
    const bool lines = path.ends_with(".jsonl");
    std::string out;
    switch (form) {
        case Form::empty: break;
        case Form::torn_last_line: {
            std::string whole = text;
            if (!whole.empty() && whole.back() == '\n') whole.pop_back();
            const std::size_t last = lines ? whole.rfind('\n') + 1 : 0;  // npos + 1 is 0
            out = whole.substr(0, last + (whole.size() - last) / 2);
            break;
        }
        case Form::garbage: out = std::string("\0\xff{[\n\"\x01 nul \xc3(\n", 16); break;
        case Form::huge_file: break;
        default:
            if (!lines) {
                out = turned_text(text, form);
                break;
            }
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) out += turned_text(line, form) + "\n";
            break;
    }
    testing::DeskFolder::write(path, out);
    if (form == Form::huge_file) fs::resize_file(path, std::uint64_t{65} << 20);
}

// Marks the log where the desk on the folder under `root` starts again. The
// log keeps its last entries only, so a count of entries taken before would
// point past its end once older ones are dropped; the mark moves with them.
std::string mark_restart(const std::string& root) {
    std::string mark = "The desk on " + root + " starts again";
    log_info("TEST", mark);
    return mark;
}

// The log lines written in or naming the folder under `root` after the mark.
std::vector<std::string> desk_log(const std::string& root, const std::string& mark) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : testing::log_since(mark)) {
        if (entry.folder.starts_with(root) || entry.text.find(root) != std::string::npos) texts.push_back(entry.text);
    }
    return texts;
}

std::size_t count_naming(const std::vector<std::string>& texts, const std::string& part) {
    std::size_t count = 0;
    for (const std::string& text : texts) count += text.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// What else the folder has lost besides the damaged file.
enum class Claims {
    kept,       // paper_booked_fills.jsonl as the session left it
    lost,       // emptied: the other records must say what was booked
    unwritten,  // every claim left without its "written" note, as a kill
                // between a claim and its records leaves them
};

struct DamageCase {
    std::string file;  // "" for the journal's day file
    Claims claims = Claims::kept;
    // The start reads the file line by line, so its damaged lines are named.
    bool read_by_start = false;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << (c.file.empty() ? std::string("journal day file") : c.file)
         << (c.claims == Claims::lost ? ", claims lost" : c.claims == Claims::unwritten ? ", claims unwritten" : "");
}

bool torn_or_mangled(Form form) { return form != Form::empty && form != Form::huge_file; }

// One damaged file with what else the folder has lost, a suite each, so
// that each runs in a process of its own.
class PaperMoneyFileForms : public ::testing::TestWithParam<DamageCase> {};

// A session that books seven fills, the file put in the form, and a desk
// started again on the folder: no fill gets a second line in any record,
// and the pattern-day count stays at the session's three day trades.
TEST_P(PaperMoneyFileForms, EachFillIsBookedOnceWhateverFormTheFileIsIn) {
    const std::vector<Form> forms = {Form::empty,        Form::torn_last_line, Form::garbage, Form::wrong_types,
                                     Form::null,         Form::huge_numbers,   Form::nan,     Form::huge_file};
    const DamageCase& c = GetParam();
    for (const Form form : forms) {
        const char* claims = c.claims == Claims::lost ? ", claims lost"
                             : c.claims == Claims::unwritten ? ", claims unwritten"
                                                             : "";
        const std::string shown =
            (c.file.empty() ? std::string("journal day file") : c.file) + " " + form_name(form) + claims;
        SCOPED_TRACE(shown);
        testing::TempDir folder;
        const std::string root = folder.str() + "/";
        const std::string data = root + "data/";
        Figures before;
        {
            SessionDesk desk(root, 0);
            ASSERT_TRUE(desk.start());
            trade_seven_fills(desk);
            before = desk_figures(desk, data);
            desk.engine->stop();
        }
        ASSERT_EQ(before.fills, 7U);
        ASSERT_EQ(before.fills_log_lines, 7);
        ASSERT_EQ(before.journal_trade_lines, 7);
        ASSERT_EQ(before.day_trades, 3);
        const std::string path = c.file.empty() ? day_file_of(data) : data + c.file;
        ASSERT_FALSE(path.empty());
        if (c.read_by_start && read_text(path).empty()) {
            // A curve of two points, so the form has lines to damage.
            testing::DeskFolder::write(path, "{\"equity\":25000.0,\"ts_ms\":1750172700000}\n"
                                             "{\"equity\":25010.5,\"ts_ms\":1750172760000}\n");
        }
        damage(path, form);
        if (c.claims == Claims::lost) damage(data + "paper_booked_fills.jsonl", Form::empty);
        if (c.claims == Claims::unwritten) {
            testing::keep_lines(data + "paper_booked_fills.jsonl",
                                [](const nlohmann::json& line) { return !line.contains("written"); });
        }

        const std::string restart_mark = mark_restart(root);
        SessionDesk desk(root, kRunSpacingMs);
        ASSERT_TRUE(desk.start());
        const std::vector<std::string> found = disagreements(desk, data);
        const Figures after = desk_figures(desk, data);
        std::cout << shown << ": before " << before << "; after " << after << std::endl;
        EXPECT_EQ(after.fills, 7U);
        for (const auto& [key, count] : fills_log_lines(data)) {
            EXPECT_LE(count, 1) << "paper_fills.jsonl lines of fill " << std::get<1>(key) << " of "
                                << std::get<0>(key);
        }
        for (const auto& [key, count] : journal_trades(data)) {
            EXPECT_LE(count, 1) << "journal trade lines of " << std::get<1>(key) << " " << std::get<2>(key) << " "
                                << std::get<0>(key);
        }
        EXPECT_LE(after.fills_log_lines, 7);
        EXPECT_LE(after.journal_trade_lines, 7);
        EXPECT_EQ(after.day_trades, 3) << "the pattern-day count";
        EXPECT_LE(after.ledger_trades, before.ledger_trades);
        EXPECT_LE(after.settlements, before.settlements);
        if (c.file == "paper_booked_fills.jsonl") {
            // Only the claims were damaged: every other record agrees.
            EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
        }
        // A damaged line a read passes over is named in the log.
        const std::vector<std::string> log = desk_log(root, restart_mark);
        const std::string name = fs::path(path).filename().string();
        if (c.read_by_start && torn_or_mangled(form) && !(form == Form::huge_numbers && c.file.empty())) {
            EXPECT_GE(count_naming(log, name + ": skipped"), 1U) << ::testing::PrintToString(log);
        }
        // A claims file that says less than the records do is named,
        // whatever its form, an empty one too.
        if (c.file == "paper_booked_fills.jsonl" || c.claims == Claims::lost) {
            EXPECT_GE(count_naming(log, "paper_booked_fills.jsonl"), 1U) << ::testing::PrintToString(log);
        }
        desk.engine->stop();
    }
}

using ::testing::Values;
INSTANTIATE_TEST_SUITE_P(BookedFills, PaperMoneyFileForms, Values(DamageCase{"paper_booked_fills.jsonl"}));
INSTANTIATE_TEST_SUITE_P(FillsLog, PaperMoneyFileForms, Values(DamageCase{"paper_fills.jsonl"}));
INSTANTIATE_TEST_SUITE_P(Ledger, PaperMoneyFileForms, Values(DamageCase{"paper_ledger.json"}));
INSTANTIATE_TEST_SUITE_P(Settlements, PaperMoneyFileForms, Values(DamageCase{"cash_settle.json"}));
INSTANTIATE_TEST_SUITE_P(DayTrades, PaperMoneyFileForms, Values(DamageCase{"day_trades.jsonl"}));
INSTANTIATE_TEST_SUITE_P(EquityCurve, PaperMoneyFileForms,
                         Values(DamageCase{"equity_paper.jsonl", Claims::kept, true}));
INSTANTIATE_TEST_SUITE_P(JournalDayFile, PaperMoneyFileForms, Values(DamageCase{""}));
INSTANTIATE_TEST_SUITE_P(FillsLogClaimsLost, PaperMoneyFileForms,
                         Values(DamageCase{"paper_fills.jsonl", Claims::lost, true}));
INSTANTIATE_TEST_SUITE_P(LedgerClaimsLost, PaperMoneyFileForms, Values(DamageCase{"paper_ledger.json", Claims::lost}));
INSTANTIATE_TEST_SUITE_P(JournalDayFileClaimsLost, PaperMoneyFileForms, Values(DamageCase{"", Claims::lost}));
INSTANTIATE_TEST_SUITE_P(FillsLogClaimsUnwritten, PaperMoneyFileForms,
                         Values(DamageCase{"paper_fills.jsonl", Claims::unwritten, true}));
INSTANTIATE_TEST_SUITE_P(JournalDayFileClaimsUnwritten, PaperMoneyFileForms,
                         Values(DamageCase{"", Claims::unwritten, true}));

// A session whose disk fills up while fills are booked, stopped on the full
// disk and started again with room: each fill the book kept has all of its
// records, each it lost has none, and a dropped fill's message names why.
TEST(PaperMoneyFilesDiskFull, EveryFillHasAllItsRecordsOrNoneAfterARestart) {
    for (const rlim_t room : {rlim_t{1}, rlim_t{700}, rlim_t{1500}, rlim_t{3000}, rlim_t{8000}, rlim_t{20000},
                              rlim_t{60000}}) {
        SCOPED_TRACE(room);
        testing::TempDir folder;
        const std::string root = folder.str() + "/";
        const std::string data = root + "data/";
        Figures before;
        std::size_t placed_full = 0;
        {
            SessionDesk desk(root, 0);
            ASSERT_TRUE(desk.start());
            ASSERT_TRUE(fill_now(desk, "AAPL", OrderSide::buy, 10));
            ASSERT_TRUE(fill_now(desk, "AAPL", OrderSide::sell, 4));
            ASSERT_TRUE(desk.engine->sync().sync());
            before = desk_figures(desk, data);
            testing::FileSizeLimit full(room);
            for (const auto& [ticker, side, qty] : {std::tuple{"AAPL", OrderSide::sell, 6},
                                                    std::tuple{"MSFT", OrderSide::buy, 5},
                                                    std::tuple{"MSFT", OrderSide::sell, 5},
                                                    std::tuple{"NVDA", OrderSide::buy, 3}}) {
                placed_full += fill_now(desk, ticker, side, qty) ? 1 : 0;
                static_cast<void>(desk.engine->sync().sync());
                desk.advance(100);
                desk.engine->tick_once();
            }
            // Stopped, and its last writes tried, while the disk is still full.
            desk.engine->stop();
            desk.engine.reset();
        }
        const std::string restart_mark = mark_restart(root);
        SessionDesk desk(root, kRunSpacingMs);
        ASSERT_TRUE(desk.start());
        const std::vector<std::string> found = disagreements(desk, data);
        const Figures after = desk_figures(desk, data);
        const std::vector<std::string> log = desk_log(root, restart_mark);
        std::cout << "room " << room << " bytes: " << placed_full << " of 4 orders filled on the full disk; before "
                  << before << "; after " << after << "; dropped " << count_naming(log, "Dropped paper fill")
                  << ", taken in " << count_naming(log, "Took paper fill") << std::endl;
        EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
        for (const std::string& text : log) {
            if (!text.starts_with("Dropped paper fill")) continue;
            EXPECT_EQ(text.find("the desk stopped between the two writes"), std::string::npos) << text;
        }
        desk.engine->stop();
    }
}

}  // namespace
}  // namespace kestrune
