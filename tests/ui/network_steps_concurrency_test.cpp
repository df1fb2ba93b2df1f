// The window's frame loop while its network steps wait on peers that accept
// the connection and never answer (a black-holed network does this to every
// request): frames keep coming, each well within the frame budget, each
// step says what it waits for, and its outcome shows once the peer hangs
// up. Closing while the steps still wait ends them at once and joins their
// threads, and the desk's stop does not wait on a silent peer either.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "support/eventually.h"
#include "support/http_test_server.h"
#include "ui/connect_step.h"
#include "ui/connection_account_modes.h"
#include "ui/desk_frame.h"
#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"
#include "ui/scout_start_step.h"
#include "ui/shutdown_steps.h"
#include "ui/vendor_start.h"

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A frame at 60 Hz is 17 ms; a sanitized build drawing the whole desk
// headless needs a few times that. A frame that waits on the network takes
// seconds.
constexpr auto kFrameBudget = 250ms;
// How long the peers keep silent before they hang up.
constexpr auto kSilence = 1500ms;
// Closing may take this long while steps still wait.
constexpr auto kCloseBound = 2s;

testing::HttpReply silent_reply() {
    testing::HttpReply reply;
    reply.silent = true;
    return reply;
}

// broker_positions: going live against a broker that answers the connect,
// then keeps silent on the positions read until it answers an error.
// scout_start: "Run scout" while Connect waits on a silent broker.
enum class Peer { calibration_origin, vault, broker, broker_positions, scout_start };

// How long the broker keeps silent on the positions read before it answers.
constexpr auto kPositionsSilence = kSilence + 1s;

struct SilentCase {
    const char* name;
    Peer peer;
};

class SilentPeerFrames : public ::testing::TestWithParam<SilentCase>, protected testing::ConnectedDeskFixture {
protected:
    SilentPeerFrames() {
        for (const char* path : {"/downloads/p_win_calibration.json", "/v1/markets/clock", "/v1/markets/quotes"}) {
            silent_.route("GET", path, silent_reply());
        }
        for (const char* path : {"/api/broker-credentials", "/api/broker-credentials/fetch",
                                 "/api/pwin-calibration/fetch"}) {
            silent_.route("POST", path, silent_reply());
        }
        if (GetParam().peer == Peer::broker_positions) {
            // Connected, with no worker passes but the test's: the watchdog
            // would call the desk stale.
            testing::DeskFolder::write_json(folder.data() + "settings.json", {{"desk_watchdog_restart", false}});
        }
        EngineOptions options = engine_options();
        options.calibration_origin = silent_.base_url();
        if (GetParam().peer != Peer::broker_positions) {
            options.tradier_endpoints.production = silent_.base_url();
            options.tradier_endpoints.sandbox = silent_.base_url();
        }
        engine_ = make_engine(std::move(options));
        frame_ = std::make_unique<DeskFrame>(*engine_, guard_);
        frame_->state().account_session = session_;
    }

    ~SilentPeerFrames() override {
        frame_->state().network.shut_down();
        frame_.reset();
        engine_.reset();
    }

    void sign_in() {
        AccountSession session;
        session.base_url = silent_.base_url();
        session.token = "session-token";
        session.device_id = "device";
        session_->replace(session);
    }

    // One whole frame of the desk as the window loop runs it; its length.
    Clock::duration run_frame() {
        const auto started = Clock::now();
        frame_->before_frame();
        imgui_.frame([&] {
            frame_->desk_work();
            static_cast<void>(frame_->draw());
        });
        const Clock::duration took = Clock::now() - started;
        longest_ = std::max(longest_, took);
        return took;
    }

    // Frames for `span`; false when one of them overran the budget.
    bool frames_for(Clock::duration span) {
        const auto until = Clock::now() + span;
        bool within = true;
        while (Clock::now() < until) within = run_frame() < kFrameBudget && within;
        return within;
    }

    // Frames until `done` holds; false when a frame overran the budget or
    // the wait ran out.
    bool frames_until(const std::function<bool()>& done) {
        const auto until = Clock::now() + testing::kWaitLimit;
        bool within = true;
        while (!done()) {
            if (Clock::now() > until) return false;
            within = run_frame() < kFrameBudget && within;
        }
        return within;
    }

