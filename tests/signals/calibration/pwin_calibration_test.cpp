/*
 * Follows a calibration document from its arrival to the answers drawn from it. A document is
 * fetched or handed in, staged as a pending file if it is valid and newer than the live one,
 * promoted over the live file, and then loaded into the table that lookups read. The staging and
 * promoting functions take no path: they work in the data folder that the fixture sets, so each
 * test must hold that scope while it calls them. Most documents have one bucket of 40 trades with
 * 10 or 30 wins, so an answer of 0.25 or 0.75 tells which document is in use. The log messages are
 * checked as part of the behaviour.
 */
#include "signals/calibration/pwin_calibration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "signals/calibration/pwin_files.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::HttpReply;
using testing::HttpTestServer;
using testing::TempDir;

// The two stamps differ by a month, and the generated_utc stamp is what decides which document
// counts as newer.
constexpr const char* kOld = "2026-01-01T00:00:00Z";
constexpr const char* kNew = "2026-02-01T00:00:00Z";

// A document whose one bucket answers the test query with wins / 40.
std::string document(const std::string& stamp, int wins) {
    // The nested pairs become JSON objects. 10 wins answer 0.25 and 30 wins answer 0.75, and both
    // values are exact in a double. The text is compact, unlike the indented form that staging
    // writes.
    return nlohmann::json{{"generated_utc", stamp}, {"buckets", {{"swing_long|BULL_QUIET", {{"wins", wins}, {"n", 40}}}}}}
        .dump();
}

// The book and the regime, joined by a bar, are the key of the bucket in document(), so this query
// finds it.
PwinQuery test_query() {
    PwinQuery q;
    q.book = "swing_long";
    q.market_regime = "BULL_QUIET";
    return q;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the code under test finds the
    // file complete.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every test runs in a fresh data folder and reads only the messages its own
// thread logged there.
class PwinFolder : public ::testing::Test {
protected:
    // Both names must match those the code under test uses inside the data folder, since no path
    // is passed to it.
    fs::path live() const { return dir_.path() / "p_win_calibration.json"; }
    fs::path pending() const { return dir_.path() / "p_win_calibration.json.pending"; }

    // The log is shared by the whole process. The mark is an index into all its entries, so the
    // loop starts there and then filters by channel and folder.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        const std::vector<LogEntry> entries = Log::instance().snapshot();
        for (std::size_t i = log_mark_; i < entries.size(); ++i) {
            if (entries[i].channel == "PROB" && entries[i].folder == data_folder_tag()) out.push_back(entries[i].text);
        }
        return out;
    }

    // The messages logged so far are left out of later checks.
    void forget_messages() { log_mark_ = Log::instance().snapshot().size(); }

    // The query is the same each time, so a changed answer can only come from a changed table.
    double p_win(PwinCalibration& calibration) { return calibration.lookup(test_query(), 20, 0).p_win; }

    // The order of these members matters. The folder scope needs the directory's path, so the
    // directory is made first, and since members are destroyed in reverse, the scope ends before
    // the directory goes.
    TempDir dir_;
    ScopedDataFolder folder_{dir_.str()};
    std::size_t log_mark_ = Log::instance().snapshot().size();
};

