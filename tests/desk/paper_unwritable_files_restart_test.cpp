// A paper session whose blotter or claims file cannot be written (its write
// bit taken, a FIFO, a folder or a link in its place) while a resting stop
// fills, stopped, the file mended, and started again: each fill has all of
// its records or none, and the paper book is never ahead of them.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/paper_session_desk.h"
#include "desk_core/paper_blotter.h"
#include "foundation/storage/data_folder.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::disagreements;
using testing::kRunSpacingMs;
using testing::SessionDesk;

enum class Form { no_write_bit, fifo, folder, link };

const char* form_name(Form form) {
    switch (form) {
        case Form::no_write_bit: return "no write bit";
        case Form::fifo: return "a FIFO";
        case Form::folder: return "a folder";
        case Form::link: return "a link";
    }
    return "";
}

// Puts the form in the file's place; the file's text is kept beside the
// folder, so that mend puts it back as it was.
class BrokenFile {
public:
    BrokenFile(std::string path, std::string kept, Form form) : path_(std::move(path)), kept_(std::move(kept)) {
        if (fs::exists(path_)) fs::rename(path_, kept_);
        if (!fs::exists(kept_)) testing::DeskFolder::write(kept_, "");
        switch (form) {
            case Form::no_write_bit:
                fs::copy_file(kept_, path_);
                fs::permissions(path_, fs::perms::owner_read, fs::perm_options::replace);
                break;
            case Form::fifo: EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0); break;
            case Form::folder: fs::create_directory(path_); break;
            case Form::link: fs::create_symlink(kept_, path_); break;
        }
    }
    void mend() {
        fs::remove_all(path_);
        fs::rename(kept_, path_);
    }

private:
    std::string path_;
    std::string kept_;
};

// The shares each ticker's fills in the blotter add up to.
std::map<std::string, std::int64_t> blotter_shares(const std::vector<PaperFill>& fills) {
    std::map<std::string, std::int64_t> shares;
    for (const PaperFill& fill : fills) shares[fill.symbol] += is_buy_side(fill.side) ? fill.qty : -fill.qty;
    return shares;
}

// The lots paper_book.json holds on disk.
std::map<std::string, std::int64_t> saved_lots(const std::string& data) {
    std::map<std::string, std::int64_t> lots;
    const nlohmann::json book =
        nlohmann::json::parse(testing::file_text(data + "paper_book.json"), nullptr, false);
    if (!book.is_object() || !book.contains("lots") || !book["lots"].is_array()) return lots;
    for (const nlohmann::json& lot : book["lots"]) {
        if (lot.is_object() && lot.value("qty", 0) != 0) lots[lot.value("symbol", "")] = lot.value("qty", 0);
    }
    return lots;
}

std::map<std::string, std::int64_t> book_shares(const SimBroker& paper) {
    std::map<std::string, std::int64_t> shares;
    for (const PaperPosition& position : paper.positions()) shares[position.symbol] = position.qty;
    return shares;
}

void drop_flat(std::map<std::string, std::int64_t>& shares) {
    std::erase_if(shares, [](const auto& entry) { return entry.second == 0; });
}

TEST(PaperUnwritableFiles, AStopThatFillsWhileAFileCannotBeWrittenLeavesAllItsRecordsOrNone) {
    for (const char* file : {"paper_blotter.jsonl", "paper_booked_fills.jsonl"}) {
        for (const Form form : {Form::no_write_bit, Form::fifo, Form::folder, Form::link}) {
            const std::string shown = std::string(file) + " as " + form_name(form);
            SCOPED_TRACE(shown);
            testing::TempDir folder;
            const std::string root = folder.str() + "/";
            const std::string data = root + "data/";
            {
                SessionDesk desk(root, 0);
                ASSERT_TRUE(desk.start());
                std::int64_t id = 0;
                static_cast<void>(desk.engine->manual_orders().enqueue(
                    testing::manual("AAPL", ManualOrderKind::limit_buy, 43, 100.01), id));
                desk.engine->tick_once();
                ASSERT_TRUE(desk.engine->sync().sync());
                ASSERT_EQ(desk.paper->position_qty("AAPL"), 43);
                desk.engine->stop();
            }
            BrokenFile broken(data + file, root + "kept_file", form);
            std::map<std::string, std::int64_t> saved_while_broken;
            {
                SessionDesk desk(root, kRunSpacingMs);
                ASSERT_TRUE(desk.start());
                std::int64_t id = 0;
                static_cast<void>(desk.engine->manual_orders().enqueue(
                    testing::manual("AAPL", ManualOrderKind::stop_loss, 43, 95), id));
                desk.advance(testing::kStepMs);
                desk.engine->tick_once();
                desk.quote("AAPL", 94);
                for (int pass = 0; pass < 3; ++pass) {
                    desk.advance(testing::kStepMs);
                    desk.engine->tick_once();
                    static_cast<void>(desk.engine->sync().sync());
                }
                saved_while_broken = saved_lots(data);
                desk.engine->stop();
                desk.engine.reset();
            }
            broken.mend();
            // The book saved while the file was broken holds no fill its
            // blotter lacks.
            std::map<std::string, std::int64_t> saved_in_blotter;
            if (const auto lines = read_paper_blotter_fills(data + "paper_blotter.jsonl"); lines.ok()) {
                saved_in_blotter = blotter_shares(lines.value());
            }
            drop_flat(saved_while_broken);
            drop_flat(saved_in_blotter);
            EXPECT_EQ(saved_while_broken, saved_in_blotter);
            SessionDesk desk(root, 2 * kRunSpacingMs);
            ASSERT_TRUE(desk.start());
            const std::vector<std::string> found = disagreements(desk, data);
            std::map<std::string, std::int64_t> in_book = book_shares(*desk.paper);
            std::map<std::string, std::int64_t> in_blotter = blotter_shares(desk.paper->fills());
            drop_flat(in_book);
            drop_flat(in_blotter);
            std::cout << shown << ": saved while broken AAPL " << saved_while_broken["AAPL"] << " (blotter "
                      << saved_in_blotter["AAPL"] << "); after the mend, "
                      << desk.paper->fills().size() << " fills, the book AAPL " << in_book["AAPL"]
                      << ", the blotter AAPL " << in_blotter["AAPL"] << "; " << found.size() << " disagreements "
                      << ::testing::PrintToString(found) << std::endl;
            EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
            EXPECT_EQ(in_book, in_blotter);
            desk.engine->stop();
        }
    }
}

