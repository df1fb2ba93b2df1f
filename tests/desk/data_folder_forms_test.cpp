// Every file of the data folder in every hostile form a person, a tool or a
// full disk can leave in its place: the desk starts without waiting on it,
// trades on paper, writes nothing through it and stops, and the files it
// wrote all read whole.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DeskFolder;

// Each name is planted alone in a fresh folder before the desk starts. With 18 names and 7 forms
// the test runs 126 sessions.
const std::vector<std::string> kFiles = {
    "settings.json",         "kestrune_state.db",        "kestrune_state.db-journal", "kestrune_state.db-wal",
    "kestrune_state.db-shm", "paper_book.json",          "paper_blotter.jsonl",       "paper_booked_fills.jsonl",
    "paper_ledger.json",     "paper_fills.jsonl",        "day_trades.jsonl",          "cash_settle.json",
    "equity_paper.jsonl",    "equity_live.jsonl",        "iv_rank.json",              "desk_heartbeat.json",
    "secret.key",            "kestrune.lock",
};

enum class Form { link, dangling_link, fifo, folder, truncated, noise, huge };
const std::vector<std::pair<Form, std::string>> kForms = {
    {Form::link, "link"},         {Form::dangling_link, "dangling link"}, {Form::fifo, "FIFO"},
    {Form::folder, "folder"},     {Form::truncated, "truncated"},         {Form::noise, "noise"},
    {Form::huge, "100 MB"},
};

// The path must still be free, since making a link or a FIFO fails on an existing name. It returns
// void because ASSERT_EQ can only be used in such a function.
void put_form(const std::string& path, Form form, const std::string& outside) {
    switch (form) {
        case Form::link: fs::create_symlink(outside, path); return;
        case Form::dangling_link: fs::create_symlink(path + ".nowhere", path); return;
        // A plain open of a FIFO for reading blocks until a writer comes, which is the hang the
        // test's time limit catches.
        case Form::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); return;
        case Form::folder: fs::create_directory(path); return;
        case Form::truncated: DeskFolder::write(path, "{\"cash\": 1000, \"lots\": [{\"symbol\": \"AA"); return;
        // The length is given because the text starts with a zero byte; without it the string
        // would end there and the file would be empty.
        case Form::noise: DeskFolder::write(path, std::string("\0\xff{[\n\"\x01 nul \xc3(\n", 16)); return;
        case Form::huge:
            DeskFolder::write(path, "{");
            // Growing the file fills it with zero bytes up to 104857600, without building that
            // much text in memory.
            fs::resize_file(path, 100u << 20);
            return;
    }
}

// A start, a paper fill and a stop of the desk on the folder.
void paper_session(DeskFolder& folder) {
    // The book is shared with the engine, so an order placed on it directly is seen by the
    // engine's next tick. The quote has to come before the market order, which carries no price of
    // its own.
    EngineOptions options = folder.options();
    const std::shared_ptr<SimBroker> book = folder.new_paper_book();
    options.paper_book = book;
    auto engine = std::make_unique<Engine>(folder.data(), std::move(options));
    engine->tick_once();
    // The direct calls on the book below run outside the engine, so its folder is installed for
    // them here.
    const ScopedDataFolder in_folder(engine->folder());
    SimBroker& paper = *book;
    paper.update_quote("AAPL", 100, 100.02, 100.01);
    OrderRequest buy;
    buy.symbol = "AAPL";
    buy.side = OrderSide::buy;
    buy.quantity = 3;
    buy.type = "market";
    static_cast<void>(paper.place(buy));
    engine->tick_once();
    engine->stop();
}

TEST(DataFolderForms, EveryFileInEveryHostileFormLeavesTheDeskWorkingAndWritesNothingThroughIt) {
    for (const std::string& name : kFiles) {
        for (const auto& [form, form_name] : kForms) {
            SCOPED_TRACE(name + " as " + form_name);
            DeskFolder folder;
            const std::string outside = folder.root() + "outside.txt";
            DeskFolder::write(outside, "not the desk's\n");
            const std::string path = folder.data() + name;
            put_form(path, form, outside);
            // A desk stuck in open() cannot be joined: fail loudly instead.
            auto done = std::async(std::launch::async, [&folder] { paper_session(folder); });
            if (done.wait_for(60s) != std::future_status::ready) {
                ADD_FAILURE() << "the desk hung on " << name << " as " << form_name;
                // Returning would not help: the future from std::async waits in its destructor for
                // the session to end.
                std::abort();
            }
            // Rethrows whatever the session threw, so an exception on the other thread fails the
            // test too.
            done.get();
            EXPECT_EQ(DeskFolder::read(outside), "not the desk's\n") << "written through a link";
            for (const auto& entry : fs::directory_iterator(folder.data())) {
                const std::string file = entry.path().filename().string();
                // is_regular_file follows links, so a link to a regular file needs its own check.
                if (!entry.is_regular_file() || entry.is_symlink() || file.find(".bad-") != std::string::npos) {
                    continue;
                }
                // A file planted with bad content may still lie there unread. The other forms get
                // no exception: if the desk replaced one with a regular file, that file must read
                // whole.
                if (file == name && (form == Form::truncated || form == Form::noise || form == Form::huge)) continue;
                EXPECT_EQ(file.find(".tmp"), std::string::npos) << "staging file left: " << file;
                if (file.ends_with(".json")) {
                    EXPECT_FALSE(DeskFolder::read_json(entry.path().string()).is_discarded()) << "torn " << file;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
