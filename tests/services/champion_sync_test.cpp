/*
 * Checks how the client learns that newer champion configs exist, fetches them and puts them on
 * disk and into the engine's settings. Each test builds an engine over its own desk folder,
 * scripts the reply of a fake vendor server and then looks at the returned result, the request
 * that was sent and the files left behind. The local version sent with a status request is worked
 * out from files in several places, so those tests write files first and ask afterwards. Two
 * levels of failure are kept apart throughout: a Result that carries an error, and a Result that
 * is ok while the fetch inside it is not.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/engine.h"
#include "services/champion_sync.h"
#include "services/vendor_session.h"
#include "support/fake_vendor_server.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DeskFolder;
using testing::FakeVendorServer;
using testing::HttpReply;
using namespace std::chrono_literals;

constexpr const char* kStatus = "/api/champions/status";
constexpr const char* kFetch = "/api/champions/fetch";

// The same shape serves as a champion file on disk and as one book of a server bundle. Tests vary
// min_score so that they can tell which book reached the settings.
json champion(int version, double min_score) {
    return {{"champion_version", version}, {"min_score", min_score}};
}

// The error code overload makes a missing folder an empty set rather than an exception, so a test
// that compares names fails with a readable difference.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

class ChampionSyncTest : public ::testing::Test {
protected:
    // Both paths keep their trailing slash because the tests append file names to them directly.
    std::string deliverable() const { return folder.data() + "deliverable/"; }
    std::string factory() const { return folder.data() + "factory/"; }
    std::string bundle_version_text() const { return DeskFolder::read(deliverable() + "champion_bundle_version.txt"); }

    // Uses the shortened request limits, which is what lets the hanging server test end within
    // seconds.
    Result<ChampionFetchResult> fetch(Engine& engine) {
        return fetch_champions(session, engine, testing::short_vendor_limits());
    }
    // The client_version the status request carries.
    json sent_version(Engine& engine) {
        // The reply is set again on each call and has to be a valid status, since a failed check
        // here would hide the number under test. The version is then read back from the recorded
        // request, not from the reply.
        server.reply_json(kStatus, 200, json{{"champion_version", 1}, {"update_available", false}});
        const Result<ChampionStatus> status = champion_status(session, engine);
        EXPECT_TRUE(status.ok()) << status.error();
        return server.last_json_body(kStatus)["client_version"];
    }

    DeskFolder folder;
    FakeVendorServer server;
    // Built from the server, so it has to be declared after it: members are initialised in the
    // order of declaration.
    AccountSession session = testing::vendor_session(server);
};

// The places are filled one after another and nothing is removed, each with a version higher than
// the last. Every step therefore shows that the newly filled place is read and that the maximum
// wins, not the latest write or a fixed order of places.
TEST_F(ChampionSyncTest, TheLocalVersionIsTheHighestOverEveryPlace) {
    const auto engine = folder.make_engine();
    EXPECT_EQ(sent_version(*engine), 0);
    // Compared as text, so the order of the keys and the plain integer form of the version are
    // fixed as well.
    EXPECT_EQ(server.requests_to(kStatus).at(0).body,
              R"({"token":"fake-session-token","hwid":"fake-device-id","client_version":0})");

    DeskFolder::write(deliverable() + "champion_bundle_version.txt", "12\n");
    EXPECT_EQ(sent_version(*engine), 12);
    DeskFolder::write_json(deliverable() + "champion_day_short.json", champion(14, 60));
    EXPECT_EQ(sent_version(*engine), 14);
    DeskFolder::write_json(folder.program() + "bin/deliverable/champion_swing_long.json", champion(15, 60));
    EXPECT_EQ(sent_version(*engine), 15);
    // The number is found inside other text: "v 16 of the bundle" counts as 16, just as "12"
    // followed by a line break counts as 12.
    DeskFolder::write(folder.program() + "bin/deliverable/champion_bundle_version.txt", "v 16 of the bundle");
    EXPECT_EQ(sent_version(*engine), 16);
    // Here the version sits one level down, inside a book. The neighbour "x" is a number instead
    // of an object and must be skipped without losing the 17.
    DeskFolder::write_json(folder.program() + "settings.json",
                           json{{"books", {{"day_long", {{"champion_version", 17}}}, {"x", 3}}}});
    EXPECT_EQ(sent_version(*engine), 17);
    // A fractional version is cut, not rounded: 18.9 is sent as 18.
    DeskFolder::write_json(folder.data() + "settings.json", json{{"champion_version", 18.9}});
    EXPECT_EQ(sent_version(*engine), 18);

    // Files that do not read only lower the version; they never fail it. A
    // version beyond the int range is none: saturated, it would be sent for
    // ever after.
    DeskFolder::write(deliverable() + "champion_day_long.json", std::string(100000, '['));
    // This replaces the 12 written earlier. Twenty digits do not fit an int, so the file now
    // contributes nothing and the 18 from the settings stays the highest.
    DeskFolder::write(deliverable() + "champion_bundle_version.txt", "99999999999999999999");
    DeskFolder::write_json(deliverable() + "champion_swing_short.json", json{{"champion_version", 1e30}, {"min_score", 60}});
    EXPECT_EQ(sent_version(*engine), 18);
}

TEST_F(ChampionSyncTest, StatusReplies) {
    const auto engine = folder.make_engine();
    // The version arrives as 21.7 and is cut to 21, the same way as a local one.
    server.reply_json(kStatus, 200,
                      json{{"champion_version", 21.7}, {"update_available", true}, {"client_version", 3},
                           {"updated_at", 1700000000}});
    const Result<ChampionStatus> status = champion_status(session, *engine);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status->update_available);
    EXPECT_EQ(status->champion_version, 21);
    EXPECT_EQ(status->client_version, 3);
    EXPECT_EQ(status->updated_at, 1700000000);

    // Keys that are present but of the wrong type do not fail the reply. The text "yes" reads as
    // no update and the text "21" as version 0.
    server.reply_json(kStatus, 200, json{{"champion_version", "21"}, {"update_available", "yes"}});
    ASSERT_TRUE(champion_status(session, *engine).ok());
    EXPECT_FALSE(champion_status(session, *engine)->update_available);
    EXPECT_EQ(champion_status(session, *engine)->champion_version, 0);

    // The time is far below what a 64-bit integer holds, so only its sign is checked. A conversion
    // that wrapped round could turn it positive.
    server.reply_json(kStatus, 200,
                      json{{"champion_version", 3}, {"update_available", false}, {"updated_at", -1e300}});
    EXPECT_LT(champion_status(session, *engine)->updated_at, 0);
    // The second and third values lie just one past either end of the int range; the others are
    // far outside it. Each must give an error, not a clamped version.
    for (const json& version : {json(1e300), json(2147483648.0), json(-2147483649LL), json(18446744073709551615ULL)}) {
        server.reply_json(kStatus, 200, json{{"champion_version", version}, {"update_available", true}});
        EXPECT_EQ(champion_status(session, *engine).error(), "The server's champion version is out of range")
            << version;
    }
    // The fraction is dropped before the range counts: 2147483647.9 becomes 2147483647, the
    // largest int, and is accepted.
    server.reply_json(kStatus, 200, json{{"champion_version", 2147483647.9}, {"update_available", true}});
    EXPECT_EQ(champion_status(session, *engine)->champion_version, 2147483647);

    // A missing update_available is an error, unlike the mistyped one above, which reads as false.
    server.reply_json(kStatus, 200, json{{"champion_version", 21}});
    EXPECT_EQ(champion_status(session, *engine).error(), "Unexpected champion status response");
    EXPECT_EQ(champion_status(AccountSession{}, *engine).error(), "Not signed in");
}

TEST_F(ChampionSyncTest, UpToDateRecordsTheVersionItWasGiven) {
    const auto engine = folder.make_engine();
    // The reply names no version, so the one to record is the client's own.
    server.reply_json(kFetch, 200, json{{"up_to_date", true}});
    Result<ChampionFetchResult> result = fetch(*engine);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->ok && result->up_to_date);
    EXPECT_EQ(result->message, "Your client has the latest champion configs.");
    // Local version 0: nothing to record.
    EXPECT_FALSE(fs::exists(deliverable() + "champion_bundle_version.txt"));

    // The champion file raises the local version to 9, and the next up-to-date reply has that 9
    // written to the bundle version file.
    DeskFolder::write_json(deliverable() + "champion_day_long.json", champion(9, 60));
    result = fetch(*engine);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->champion_version, 9);
    EXPECT_EQ(bundle_version_text(), "9\n");

    // A version given by the server goes before the local one: 11 is recorded although the desk's
    // files say 9.
    server.reply_json(kFetch, 200, json{{"up_to_date", true}, {"champion_version", 11}});
    ASSERT_TRUE(fetch(*engine).ok());
    EXPECT_EQ(bundle_version_text(), "11\n");
}

TEST_F(ChampionSyncTest, ABundleIsWrittenOnlyUnderTheDesksBookNamesAndApplied) {
    const auto engine = folder.make_engine();
    // Of the seven entries only day_long can be used. The others are an unknown book, two names
    // with path separators, an empty name, a name of 65 characters, and a known book whose value
    // is no object.
    const json books{{"day_long", champion(15, 66)},
                     {"extra", champion(15, 67)},
                     {"../x", champion(15, 68)},
                     {"a/b", champion(15, 68)},
                     {"", champion(15, 68)},
                     {std::string(65, 'n'), champion(15, 68)},
                     {"swing_short", "not an object"}};
    server.reply_json(kFetch, 200, json{{"books", books}, {"champion_version", 15}, {"updated_at", 1700000000}});
    const Result<ChampionFetchResult> result = fetch(*engine);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->ok);
    EXPECT_FALSE(result->up_to_date);
    EXPECT_EQ(result->applied_books, 1);
    EXPECT_EQ(result->champion_version, 15);
    EXPECT_EQ(result->updated_at, 1700000000);
    EXPECT_EQ(result->message, "Loaded champion configs v15 (1 books). They are now the factory defaults.");
    // Shows that the bundle reached the running engine's settings and not just the files.
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::day_long).min_score, 66);

    // Only the book the desk has; "extra" and every hostile name are passed
    // over and counted in the log.
    const std::set<std::string> champions{"champion_day_long.json"};
    std::set<std::string> delivered = champions;
    delivered.insert("champion_bundle_version.txt");
    // The deliverable folder holds the version file beside the champion, while the factory folder
    // holds the champion alone.
    EXPECT_EQ(names_in(deliverable()), delivered);
    EXPECT_EQ(names_in(factory()), champions);
    EXPECT_EQ(DeskFolder::read(factory() + "champion_day_long.json"), champion(15, 66).dump(2) + "\n");
    EXPECT_EQ(bundle_version_text(), "15\n");
    // Nothing landed beside or above the folders.
    EXPECT_FALSE(fs::exists(folder.data() + "x.json"));
    EXPECT_FALSE(fs::exists(folder.root() + "x.json"));
    EXPECT_FALSE(fs::exists(folder.data() + "champion_.."));
    // Seven entries less the one applied.
    EXPECT_EQ(champion_names_passed_over(books), 6);
}

TEST_F(ChampionSyncTest, AFailedWriteIsReportedAndKeepsTheVersion) {
    const auto engine = folder.make_engine();
    DeskFolder::write(deliverable() + "champion_bundle_version.txt", "3\n");
    // A folder stands where the factory file should go, so that write has to fail whatever rights
    // the test runs with.
    fs::create_directories(factory() + "champion_day_long.json");
    server.reply_json(kFetch, 200, json{{"books", {{"day_long", champion(15, 66)}}}, {"champion_version", 15}});
    const Result<ChampionFetchResult> result = fetch(*engine);
    ASSERT_TRUE(result.ok()) << result.error();
    // The book still counts as applied. The failure shows as a suffix to the message and in the
    // version file, which stays at 3 instead of moving to 15.
    EXPECT_EQ(result->applied_books, 1);
    EXPECT_EQ(result->message,
              "Loaded champion configs v15 (1 books). They are now the factory defaults.; could not write champion "
              "files");
    EXPECT_EQ(bundle_version_text(), "3\n");
}

TEST_F(ChampionSyncTest, BooksNothingCanApply) {
    const auto engine = folder.make_engine();
    // The entry is a well-formed champion, but the desk has no book called "extra". The call
    // succeeds, its result says not ok, and not even the folder is created.
    server.reply_json(kFetch, 200, json{{"books", {{"extra", champion(4, 60)}}}, {"champion_version", 4}});
    const Result<ChampionFetchResult> result = fetch(*engine);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, "VPS returned champions but none could be applied.");
    EXPECT_FALSE(fs::exists(deliverable()));
    EXPECT_FALSE(fs::exists(deliverable() + "champion_bundle_version.txt"));
}

TEST_F(ChampionSyncTest, RepliesThatAreNoBundle) {
    const auto engine = folder.make_engine();
    // An empty or mistyped bundle gives a fixed text. A 200 body that is not JSON becomes the
    // error text itself, an error status gives its detail, and one with an empty body gives only
    // the status number.
    const std::vector<std::pair<HttpReply, std::string>> cases{
        {FakeVendorServer::json(200, json{{"books", json::object()}}), "Unexpected champion fetch response"},
        {FakeVendorServer::json(200, json{{"books", json::array()}}), "Unexpected champion fetch response"},
        {FakeVendorServer::json(200, json{{"up_to_date", "true"}}), "Unexpected champion fetch response"},
        {FakeVendorServer::json(200, json::array()), "Unexpected champion fetch response"},
        {HttpReply::text(200, "<html>busy</html>"), "<html>busy</html>"},
        {HttpReply::text(200, R"({"books": {"day_long": )"), R"({"books": {"day_long": )"},
        {FakeVendorServer::json(401, json{{"detail", "Session expired"}}), "Session expired"},
        {HttpReply::text(503, ""), "HTTP 503"},
    };
    for (const auto& [reply, text] : cases) {
        server.reply(kFetch, reply);
        EXPECT_EQ(fetch(*engine).error(), text);
    }
    EXPECT_FALSE(fs::exists(deliverable()));
    EXPECT_EQ(fetch_champions(AccountSession{}, *engine).error(), "Not signed in");
}

TEST_F(ChampionSyncTest, AThrottledFetchIsAResultThatIsNotOk) {
    const auto engine = folder.make_engine();
    // Status 429 is the exception among error statuses: it yields an ok Result whose content says
    // not ok, so that next_fetch_at can reach the caller.
    server.reply_json(kFetch, 429, json{{"detail", {{"message", "Wait."}, {"next_fetch_at", 1893456000}}}});
    Result<ChampionFetchResult> result = fetch(*engine);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(result->ok || result->up_to_date);
    EXPECT_EQ(result->next_fetch_at, 1893456000);
    // Finding the prefix at position 0 means the message starts with it. The time that follows is
    // left unchecked.
    EXPECT_EQ(result->message.rfind("Wait. Try again after ", 0), 0u) << result->message;

    // With a plain text as detail there is no time to wait for, so next_fetch_at stays 0 and the
    // message gets no addition.
    server.reply_json(kFetch, 429, json{{"detail", "Slow down"}});
    result = fetch(*engine);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->next_fetch_at, 0);
    EXPECT_EQ(result->message, "Slow down");
}

TEST_F(ChampionSyncTest, AHangingServerEndsTheFetchWithinItsLimit) {
    const auto engine = folder.make_engine();
    server.hang(kFetch);
    const auto started = std::chrono::steady_clock::now();
    const Result<ChampionFetchResult> result = fetch(*engine);
    // The bound leaves room above the short limits for a slow machine, yet fails if the fetch
    // waits for an answer that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(result.error(), "HTTP send/receive failed");
}

}  // namespace
}  // namespace kestrune
