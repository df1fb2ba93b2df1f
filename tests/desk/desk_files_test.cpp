/*
 * Takes the easy-to-borrow list and the equity peak through their JSON files in a temporary data
 * folder, reading them back both with the loaders and as raw JSON. A fake wall clock stamps each
 * save and later decides whether the list is still young enough to load, so ageing is tested
 * without waiting. One test carries the saved list on into an engine; the last checks how a data
 * path is closed with a separator.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/desk_files.h"
#include "desk/desk_fixture.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {
namespace {

using testing::DeskFolder;

class DeskFiles : public ::testing::Test {
protected:
    std::string path(const char* name) const { return folder.data() + name; }

    DeskFolder folder;
    // Declared after the folder it points into: members are built in order and destroyed in
    // reverse, so the folder object outlives it.
    ScopedDataFolder data{folder.data()};
};

TEST_F(DeskFiles, EasyToBorrowListRoundTripsAndAgesOutAfterADay) {
    ASSERT_TRUE(save_etb_list({"AAPL", "F"}, folder.wall).ok());
    EXPECT_EQ(load_etb_list(folder.wall), (std::vector<std::string>{"AAPL", "F"}));
    const nlohmann::json written = DeskFolder::read_json(path("etb.json"));
    EXPECT_EQ(written.dump(), R"({"symbols":["AAPL","F"],"ts_ms":)" + std::to_string(folder.wall.now_ms()) + "}");

    // 23 hours after the save the list still loads; two more make 25 and it comes back empty.
    folder.wall.advance(23LL * 3'600'000);
    EXPECT_EQ(load_etb_list(folder.wall).size(), 2u);
    folder.wall.advance(2LL * 3'600'000);
    EXPECT_TRUE(load_etb_list(folder.wall).empty());
}

TEST_F(DeskFiles, EasyToBorrowReaderTakesOnlyStringsAndSurvivesBadFiles) {
    const std::string now = std::to_string(folder.wall.now_ms());
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    // A file that fails any check gives an empty list, but a wrong entry in a good file is only
    // skipped: the first case keeps A and B. 1e400 does not fit a double, nor 18446744073709551615
    // a signed 64-bit time.
    const Case cases[] = {
        {R"({"ts_ms":)" + now + R"(,"symbols":["A",1,null,"B",{"x":1}]})", {"A", "B"}},
        {R"({"ts_ms":0,"symbols":["A"]})", {}},
        {R"({"symbols":["A"]})", {}},
        {R"({"ts_ms":)" + now + R"(,"symbols":"A"})", {}},
        {R"({"ts_ms":1e400,"symbols":["A"]})", {}},
        {R"({"ts_ms":18446744073709551615,"symbols":["A"]})", {}},
        {R"({"ts_ms":)" + now + R"(,"symbols":["A")", {}},
        {"\xff\xfe garbage", {}},
        {"[]", {}},
    };
    for (const Case& c : cases) {
        DeskFolder::write(path("etb.json"), c.text);
        EXPECT_EQ(load_etb_list(folder.wall), c.expected) << c.text;
    }
}

TEST_F(DeskFiles, EquityPeakRoundTripsAndIgnoresNothingToStore) {
    EXPECT_EQ(load_equity_peak(), -1);
    // Zero and negative peaks report success yet write nothing, so -1 from the loader still means
    // no peak.
    ASSERT_TRUE(save_equity_peak(0, folder.wall).ok());
    ASSERT_TRUE(save_equity_peak(-5, folder.wall).ok());
    EXPECT_FALSE(std::filesystem::exists(path("equity_peak.json")));

    ASSERT_TRUE(save_equity_peak(31'250.5, folder.wall).ok());
    EXPECT_DOUBLE_EQ(load_equity_peak(), 31'250.5);
    const nlohmann::json written = DeskFolder::read_json(path("equity_peak.json"));
    EXPECT_EQ(written.value("ts_ms", std::int64_t{0}), folder.wall.now_ms());
    EXPECT_FALSE(std::filesystem::exists(path("equity_peak.json.tmp")));

    for (const char* text : {R"({"peak":0})", R"({"peak":"9"})", "{", R"({"peak":-3})", "null", R"({"peak":1e999})"}) {
        DeskFolder::write(path("equity_peak.json"), text);
        EXPECT_EQ(load_equity_peak(), -1) << text;
    }
}

TEST_F(DeskFiles, TheDeskListIsReloadedIntoTheEngineAndUsableFromTwoHundredNames) {
    std::vector<std::string> names;
    // S0 to S198 and one name that is no symbol: 200 saved, 199 taken, one short of usable.
    // Replacing the bad name with "ok" completes the 200, and it is found in upper case.
    for (int i = 0; i < 199; ++i) names.push_back("S" + std::to_string(i));
    names.push_back("../../etc");
    ASSERT_TRUE(save_etb_list(names, folder.wall).ok());
    auto engine = folder.make_engine();
    EXPECT_FALSE(engine->market().etb_usable());
    EXPECT_EQ(engine->market().easy_to_borrow().size(), 199u);

    names.back() = "ok";
    ASSERT_TRUE(save_etb_list(names, folder.wall).ok());
    engine->market().reload_etb();
    EXPECT_TRUE(engine->market().etb_usable());
    EXPECT_TRUE(engine->market().easy_to_borrow().contains("OK"));
}

TEST(DeskDataPath, FoldersEndInASeparator) {
    EXPECT_EQ(join_data_path("/tmp/desk"), "/tmp/desk/");
    EXPECT_EQ(join_data_path("/tmp/desk/"), "/tmp/desk/");
    // A trailing backslash counts as a separator too, so no slash is added.
    EXPECT_EQ(join_data_path("/tmp/desk\\"), "/tmp/desk\\");
}

}  // namespace
}  // namespace kestrune
