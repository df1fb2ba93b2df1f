/*
 * Runs DeskLeaseShell with an engine, a fake HTTP host and the shell's own background thread. With
 * a signed-in session, opening the shell starts the thread, which pulls the desk from the host and
 * then holds it. Results reach the ShellState through refresh, and hand_back ends the lease by
 * sending a release and locking the order gate. Replies and session must be in place before the
 * shell is opened, because requests begin right away. The thread runs on real time, so tests poll
 * for its effects instead of expecting them at once.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "services/vendor_session.h"
#include "support/eventually.h"
#include "support/fake_vendor_server.h"
#include "ui/desk_lease_shell.h"

namespace kestrune::ui {
namespace {

using nlohmann::json;
using testing::FakeVendorServer;
using testing::HttpReply;
using namespace std::chrono_literals;

constexpr const char* kPull = "/api/handoff/pull";
constexpr const char* kHold = "/api/handoff/hold";
constexpr const char* kRelease = "/api/handoff/release";

class DeskLeaseShellTest : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    DeskLeaseShellTest() { engine = make_engine(engine_options()); }

    // Fills the session object that the shell shares. Call it before open_shell, which starts no
    // lease thread while the session is empty.
    void sign_in() {
        AccountSession signed_in = testing::vendor_session(host);
        signed_in.base_url.clear();  // no vault step
        session->replace(signed_in);
    }

    // Real waits between holds and hold times (the thread idles in the
    // waits), the desk's fake wall clock for the shutdown.log line.
    std::unique_ptr<DeskLeaseShell> open_shell() {
        DeskLeaseShell::Options options;
        options.endpoint.base = host.base_url();
        options.endpoint.limits = testing::short_vendor_limits();
        options.wall = &folder.wall;
        options.steady = &steady_clock();
        return std::make_unique<DeskLeaseShell>(*engine, session, std::move(options));
    }

    std::string shutdown_log() const { return testing::DeskFolder::read(folder.data() + "shutdown.log"); }

    FakeVendorServer host;
    std::shared_ptr<SharedAccountSession> session = std::make_shared<SharedAccountSession>();
    // Declared last and so destroyed first, before the session and the host. A test's shell is a
    // local variable and is gone by then, so it never outlives the engine it was given.
    std::unique_ptr<Engine> engine;
};

TEST_F(DeskLeaseShellTest, WithoutASessionNothingStartsNothingIsSentAndOrdersMayGo) {
    auto shell = open_shell();
    EXPECT_FALSE(shell->lease_thread_started());
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    ShellState state;
    // Starts as true so that refresh has to clear the flag, not merely leave it alone.
    state.handoff_possible = true;
    shell->refresh(state);
    EXPECT_FALSE(state.handoff_possible) << "without a session closing hands nothing over";
    std::ostringstream err;
    // With no lease there is nothing to release: no request, no log line, and the gate stays open,
    // unlike after a real hand-over.
    shell->hand_back(err);
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    EXPECT_EQ(host.request_count(), 0U);
    EXPECT_TRUE(err.str().empty());
    EXPECT_TRUE(shutdown_log().empty());
}

TEST_F(DeskLeaseShellTest, ALoadedDeskRefreshesTheConnectionFieldsAndTheResumeReachesTheStatusLine) {
    sign_in();
    host.reply_json(kPull, 200,
                    {{"empty", false},
                     {"armed", true},
                     {"live", true},
                     {"settings", {{"watchlist", {"SPY"}}}},
                     {"paper_book", json::object()}});
    host.reply_json(kHold, 200, {{"ok", true}});
    host.reply_json(kRelease, 200, json::object());
    auto shell = open_shell();
    ASSERT_TRUE(shell->lease_thread_started());
    ShellState state;
    // Gives the state typed fields to lose; starting from an empty optional, the check that
    // loading the desk clears them would pass without proving anything.
    state.connection_fields = ConnectionFields{};
    state.connection_fields->tradier_token = "typed but never connected";
    // The thread resumes the desk in its own time, and refresh is what carries the news into the
    // state, so it is called again on each try.
    ASSERT_TRUE(testing::eventually([&] {
        shell->refresh(state);
        return state.status_line == "Live route armed on resume";
    }));
    EXPECT_FALSE(state.connection_fields.has_value()) << "the tab fills them from the loaded desk";
    EXPECT_TRUE(engine->is_armed());
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    // The host accepted a hold: closing now hands the desk over (a lapsed
    // hold does not: the lease table of the services tests).
    EXPECT_TRUE(state.handoff_possible);

    std::ostringstream err;
    shell->hand_back(err);
    // hand_back is not given the ShellState, so another refresh is needed to bring
    // handoff_possible down.
    shell->refresh(state);
    EXPECT_FALSE(state.handoff_possible) << "handed back: nothing left to hand over";
    EXPECT_EQ(engine->router().desk_lock_reason(), "desk handed to the online host");
    EXPECT_EQ(log_count("HANDOFF", "Desk handed to the online host for away trading"), 1);
    ASSERT_EQ(host.requests_to(kRelease).size(), 1U);
    const json released = host.last_json_body(kRelease);
    EXPECT_EQ(released["armed"], true);
    EXPECT_TRUE(err.str().empty());
}

TEST_F(DeskLeaseShellTest, AFailedHandBackAlsoGoesToStderrAndShutdownLog) {
    sign_in();
    host.reply_json(kPull, 200, json::object());
    host.reply_json(kHold, 200, json::object());
    // The line break inside the error text must come out as a space; otherwise one failure would
    // spread over two lines of shutdown.log.
    host.reply(kRelease, FakeVendorServer::json(409, {{"error", "desk is held\nby the web console"}}));
    auto shell = open_shell();
    std::ostringstream err;
    shell->hand_back(err);
    // A host that answers with a refusal is asked five times in all, yet the failure is logged
    // once.
    EXPECT_EQ(host.requests_to(kRelease).size(), 5U);
    EXPECT_EQ(log_count("HANDOFF", kHandBackFailedText), 1);
    EXPECT_NE(err.str().find(kHandBackFailedText), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("desk is held by the web console"), std::string::npos) << err.str();
    const std::string logged = shutdown_log();
    EXPECT_NE(logged.find(kHandBackFailedText), std::string::npos) << logged;
    EXPECT_NE(logged.find("(desk is held by the web console)"), std::string::npos) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
    // The gate locks even though the host refused the release, so the desk does not go on sending
    // orders after a hand-back that failed.
    EXPECT_EQ(engine->router().desk_lock_reason(), "desk handed to the online host");
    EXPECT_EQ(logged.find(FakeVendorServer::kToken), std::string::npos);
    EXPECT_EQ(err.str().find(FakeVendorServer::kToken), std::string::npos);

    // Once only.
    shell->hand_back(err);
    EXPECT_EQ(host.requests_to(kRelease).size(), 5U);
}

TEST_F(DeskLeaseShellTest, AHostThatHangsEverywhereCostsTheShutdownOneBoundedRelease) {
    sign_in();
    host.reply_json(kPull, 200, json::object());
    host.hang(kHold);
    host.hang(kRelease);
    auto shell = open_shell();  // short limits: a request that stalls ends in 0.4 s
    // Waits until a hold has reached the host and is stuck there, so hand_back begins with a
    // request still in flight.
    ASSERT_TRUE(testing::eventually([&] { return !host.requests_to(kHold).empty(); }));
    const auto started = std::chrono::steady_clock::now();
    std::ostringstream err;
    shell->hand_back(err);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    // The count is the real check that a stalled release is not repeated: five stalls of 0.4 s
    // take about 2 s and could still pass the time limit above.
    EXPECT_EQ(host.requests_to(kRelease).size(), 1U);
    EXPECT_NE(err.str().find(kHandBackFailedText), std::string::npos);
    EXPECT_NE(shutdown_log().find(kHandBackFailedText), std::string::npos);
}

// Hangs the pull in one round and the hold in the other, while the release would be answered.
// hand_back has to abandon the stuck request and still send its one release, even if the pull
// never finished.
TEST_F(DeskLeaseShellTest, ShutdownDoesNotWaitOutAHostThatHangs) {
    for (const char* hanging : {kPull, kHold}) {
        testing::DeskFolder::write(folder.data() + "shutdown.log", "");
        // A new host for each round starts the request counts at zero. It is declared before the
        // shell, so it outlives the shell's thread.
        FakeVendorServer stuck;
        AccountSession signed_in = testing::vendor_session(stuck);
        signed_in.base_url.clear();
        session->replace(signed_in);
        stuck.reply_json(kPull, 200, json::object());
        stuck.reply_json(kHold, 200, json::object());
        stuck.reply_json(kRelease, 200, json::object());
        stuck.hang(hanging);
        DeskLeaseShell::Options options;
        options.endpoint.base = stuck.base_url();
        // Short limits would let the stuck request end by itself within the 2000 ms allowed,
        // hiding whether hand_back cuts it off.
        options.endpoint.limits = vendor_request_limits();  // the real, long bounds
        options.wall = &folder.wall;
        DeskLeaseShell shell(*engine, session, std::move(options));
        ASSERT_TRUE(testing::eventually([&] { return !stuck.requests_to(hanging).empty(); }));
        const auto started = std::chrono::steady_clock::now();
        std::ostringstream err;
        shell.hand_back(err);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms) << hanging;
        EXPECT_EQ(stuck.requests_to(kRelease).size(), 1U) << hanging;
        // The release itself succeeds, so the earlier hang must not be reported as a failed
        // hand-back.
        EXPECT_TRUE(err.str().empty()) << err.str();
    }
}

}  // namespace
}  // namespace kestrune::ui