// No value in live means that no live file exists, which differs from a live file that cannot be
// read.
struct StageCase {
    const char* name;
    std::optional<std::string> live;
    std::string text;
    bool staged;
    std::vector<std::string> messages;  // a prefix of each message logged
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class PwinStage : public PwinFolder, public ::testing::WithParamInterface<StageCase> {};

TEST_P(PwinStage, StagesOnlyValidNewerDocuments) {
    const StageCase& c = GetParam();
    if (c.live) write_text(live(), *c.live);
    // One flag covers both the return value and the pending file, so a refusal that left a file
    // behind would fail the test.
    EXPECT_EQ(pwin_stage(c.text), c.staged);
    EXPECT_EQ(fs::exists(pending()), c.staged);
    const std::vector<std::string> logged = messages();
    // The counts must agree before the loop below uses one index for both lists.
    ASSERT_EQ(logged.size(), c.messages.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
        // Comparing prefixes leaves room for the parser's own wording after "parse failed: ".
        EXPECT_EQ(logged[i].substr(0, c.messages[i].size()), c.messages[i]) << logged[i];
    }
    if (c.staged) {
        // The stage is the parsed document written anew, with an indent of two and a final
        // newline, not the bytes that came in. Buckets left out as bad are still in this text.
        EXPECT_EQ(read_text(pending()), nlohmann::json::parse(c.text).dump(2) + "\n");
    }
    if (c.live) {
        // Staging must leave the live file untouched whatever its verdict; replacing it is the
        // work of promotion.
        EXPECT_EQ(read_text(live()), *c.live);
    }
}

// An equal stamp is refused like an older one, even though the contents differ. A live file that
// cannot be read has no stamp to compare, so even the old document is staged over it. A negative
// count drops its own bucket, and the document passes if another bucket has trades: {"n":4}
// without wins is enough, while a lone bad bucket leaves nothing and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwinStage,
    ::testing::Values(
        StageCase{"no_live_file", std::nullopt, document(kNew, 30), true,
                  {"Staged P(win) calibration generated_utc=2026-02-01T00:00:00Z"}},
        StageCase{"newer", document(kOld, 10), document(kNew, 30), true, {"Staged P(win) calibration"}},
        StageCase{"equal", document(kNew, 10), document(kNew, 30), false,
                  {"Rejected P(win) staging: not newer than live (2026-02-01T00:00:00Z)"}},
        StageCase{"older", document(kNew, 10), document(kOld, 30), false,
                  {"Rejected P(win) staging: not newer than live (2026-02-01T00:00:00Z)"}},
        StageCase{"live_file_unreadable", std::string("{garbage"), document(kOld, 30), true,
                  {"Staged P(win) calibration"}},
        StageCase{"invalid", std::nullopt, R"({"generated_utc":"2026-02-01T00:00:00Z","buckets":{}})", false,
                  {"P(win) calibration: no bucket with trades",
                   "Rejected P(win) staging: missing buckets or generated_utc"}},
        StageCase{"negative_wins_leave_out_their_bucket", std::nullopt,
                  R"({"generated_utc":"2026-02-01T00:00:00Z","buckets":{"a":{"n":4,"wins":-4},"b":{"n":4}}})",
                  true,
                  {"P(win) calibration: bucket \"a\": \"wins\" is negative",
                   "Staged P(win) calibration generated_utc=2026-02-01T00:00:00Z"}},
        StageCase{"only_bad_buckets", std::nullopt,
                  R"({"generated_utc":"2026-02-01T00:00:00Z","buckets":{"a":{"n":-4}}})", false,
                  {"P(win) calibration: bucket \"a\": \"n\" is negative", "P(win) calibration: no bucket with trades",
                   "Rejected P(win) staging: missing buckets or generated_utc"}},
        StageCase{"unreadable", std::nullopt, R"({"generated_utc":"2026-02-01)", false,
                  {"Rejected P(win) staging: parse failed: "}},
        StageCase{"empty", std::nullopt, "", false, {"Rejected P(win) staging: parse failed: "}},
        StageCase{"deeply_nested", std::nullopt, std::string(100000, '['), false,
                  {"Rejected P(win) staging: parse failed: "}}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike in the staging cases, the messages here are whole texts and must match exactly.
struct PromoteCase {
    const char* name;
    std::optional<std::string> live;
    std::optional<std::string> pending;
    bool promoted;
    std::vector<std::string> messages;
};

void PrintTo(const PromoteCase& c, std::ostream* os) { *os << c.name; }

class PwinPromote : public PwinFolder, public ::testing::WithParamInterface<PromoteCase> {};

TEST_P(PwinPromote, ReplacesTheLiveFileOnlyWithANewerValidStage) {
    const PromoteCase& c = GetParam();
    if (c.live) write_text(live(), *c.live);
    if (c.pending) write_text(pending(), *c.pending);
    EXPECT_EQ(pwin_promote(), c.promoted);
    EXPECT_EQ(messages(), c.messages);
    // A stage that is invalid or not newer is deleted as well, so it is not judged again at the
    // next refresh.
    EXPECT_FALSE(fs::exists(pending())) << "a stage that was handled is never left behind";
    if (c.promoted) {
        // Promotion keeps the bytes as they are. The "newer" case ends its stage with an extra
        // newline, which a rewritten document would lose.
        EXPECT_EQ(read_text(live()), *c.pending) << "the live file is a byte copy of the stage";
    } else if (c.live) {
        EXPECT_EQ(read_text(live()), *c.live);
    } else {
        EXPECT_FALSE(fs::exists(live()));
    }
    EXPECT_FALSE(fs::exists(live().string() + ".tmp"));
}

// An equal or older stage is removed without a message, while an invalid or unreadable one is
// reported. The invalid case has its bucket at the top level instead of under "buckets"; that
// layout is read too, and it is the text in "n" that spoils it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwinPromote,
    ::testing::Values(
        PromoteCase{"nothing_staged", document(kOld, 10), std::nullopt, false, {}},
        PromoteCase{"newer", document(kOld, 10), document(kNew, 30) + "\n", true,
                    {"Applied P(win) calibration generated_utc=2026-02-01T00:00:00Z"}},
        PromoteCase{"first_live_file", std::nullopt, document(kNew, 30), true,
                    {"Applied P(win) calibration generated_utc=2026-02-01T00:00:00Z"}},
        PromoteCase{"equal", document(kNew, 10), document(kNew, 30), false, {}},
        PromoteCase{"older", document(kNew, 10), document(kOld, 30), false, {}},
        PromoteCase{"invalid", document(kOld, 10), R"({"generated_utc":"2026-02-01T00:00:00Z","a":{"n":"x"}})", false,
                    {"P(win) calibration: bucket \"a\": \"n\" is not a number",
                     "Discarded staged P(win): invalid buckets or generated_utc"}},
        PromoteCase{"unreadable", document(kOld, 10), "{\"generated_utc\":", false,
                    {"Discarded staged P(win): parse failed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes the next write into the data folder fail: a read-only folder, or for
// root (whom permissions do not stop) a full disk.
class WriteBlocker {
public:
    explicit WriteBlocker(const fs::path& folder, const fs::path& /*target*/) : folder_(folder) {
        if (::geteuid() != 0) {
            // Without write permission on the folder no file in it can be created, renamed or
            // removed, while reading the files that are there still works.
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
        } else {
            full_disk_.emplace(1);
        }
    }
    ~WriteBlocker() {
        // The folder must be writable again before the test goes on to promote and before its
        // files can be deleted. As root the permissions were not changed, so there is nothing to
        // give back.
        if (!full_disk_) fs::permissions(folder_, fs::perms::owner_all);
    }
    // A copy would give the permissions back when the first of the two objects ended, while the
    // other was still meant to block.
    WriteBlocker(const WriteBlocker&) = delete;
    WriteBlocker& operator=(const WriteBlocker&) = delete;

private:
    fs::path folder_;
    // Holds a value only when running as root, which is also how the destructor knows which of the
    // two ways was used.
    std::optional<testing::FileSizeLimit> full_disk_;
};

TEST_F(PwinFolder, AFailedPromotionKeepsTheLiveFileTheStageAndTheTable) {
    write_text(live(), document(kOld, 10));
    PwinCalibration calibration;
    // This first lookup loads the table, so there is a good one to keep when the promotion fails.
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.25);
    write_text(pending(), document(kNew, 30));
    forget_messages();
    {
        // The block sets how long writing fails. The reload runs inside it and reads the unchanged
        // live file, so the answer must still be 10 / 40.
        WriteBlocker blocked(dir_.path(), live());
        EXPECT_FALSE(pwin_promote());
        calibration.reload();
    }
    EXPECT_EQ(messages(), std::vector<std::string>{"Could not promote staged P(win); keeping last good live copy"});
    EXPECT_EQ(read_text(live()), document(kOld, 10));
    EXPECT_EQ(read_text(pending()), document(kNew, 30)) << "kept for the next refresh";
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.25);

    // Without a hook the refresh would download from the origin. The empty one leaves the kept
    // stage as the only thing to promote, and the answer moves to 30 / 40.
    calibration.set_fetch_hook([] {});  // nothing new arrives; the kept stage goes live
    calibration.refresh();
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.75);
    EXPECT_FALSE(fs::exists(pending()));
}

// The failure must show in the return value and in one message, with no partial file that a later
// promotion could pick up.
TEST_F(PwinFolder, StagingThatCannotWriteLeavesNoPendingFile) {
    {
        WriteBlocker blocked(dir_.path(), pending());
        EXPECT_FALSE(pwin_stage(document(kNew, 30)));
    }
    EXPECT_EQ(messages(), std::vector<std::string>{"Could not write staged P(win) calibration"});
    EXPECT_FALSE(fs::exists(pending()));
}

TEST_F(PwinFolder, AFailedReloadKeepsThePreviousTable) {
    write_text(live(), document(kOld, 10));
    PwinCalibration calibration;
    calibration.reload();
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.25);