// Claims that cannot be read at a start hold paper orders back: a new fill
// could not tell whether it was booked before. Once the file reads again,
// the desk takes its claims in at its next write, as a start would (a
// booking the last run left without its fills-log line is completed), and
// paper orders go again, with every fill booked once.
TEST(PaperUnwritableFiles, ClaimsUnreadableAtTheStartAreTakenInOnceTheyReadWhileTheDeskRuns) {
    testing::TempDir folder;
    const std::string root = folder.str() + "/";
    const std::string data = root + "data/";
    const ScopedDataFolder in_folder(data);
    {
        SessionDesk desk(root, 0);
        BrokenFile fills_log(data + "paper_fills.jsonl", root + "kept_fills_log", Form::folder);
        ASSERT_TRUE(desk.start());
        std::int64_t id = 0;
        static_cast<void>(desk.engine->manual_orders().enqueue(
            testing::manual("AAPL", ManualOrderKind::limit_buy, 43, 100.01), id));
        desk.engine->tick_once();
        ASSERT_TRUE(desk.engine->sync().sync());
        ASSERT_EQ(desk.paper->position_qty("AAPL"), 43);
        ASSERT_EQ(desk.engine->books().unwritten_bookings().size(), 1U);
        desk.engine->stop();
        desk.engine.reset();
        fills_log.mend();
    }
    ASSERT_TRUE(testing::fills_log_lines(data).empty());
    BrokenFile claims(data + "paper_booked_fills.jsonl", root + "kept_claims", Form::folder);
    SessionDesk desk(root, kRunSpacingMs);
    ASSERT_TRUE(desk.start());
    OrderRequest buy;
    buy.symbol = "MSFT";
    buy.side = OrderSide::buy;
    buy.quantity = 5;
    buy.type = "market";
    const Result<std::string> refused = desk.paper->place(buy);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Paper orders are paused: paper_booked_fills.jsonl cannot be read (Not a regular "
                               "file: " + data + "paper_booked_fills.jsonl)");
    for (int pass = 0; pass < 2; ++pass) {
        desk.advance(testing::kStepMs);
        desk.engine->tick_once();
    }
    EXPECT_FALSE(desk.paper->place(buy).ok());
    EXPECT_TRUE(desk.engine->books().unwritten_bookings().empty());

    claims.mend();
    desk.advance(testing::kStepMs);
    desk.engine->tick_once();
    const Result<std::string> placed = desk.paper->place(buy);
    ASSERT_TRUE(placed.ok()) << placed.error();
    desk.advance(testing::kStepMs);
    desk.engine->tick_once();
    ASSERT_TRUE(desk.engine->sync().sync());
    EXPECT_EQ(desk.engine->symbol_row("MSFT")->qty, 5);
    EXPECT_EQ(desk.engine->symbol_row("AAPL")->qty, 43);
    EXPECT_TRUE(desk.engine->books().unwritten_bookings().empty());
    const std::map<testing::FillKey, int> logged = testing::fills_log_lines(data);
    ASSERT_EQ(logged.size(), 2U);
    for (const auto& [fill, lines] : logged) EXPECT_EQ(lines, 1) << std::get<0>(fill);
    const std::vector<std::string> found = disagreements(desk, data);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    desk.engine->stop();
}

}  // namespace
}  // namespace kestrune