    // The lines the window shows for the running steps.
    std::vector<std::string> progress_lines() {
        std::vector<std::string> lines = vendor_progress_lines(frame_->state(), 0);
        for (const std::string& line :
             {connection_progress_line(frame_->state(), 0), scout_start_progress_line(frame_->state(), 0)}) {
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    // What the case needs before its step starts: for the Scout, a Connect
    // that holds the desk while it waits on the silent broker; for going
    // live, a desk connected to a broker that then keeps silent on its
    // positions.
    void prepare_step(Peer peer) {
        if (peer == Peer::scout_start) {
            ASSERT_TRUE(start_connect(*engine_, frame_->state(), fields_from_connection(engine_->settings().connection())));
            ASSERT_TRUE(testing::eventually([&] { return silent_.request_count() > 0; }));
        }
        if (peer != Peer::broker_positions) return;
        ASSERT_TRUE(engine_->connect().ok());
        testing::HttpReply silence = testing::FakeTradier::server_error();
        silence.delay = std::chrono::duration_cast<std::chrono::milliseconds>(kPositionsSilence);
        tradier.fail_next("GET", std::string("/accounts/") + testing::FakeTradier::kAccount + "/positions",
                          {silence});
    }

    // Starts the step that waits on the case's peer.
    void start_step(Peer peer) {
        ShellState& state = frame_->state();
        switch (peer) {
            case Peer::vault:
                sign_in();
                start_vendor_steps(*engine_, session_, "", state);
                break;
            case Peer::calibration_origin: start_vendor_steps(*engine_, session_, "", state); break;
            case Peer::broker_positions:
                ASSERT_TRUE(start_live_switch(*engine_, state, live_orders_request(AccountKind::cash)));
                break;
            case Peer::broker:
                ASSERT_TRUE(start_connect(*engine_, state, fields_from_connection(engine_->settings().connection())));
                break;
            case Peer::scout_start: ASSERT_TRUE(start_scout_run(*engine_, state)); break;
        }
    }

    bool steps_running() const {
        const NetworkSteps& steps = frame_->state().network;
        return steps.connection.busy() || steps.live_switch.busy() || steps.scout_start.busy() ||
               steps.vault_keys.busy() || steps.calibration.busy();
    }

    // The progress line that names the case's own step.
    static std::string line_naming(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return line;
        }
        return {};
    }

    int warning_count(const std::string& channel, const std::string& text) const {
        int count = 0;
        for (const LogEntry& entry : Log::instance().snapshot()) {
            count += entry.folder == folder.data() && entry.channel == channel && entry.level == kLogWarning &&
                     entry.text == text;
        }
        return count;
    }

    testing::HttpTestServer silent_;
    testing::HeadlessImGui imgui_;
    CloseGuard guard_;
    std::shared_ptr<SharedAccountSession> session_ = std::make_shared<SharedAccountSession>();
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<DeskFrame> frame_;
    Clock::duration longest_{};
};

TEST_P(SilentPeerFrames, FramesKeepComingAndTheOutcomeShowsWhenThePeerHangsUp) {
    const SilentCase& c = GetParam();
    prepare_step(c.peer);
    run_frame();
    // Starting the step is interface-thread work between two frames too.
    const auto starting = Clock::now();
    start_step(c.peer);
    longest_ = Clock::now() - starting;
    EXPECT_LT(longest_, kFrameBudget) << c.name << ": starting the step waited on the peer";
    EXPECT_TRUE(frames_for(kSilence)) << c.name << ": a frame waited on the peer";
    EXPECT_TRUE(steps_running()) << c.name;
    const std::vector<std::string> waiting = progress_lines();
    ASSERT_FALSE(waiting.empty()) << c.name << ": nothing says what the desk waits for";

    silent_.stop();
    EXPECT_TRUE(frames_until([&] { return !steps_running(); })) << c.name;
    run_frame();
    EXPECT_TRUE(progress_lines().empty()) << c.name;
    std::cout << "[ stalls   ] " << c.name << ": longest frame "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count() << " ms" << std::endl;

    const std::string host = "127.0.0.1";
    switch (c.peer) {
        case Peer::calibration_origin:
            EXPECT_NE(waiting[0].find("Fetching the P(win) calibration from " + host), std::string::npos)
                << waiting[0];
            // The desk keeps its table: a warning that names the host and why.
            EXPECT_EQ(warning_count("PROB", "P(win) origin fetch failed: " + host +
                                                ": the connection broke off: HTTP send/receive failed; keeping "
                                                "the local table"),
                      1);
            break;
        case Peer::vault:
            EXPECT_NE(waiting[0].find("Fetching the broker keys from the vault at " + host), std::string::npos)
                << waiting[0];
            EXPECT_EQ(log_count("VAULT", "HTTP send/receive failed"), 1);
            break;
        case Peer::broker:
            EXPECT_NE(waiting[0].find("Connecting to Tradier"), std::string::npos) << waiting[0];
            EXPECT_FALSE(engine_->is_connected());
            EXPECT_EQ(frame_->state().connect_failure.rfind("Connect failed: " + host, 0), 0u)
                << frame_->state().connect_failure;
            EXPECT_EQ(log_count("TRADIER", frame_->state().connect_failure), 1);
            break;
        case Peer::broker_positions:
            EXPECT_NE(line_naming(waiting, "Going live with Tradier"), "") << waiting[0];
            // Refused, and said where the trader looks, beside the boxes
            // that asked, naming the host and why in the Log's own words:
            // the paper book stays.
            EXPECT_FALSE(engine_->live_trading());
            EXPECT_FALSE(engine_->settings().views()->desk.cash_account);
            EXPECT_EQ(frame_->state().live_switch_outcome.text.rfind(
                          "Stay PAPER \u2014 Tradier positions failed: " + host + ": Tradier HTTP 500", 0),
                      0U)
                << frame_->state().live_switch_outcome.text;
            EXPECT_EQ(frame_->state().live_switch_outcome.colour, palette::kLoss);
            EXPECT_EQ(log_count("ENGINE", frame_->state().live_switch_outcome.text), 1);
            EXPECT_EQ(frame_->state().status_line.find("Stay"), std::string::npos) << "said twice";
            break;
        case Peer::scout_start:
            EXPECT_NE(line_naming(waiting, "Starting the Scout"), "") << ::testing::PrintToString(waiting);
            // The start came once the connect had failed: the Scout says why it did not run.
            EXPECT_FALSE(engine_->is_connected());
            EXPECT_FALSE(engine_->scout_running());
            EXPECT_EQ(engine_->scout_status(), "Connect broker first (Tradier or Alpaca)");
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, SilentPeerFrames,
                         ::testing::Values(SilentCase{"calibration_origin", Peer::calibration_origin},
                                           SilentCase{"vault", Peer::vault}, SilentCase{"broker", Peer::broker},
                                           SilentCase{"broker_positions", Peer::broker_positions},
                                           SilentCase{"scout_start", Peer::scout_start}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window closes while the step still waits: it ends at once, its
// thread is joined, and the desk then shuts down as usual.
TEST_P(SilentPeerFrames, ClosingWhileTheStepWaitsEndsItAtOnceAndJoinsItsThread) {
    const SilentCase& c = GetParam();
    prepare_step(c.peer);
    run_frame();
    start_step(c.peer);
    EXPECT_TRUE(frames_for(500ms)) << c.name;
    ASSERT_TRUE(steps_running()) << c.name;

    const auto closing = Clock::now();
    frame_->state().network.shut_down();
    EXPECT_LT(Clock::now() - closing, kCloseBound) << c.name;
    EXPECT_FALSE(steps_running()) << c.name;
    EXPECT_FALSE(frame_->state().network.connection.take_outcome().has_value()) << c.name;
    EXPECT_FALSE(frame_->state().network.live_switch.take_outcome().has_value()) << c.name;
    // Only the desk that was connected before stays so; none went live.
    EXPECT_EQ(engine_->is_connected(), c.peer == Peer::broker_positions) << c.name;
    EXPECT_FALSE(engine_->live_trading()) << c.name;
    // Nothing starts after the close.
    EXPECT_FALSE(frame_->state().network.connection.start("again", [](StepProgress&) { return ConnectOutcome{}; }))
        << c.name;

    const auto stopping = Clock::now();
    for (const ShutdownStep& step : shutdown_steps(engine_, [] {}, [] {})) step.run();
    EXPECT_LT(Clock::now() - stopping, kCloseBound) << c.name;
    // A step ended by the close is nobody's fault: nothing red in the log.
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.folder == folder.data()) {
            EXPECT_NE(entry.level, kLogError) << entry.channel << " " << entry.text;
        }
    }
}

// The desk's own threads wait on a peer that never answers when the window
// closes: the worker on the day's calibration download, on the broker's
// minute history of a watched ticker or on the bars its symbol pass falls
// back to once that history failed, or a Scout pass on its quotes. The stop
// ends the wait at once instead of waiting out the peer, says nothing is
// amiss and claims no calibration refresh for the day.
enum class DeskThread { worker_calibration, worker_history, worker_pass_bars, scout_quotes };

bool is_minute_history(const testing::RecordedRequest& request) {
    return request.query.find("interval=1min") != std::string::npos;
}

bool names_watched_ticker(const testing::RecordedRequest& request) {
    return request.query.find("symbol=AAPL") != std::string::npos;
}

struct DeskThreadCase {
    const char* name;
    DeskThread thread;
};

class DeskThreadsAtClose : public ::testing::TestWithParam<DeskThreadCase>,
                           protected testing::ConnectedDeskFixture {};

TEST_P(DeskThreadsAtClose, TheStopEndsTheWaitAtOnce) {
    const DeskThreadCase& c = GetParam();
    testing::HttpTestServer origin;
    origin.route("GET", "/downloads/p_win_calibration.json", silent_reply());
    if (c.thread == DeskThread::worker_history || c.thread == DeskThread::worker_pass_bars) {
        // The connect queues the watched ticker's day; the first pass asks.
        testing::DeskFolder::write_json(folder.data() + "settings.json", {{"watchlist", {"AAPL"}}});
    }
    if (c.thread == DeskThread::worker_history) {
        // Only that first 1-minute read keeps silent: the connect's probe
        // asks for coarser bars, and the pass's own fallback that follows an
        // ended read is answered.
        auto asked = std::make_shared<std::atomic<bool>>(false);
        tradier.reply_with("GET", "/markets/timesales", [asked](const testing::RecordedRequest& request) {
            if (is_minute_history(request) && !asked->exchange(true)) return silent_reply();
            return testing::FakeTradier::fixture_reply(200, "timesales.json");
        });
    }
    if (c.thread == DeskThread::worker_pass_bars) {
        // Every bar read of the watched ticker keeps silent: the history
        // read the stop ends is followed by the symbol pass, whose row has
        // no history then and falls back to REST reads of 1-minute, coarser
        // and daily bars. The connect's probe (SPY) is answered.
        for (const std::string path : {"/markets/timesales", "/markets/history"}) {
            const std::string fixture = path == "/markets/history" ? "history.json" : "timesales.json";
            tradier.reply_with("GET", path, [fixture](const testing::RecordedRequest& request) {
                if (names_watched_ticker(request)) return silent_reply();
                return testing::FakeTradier::fixture_reply(200, fixture);
            });
        }
    }
    EngineOptions options = engine_options();
    options.calibration_origin = origin.base_url();
    if (c.thread != DeskThread::scout_quotes) {
        options.worker = WorkerMode::thread;
        options.interval_clock = &steady_clock();
    }
    std::unique_ptr<Engine> engine = make_engine(std::move(options));
    // The day's refresh comes on the worker's first pass, whatever the hour.
    engine->settings().set_enforce_market_hours(false);
    ASSERT_TRUE(engine->connect().ok());
    const std::size_t quotes_before = tradier.requests_to("/markets/quotes").size();
    const auto waiting = [&] {
        if (c.thread == DeskThread::worker_calibration) return origin.request_count() > 0;
        if (c.thread == DeskThread::worker_history || c.thread == DeskThread::worker_pass_bars) {
            const std::vector<testing::RecordedRequest> reads = tradier.requests_to("/markets/timesales");
            return std::any_of(reads.begin(), reads.end(), is_minute_history);
        }
        return tradier.requests_to("/markets/quotes").size() > quotes_before;
    };
    if (c.thread == DeskThread::scout_quotes) {
        tradier.reply("GET", "/markets/quotes", silent_reply());
        ASSERT_TRUE(engine->start_scout());
    }
    ASSERT_TRUE(testing::eventually(waiting)) << c.name << ": the desk never asked the peer";

    const auto closing = Clock::now();
    for (const ShutdownStep& step : shutdown_steps(engine, [] {}, [] {})) step.run();
    const Clock::duration took = Clock::now() - closing;
    std::cout << "[ stalls   ] " << c.name << ": the stop took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
    EXPECT_LT(took, kCloseBound) << c.name;
    EXPECT_EQ(log_count("PROB", "Refreshed p_win_calibration.json"), 0) << c.name;
    // A wait ended by the close is nobody's fault: nothing to warn of.
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.folder == folder.data()) {
            EXPECT_LT(entry.level, kLogWarning) << c.name << ": " << entry.channel << " " << entry.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, DeskThreadsAtClose,
                         ::testing::Values(DeskThreadCase{"worker_calibration", DeskThread::worker_calibration},
                                           DeskThreadCase{"worker_history", DeskThread::worker_history},
                                           DeskThreadCase{"worker_pass_bars", DeskThread::worker_pass_bars},
                                           DeskThreadCase{"scout_quotes", DeskThread::scout_quotes}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune::ui