    // With the live file gone the reload has nothing to read, and the table in memory goes on
    // answering.
    fs::remove(live());
    calibration.reload();
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.25);

    // Bucket "a" is good, but the mistyped "n" in "b" refuses the whole file. A wrong type is
    // treated more strictly than a negative count, which costs only its own bucket.
    write_text(live(), R"({"generated_utc":"2026-03-01T00:00:00Z","a":{"n":40,"wins":40},"b":{"n":[]}})");
    calibration.reload();
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.25);

    // The earlier failures must not stick: the next good file replaces the table.
    write_text(live(), document(kNew, 30));
    calibration.reload();
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.75);

    // A file that is gone is no failure to report; one that is damaged is.
    const std::vector<std::string> logged = messages();
    // Both messages come from the damaged file: one gives the cause, the other says that the old
    // buckets stay.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "p_win_calibration.json parse failed: bucket \"b\": \"n\" is not a number");
    EXPECT_EQ(logged[1], "Keeping prior p_win buckets after failed reload");
}

TEST_F(PwinFolder, AFirstLookupLoadsOnceAndAnswersWithThePriorWhenTheFileFailsPartWay) {
    // The good bucket comes first in key order; none of it may answer.
    write_text(live(), R"({"generated_utc":"2026-03-01T00:00:00Z",
        "swing_long|BULL_QUIET":{"n":40,"wins":40},"zz":{"n":2,"wins":"x"}})");
    PwinCalibration calibration;
    // The good bucket alone would answer from 40 wins in 40. Getting the prior shows that the
    // table is put to use only once the whole file has been read.
    const PwinResult r = calibration.lookup(test_query(), 20, 0);
    EXPECT_EQ(r.source, "prior");
    EXPECT_DOUBLE_EQ(r.p_win, pwin_regime_prior(test_query()));
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "p_win_calibration.json parse failed: bucket \"zz\": \"wins\" is not a number"});

    // The load is not retried by later lookups.
    write_text(live(), document(kNew, 30));
    // A good file is in place now, but the first lookup has used up the automatic load, so an
    // explicit reload is needed to pick it up.
    EXPECT_EQ(calibration.lookup(test_query(), 20, 0).source, "prior");
    calibration.reload();
    EXPECT_EQ(calibration.lookup(test_query(), 20, 0).source, "calibrated");
}

TEST_F(PwinFolder, AMissingFileAnswersWithThePriorSilently) {
    PwinCalibration calibration;
    EXPECT_EQ(calibration.lookup(test_query(), 20, 0).source, "prior");
    // A first start has no file yet: reloading and refreshing report nothing.
    calibration.reload();
    // The empty hook keeps the refresh from going to the network, which would log a message of its
    // own.
    calibration.set_fetch_hook([] {});
    calibration.refresh();
    EXPECT_EQ(calibration.lookup(test_query(), 20, 0).source, "prior");
    EXPECT_TRUE(messages().empty());
}

// The order inside refresh is what counts here: the hook stages, the promotion moves the stage to
// the live file, and the reload reads that. If the promotion came before the hook, the first
// refresh would still answer 0.25.
TEST_F(PwinFolder, RefreshRunsTheHookThenPromotesAndReloads) {
    write_text(live(), document(kOld, 10));
    PwinCalibration calibration;
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.25);
    int calls = 0;
    calibration.set_fetch_hook([&] {
        ++calls;
        pwin_stage(document(kNew, 30));
    });
    calibration.refresh();
    EXPECT_EQ(calls, 1);
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.75);
    EXPECT_EQ(pwin_file_generated_utc(live().string()), kNew);

    // The same document again: rejected as not newer, and nothing changes.
    calibration.refresh();
    EXPECT_EQ(calls, 2);
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.75);
    const std::vector<std::string> logged = messages();
    ASSERT_FALSE(logged.empty());
    // This refusal is the last entry, so the promotion and the reload that follow the hook found
    // nothing to report.
    EXPECT_EQ(logged.back(), "Rejected P(win) staging: not newer than live (2026-02-01T00:00:00Z)");
}

class PwinOrigin : public PwinFolder {
protected:
    void serve(HttpReply reply) { server_.route("GET", "/downloads/p_win_calibration.json", std::move(reply)); }

    HttpTestServer server_;
    // The clock stands still unless a test advances it, so the number in the request's query can
    // be checked to the millisecond.
    FakeClock clock_{1'780'000'000'123};
};

TEST_F(PwinOrigin, StagesANewerDocumentWithACacheDefeatingQuery) {
    write_text(live(), document(kOld, 10));
    serve(HttpReply::text(200, document(kNew, 30)));
    EXPECT_TRUE(pwin_fetch_origin(server_.base_url(), clock_));
    EXPECT_EQ(pwin_file_generated_utc(pending().string()), kNew);
    // Five milliseconds are enough to change the query from 1780000000123 to 1780000000128, so a
    // cache that goes by the full address sees two different requests.
    clock_.advance(5);
    // The new document is compared with the live file and not with the stage already waiting, so
    // fetching the same one again succeeds until it is promoted.
    EXPECT_TRUE(pwin_fetch_origin(server_.base_url(), clock_)) << "still newer than the live file";
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/downloads/p_win_calibration.json");
    EXPECT_EQ(requests[0].query, "t=1780000000123");
    EXPECT_EQ(requests[1].query, "t=1780000000128");
}

// The message is the whole text expected, and it must be the only one logged.
struct OriginCase {
    const char* name;
    int status;
    std::string body;
    std::string message;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

class PwinOriginRefusal : public PwinOrigin, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(PwinOriginRefusal, StagesNothing) {
    const OriginCase& c = GetParam();
    // The live file is what gives the fetch a stamp to compare with, and the old one lets every
    // body with the new stamp pass that check.
    write_text(live(), document(kOld, 10));
    serve(HttpReply::text(c.status, c.body));
    EXPECT_FALSE(pwin_fetch_origin(server_.base_url(), clock_));
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
}

// The 404 case carries a valid, newer document, so it is the status that refuses it. The truncated
// body is cut after 40 characters and is no longer JSON. The last case has the live file's stamp
// but other wins, which shows that the stamp decides and not the content.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwinOriginRefusal,
    ::testing::Values(
        OriginCase{"not_found", 404, document(kNew, 30), "P(win) origin returned HTTP 404"},
        OriginCase{"invalid", 200, R"({"generated_utc":"2026-02-01T00:00:00Z"})", "P(win) origin body failed validation"},
        OriginCase{"truncated", 200, document(kNew, 30).substr(0, 40), "P(win) origin body failed validation"},
        OriginCase{"empty", 200, "", "P(win) origin body failed validation"},
        OriginCase{"same", 200, document(kOld, 30), "P(win) origin not newer than local (2026-01-01T00:00:00Z)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A start without a network: the desk keeps its table, so the line is a
// warning, and it names the host and the reason.
TEST_F(PwinOrigin, AnUnreachableOriginIsAWarningNamingTheHostAndTheReason) {
    // The address is taken while the server still runs; stopping it then leaves a port where
    // nothing answers.
    const std::string base = server_.base_url();
    server_.stop();
    const std::size_t mark = Log::instance().snapshot().size();
    EXPECT_FALSE(pwin_fetch_origin(base, clock_));
    const std::vector<std::string> logged = messages();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "P(win) origin fetch failed: 127.0.0.1: no connection could be made \u2014 check the network "
              "connection or a firewall; keeping the local table");
    const std::vector<LogEntry> entries = Log::instance().snapshot();
    // The fetch must have added an entry before the last one is examined. The level is read from
    // the log itself because messages() returns the texts alone.
    ASSERT_GT(entries.size(), mark);
    EXPECT_EQ(entries.back().level, kLogWarning);
}

TEST_F(PwinOrigin, RefreshWithoutAHookDownloadsFromTheOrigin) {
    write_text(live(), document(kOld, 10));
    serve(HttpReply::text(200, document(kNew, 30)));
    PwinCalibration calibration(server_.base_url(), clock_);
    // The first lookup reads the local file and asks the server for nothing, so the single request
    // counted below belongs to the refresh.
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.25);
    calibration.refresh();
    EXPECT_DOUBLE_EQ(p_win(calibration), 0.75);
    EXPECT_EQ(server_.request_count(), 1u);
    // The download went through the pending file like any other stage, and the promotion removed
    // it.
    EXPECT_FALSE(fs::exists(pending()));
}

}  // namespace
}  // namespace kestrune
