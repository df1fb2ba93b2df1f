/*
 * Checks the lease that decides whether this app or the online host may trade a desk. The gate and
 * the reply readers are tested as plain functions over tables of cases. The rest drives a worker
 * by hand, pulling the shared desk first and then sending holds one at a time against a fake host,
 * so no thread runs. An accepted hold stamps the lease from a fake steady clock and resumes a desk
 * that was pulled armed; the order gate reads the same lease and gives its reason for refusing, or
 * an empty text when orders may pass. The closing hand-off uses the same session and link as the
 * worker.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "services/desk_lease.h"
#include "services/desk_lease_fixture.h"
#include "services/desk_lease_requests.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::FakeVendorServer;
using testing::HttpReply;
using testing::kHoldPath;
using testing::kPullPath;
using testing::kReleasePath;

// The first three are the gate's reasons, compared in full, so a change of wording in the service
// has to be made here too. The fourth is a log text for a desk that was read but could not be
// loaded.
constexpr const char* kWaiting = "the online host desk is armed \u2014 waiting for this app to take the hand-off";
constexpr const char* kLapsed = "this app's desk hold lapsed \u2014 the online host may be trading this book";
constexpr const char* kHanded = "desk handed to the online host";
constexpr const char* kNotLoaded = "Shared desk could not be loaded \u2014 not resuming armed";

// The fixture comes in as a second base, so each test gets its own engine, host, lease and clocks,
// already signed in and with the lease active.
class DeskLeaseTest : public ::testing::Test, protected testing::DeskLeaseFixture {};

// The gate takes the time as an argument, so the ages are exact and no clock is involved.
TEST(DeskLeaseGate, RefusesByTheLeaseStateAndTheHoldsAge) {
    constexpr std::int64_t kHeld = 1'750'000'000'000;
    struct Case {
        bool active;
        bool online_armed;
        bool handed;
        std::int64_t last_hold_ms;
        std::int64_t now_ms;
        std::string reason;
    };
    // A desk that was handed over is refused first, even without a session or with a fresh hold.
    // Without any hold, zero or negative, only an armed online desk closes the gate. Once a hold
    // exists its age alone decides: 59,999 ms is still open and 60,000 ms has lapsed, whether or
    // not the online desk is armed.
    const std::vector<Case> cases = {
        {false, false, false, 0, kHeld, ""},
        {false, true, false, 0, kHeld, ""},  // no session: always open
        {false, false, true, 0, kHeld, kHanded},
        {true, false, true, kHeld, kHeld, kHanded},
        {true, false, false, 0, kHeld, ""},
        {true, true, false, 0, kHeld, kWaiting},
        {true, true, false, -5, kHeld, kWaiting},
        {true, true, false, kHeld, kHeld + 10, ""},
        {true, false, false, kHeld, kHeld + 59'999, ""},
        {true, false, false, kHeld, kHeld + 60'000, kLapsed},
        {true, true, false, kHeld, kHeld + 60'000, kLapsed},
        {true, false, false, kHeld, kHeld + 86'400'000, kLapsed},
    };
    for (const Case& item : cases) {
        DeskLease lease;
        lease.active.store(item.active);
        lease.online_armed.store(item.online_armed);
        lease.handed.store(item.handed);
        lease.last_hold_ms.store(item.last_hold_ms);
        EXPECT_EQ(desk_lease_gate(lease, item.now_ms), item.reason)
            << item.active << item.online_armed << item.handed << " " << item.last_hold_ms << " " << item.now_ms;
        // A hand-off at closing is possible only while a fresh hold stands.
        const bool held = item.active && !item.handed && item.last_hold_ms > 0 && item.reason.empty();
        // An open gate is not enough to count as held. An active lease with last_hold_ms at 0 and
        // no armed online desk gives an empty reason, yet there is no hold to hand back.
        EXPECT_EQ(desk_lease_held(lease, item.now_ms), held)
            << item.active << item.online_armed << item.handed << " " << item.last_hold_ms << " " << item.now_ms;
    }
}

// Only a text under "error" is unwrapped. A number there, a body that is no JSON and an empty body
// come back unchanged, so the caller still has something to show.
TEST(DeskLeaseRequests, TheHostsErrorMemberIsTheText) {
    EXPECT_EQ(handoff_error_text(R"({"error":"desk is held by another device"})", SentSecrets()), "desk is held by another device");
    EXPECT_EQ(handoff_error_text(R"({"error":42})", SentSecrets()), R"({"error":42})");
    EXPECT_EQ(handoff_error_text("HTTP 502", SentSecrets()), "HTTP 502");
    EXPECT_EQ(handoff_error_text("", SentSecrets()), "");
}

TEST(DeskLeaseRequests, OnlyAnEmptyObjectOrOkTrueIsAccepted) {
    struct Case {
        json reply;
        bool accepted;
    };
    // The match is exact: an empty object, or an object whose only member is ok with the boolean
    // true. One more key, as in the row with a note, is enough to refuse it, and so are 1 and
    // "true" in place of the boolean.
    const std::vector<Case> cases = {
        {json::object(), true},
        {{{"ok", true}}, true},
        {{{"ok", false}}, false},
        {{{"ok", "true"}}, false},
        {{{"ok", 1}}, false},
        {{{"ok", nullptr}}, false},
        {{{"ok", true}, {"note", "x"}}, false},
        {{{"error", "held elsewhere"}}, false},
        {json::array(), false},
        {json(nullptr), false},
        {json("ok"), false},
    };
    for (const Case& item : cases) EXPECT_EQ(lease_reply_accepted(item.reply), item.accepted) << item.reply.dump();
}

TEST(DeskLeaseRequests, APulledDeskWithAMistypedFlagIsRefusedWhole) {
    // One wrong flag spoils the whole reply, even if the others are good. Reading "false" or 1
    // loosely could arm a desk or take it for an empty one.
    const std::vector<json> refused = {
        json::array(),
        json("desk"),
        json(nullptr),
        {{"empty", "false"}, {"armed", true}},
        {{"empty", false}, {"armed", 1}},
        {{"empty", false}, {"armed", true}, {"live", "yes"}},
        {{"empty", nullptr}},
    };
    for (const json& reply : refused) {
        const Result<PulledDesk> pulled = read_pulled_desk(reply);
        EXPECT_FALSE(pulled.ok()) << reply.dump();
    }
    // Missing keys are not mistyped keys. An empty object reads as an empty desk that is not
    // armed, which is how a host with nothing to share may answer.
    const Result<PulledDesk> bare = read_pulled_desk(json::object());
    ASSERT_TRUE(bare.ok());
    EXPECT_TRUE(bare->empty);
    EXPECT_FALSE(bare->armed);
    EXPECT_TRUE(bare->settings.empty());
    const Result<PulledDesk> full =
        read_pulled_desk({{"empty", false},
                          {"armed", true},
                          {"live", true},
                          {"settings", {{"a", 1}}},
                          {"paper_book", {{"cash", 5}}}});
    ASSERT_TRUE(full.ok());
    EXPECT_FALSE(full->empty);
    EXPECT_TRUE(full->armed);
    EXPECT_TRUE(full->live);
    // Settings and the paper book are passed on as compact JSON text, not as parsed objects.
    EXPECT_EQ(full->settings, R"({"a":1})");
    EXPECT_EQ(full->paper_book, R"({"cash":5})");
}

TEST_F(DeskLeaseTest, HoldRepliesAreReadByTheirKeysAndTheHostsErrorIsUnwrapped) {
    struct Case {
        HttpReply reply;
        std::string message;  // empty: accepted
    };
    // A 200 with no body counts as accepted, like an empty object. Error replies are unwrapped
    // from either "error" or "detail", and fall back to the status number when the body is empty.
    const std::vector<Case> cases = {
        {FakeVendorServer::json(200, json::object()), ""},
        {HttpReply::text(200, ""), ""},
        {FakeVendorServer::json(200, {{"ok", true}}), ""},
        {FakeVendorServer::json(200, {{"ok", false}}), "Unexpected desk response"},
        {FakeVendorServer::json(200, {{"ok", true}, {"note", "x"}}), "Unexpected desk response"},
        {FakeVendorServer::json(200, json::array()), "Unexpected desk response"},
        {HttpReply::text(200, "<html>"), "Invalid JSON from auth server"},
        {FakeVendorServer::json(409, {{"error", "desk is held by another device"}}), "desk is held by another device"},
        {FakeVendorServer::json(403, {{"detail", "session expired"}}), "session expired"},
        {HttpReply::text(500, ""), "HTTP 500"},
    };
    std::int64_t seq = 1;
    for (const Case& item : cases) {
        host.reply(kHoldPath, item.reply);
        // Called directly, without a worker, so the Status is seen as the request function returns
        // it. The sequence number still rises from case to case.
        const Status held = handoff_hold(session->copy(), engine->export_desk_state(), seq++, endpoint());
        EXPECT_EQ(held.ok(), item.message.empty()) << item.reply.body;
        EXPECT_EQ(held.message(), item.message) << item.reply.body;
    }
}

TEST_F(DeskLeaseTest, ADeskTextThatDoesNotReadSendsNothing) {
    host.reply_json(kHoldPath, 200, json::object());
    // Three of these are valid JSON but not objects, which is refused just like broken text. The
    // long run of brackets is a deeply nested text that never closes.
    const std::vector<std::string> unreadable = {"{not json", "[1,2]", "\"desk\"", "null", std::string(10'000, '[')};
    for (const std::string& desk : unreadable) {
        const Status held = handoff_hold(session->copy(), desk, 1, endpoint());
        EXPECT_EQ(held.message(), "Could not read the local desk");
    }
    AccountSession signed_out = session->copy();
    signed_out.token.clear();
    EXPECT_FALSE(handoff_hold(signed_out, "{}", 1, endpoint()).ok());
    // The host was set to accept holds, so a request that slipped out would have succeeded. The
    // count is what proves that both the unreadable desks and the signed-out session stop before
    // the network.
    EXPECT_EQ(host.request_count(), 0U);
}

TEST_F(DeskLeaseTest, HoldsCarryTheDeskTheSessionAndTheirSequenceNumber) {
    host.reply_json(kPullPath, 200, {{"empty", true}});
    host.reply_json(kHoldPath, 200, {{"ok", true}});
    // Two failures before the acceptance make the hand-off send three releases, each of which
    // needs a number of its own.
    host.reply_in_turn("POST", kReleasePath,
                       {HttpReply::text(503, ""), HttpReply::text(503, ""),
                        FakeVendorServer::json(200, json::object())});
    DeskLeaseWorker worker(context());
    worker.take_shared_desk();
    for (int i = 0; i < 3; ++i) worker.hold_once();
    ASSERT_TRUE(handoff().hand_desk_to_online_host(engine->export_desk_state()).ok());
    // A hold after the hand-off shows that the count goes on from where the releases left it.
    worker.hold_once();

    const json pull = host.last_json_body(kPullPath);
    // The pull carries the session alone, with neither a desk nor a sequence number.
    EXPECT_EQ(pull, json({{"token", FakeVendorServer::kToken}, {"hwid", FakeVendorServer::kDeviceId}}));
    // Checks what every body must carry and collects the numbers in the order sent. A missing
    // number is collected as 0, so it also shows up in the comparison below.
    const auto sequence_of = [](const std::string& path, const std::vector<json>& bodies) {
        std::vector<std::int64_t> sent;
        for (const json& body : bodies) {
            EXPECT_EQ(body["token"], FakeVendorServer::kToken) << path;
            EXPECT_EQ(body["hwid"], FakeVendorServer::kDeviceId) << path;
            EXPECT_EQ(body["ok"], true) << path;
            EXPECT_TRUE(body["settings"].is_object()) << path;
            EXPECT_TRUE(body["paper_book"].is_object()) << path;
            EXPECT_TRUE(body["seq"].is_number_integer()) << path;
            sent.push_back(body.value("seq", std::int64_t{0}));
        }
        return sent;
    };
    // Holds and releases draw from one count: holds 1 to 3, release tries 4 to 6, then hold 7. A
    // retry takes a new number instead of repeating the old one, so the host can order all the
    // requests.
    EXPECT_EQ(sequence_of(kHoldPath, host.json_bodies(kHoldPath)), (std::vector<std::int64_t>{1, 2, 3, 7}));
    EXPECT_EQ(sequence_of(kReleasePath, host.json_bodies(kReleasePath)), (std::vector<std::int64_t>{4, 5, 6}));
    for (const testing::RecordedRequest& request : host.requests()) {
        EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
    }
    EXPECT_EQ(host.requests_to(kHoldPath).size(), 4U);
    EXPECT_EQ(host.requests_to(kReleasePath).size(), 3U);
}

TEST_F(DeskLeaseTest, AnArmedDeskIsResumedOnceByTheFirstAcceptedHold) {
    host.reply_json(kPullPath, 200, pulled_desk(true, true));
    // The first hold is refused and the second accepted, so the test can look at the desk between
    // loading and resuming.
    host.reply_in_turn("POST", kHoldPath,
                       {HttpReply::text(503, ""), FakeVendorServer::json(200, {{"ok", true}})});
    DeskLeaseWorker worker(context());
    worker.take_shared_desk();
    EXPECT_EQ(link->desk_loads(), 1);
    EXPECT_EQ(log_count("HANDOFF", "Loaded the shared desk"), 1);
    EXPECT_EQ(engine->settings().desk().watchlist, (std::vector<std::string>{"SPY", "MSFT"}));
    EXPECT_TRUE(lease->online_armed.load());
    // The pull marked the online desk as armed and no hold has been accepted yet, so orders are
    // refused although the desk is already loaded.
    EXPECT_EQ(engine->router().desk_lock_reason(), kWaiting);

    // Refused: the desk stays as the host handed it, and waits.
    worker.hold_once();
    EXPECT_FALSE(engine->is_armed());
    EXPECT_EQ(engine->router().desk_lock_reason(), kWaiting);
    EXPECT_TRUE(worker.resume_pending());
    json body = host.last_json_body(kHoldPath);
    // The engine is not armed at this point. The hold reports the flags of the pulled desk while
    // the resume is pending; sending the engine's own flag would tell the host that the desk had
    // been disarmed.
    EXPECT_EQ(body["armed"], true);
    EXPECT_EQ(body["live"], true);
    EXPECT_FALSE(link->take_status().has_value());

    // Accepted: resumed live and armed, once; the gate opens.
    worker.hold_once();
    EXPECT_FALSE(worker.resume_pending());
    EXPECT_TRUE(engine->is_armed());
    EXPECT_TRUE(engine->router().live_route());
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    // The stamp comes from the steady clock of the lease, the same one the gate measures the age
    // with.
    EXPECT_EQ(lease->last_hold_ms.load(), lease_steady.now_ms());
    // Taking the status also clears it, which is why the later check finds none unless a second
    // resume had left a new one.
    EXPECT_EQ(link->take_status(), std::optional<std::string>("Live route armed on resume"));

    worker.hold_once();
    worker.hold_once();
    EXPECT_EQ(log_count("HANDOFF", "Live route armed on resume"), 1);
    EXPECT_FALSE(link->take_status().has_value());
    body = host.last_json_body(kHoldPath);
    EXPECT_EQ(body["armed"], true) << "the desk's own flag, now that it is armed here";
}

// Loading and arming are separate steps. The accepted hold finds nothing to resume, so the engine
// is neither armed nor connected to a broker.
TEST_F(DeskLeaseTest, APaperDeskThatWasNotArmedIsLoadedButNeverArmed) {
    host.reply_json(kPullPath, 200, pulled_desk(false, false));
    host.reply_json(kHoldPath, 200, json::object());
    DeskLeaseWorker worker(context());
    worker.take_shared_desk();
    EXPECT_EQ(link->desk_loads(), 1);
    // Open before any hold, because the online desk is not armed and so cannot be trading this
    // book.
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    worker.hold_once();
    EXPECT_FALSE(worker.resume_pending());
    EXPECT_FALSE(engine->is_armed());
    EXPECT_FALSE(engine->is_connected());
    EXPECT_EQ(host.last_json_body(kHoldPath)["armed"], false);
}

TEST_F(DeskLeaseTest, AHoldTheHostRefusedNeitherRefreshesTheLeaseNorResumes) {
    host.reply_json(kPullPath, 200, pulled_desk(true, false));
    // The status is 200, so only the body tells that the host refused. Taking the status alone for
    // acceptance would open the gate and arm the desk while the host still has it.
    host.reply_json(kHoldPath, 200, {{"ok", false}});
    DeskLeaseWorker worker(context());
    worker.take_shared_desk();
    for (int i = 0; i < 3; ++i) worker.hold_once();
    // Zero means that no hold was ever accepted, which keeps the resume pending and the gate
    // closed.
    EXPECT_EQ(lease->last_hold_ms.load(), 0);
    EXPECT_FALSE(engine->is_armed());
    EXPECT_TRUE(worker.resume_pending());
    EXPECT_EQ(engine->router().desk_lock_reason(), kWaiting);
    // Three refusals in a row with the same text leave one log line.
    EXPECT_EQ(log_count("HANDOFF", "Unexpected desk response"), 1);
}

TEST_F(DeskLeaseTest, BadPullsFailTheLoadAndNeverResume) {
    struct Case {
        HttpReply reply;
        std::string logged;
    };
    // The first group fails while the reply is fetched or read. The second reads well but gives
    // the engine settings it cannot load: missing, an array, a text holding JSON, or a watchlist
    // of the wrong type.
    const std::vector<Case> cases = {
        {FakeVendorServer::json(200, json::array()), "Unexpected desk pull response"},
        {FakeVendorServer::json(200, {{"empty", false}, {"armed", "true"}}), "Unexpected desk pull response"},
        {FakeVendorServer::json(200, {{"empty", 0}, {"armed", true}}), "Unexpected desk pull response"},
        {FakeVendorServer::json(200, {{"empty", false}, {"armed", true}, {"live", 1}}),
         "Unexpected desk pull response"},
        {HttpReply::text(200, "{\"empty\":false,"), "Invalid JSON from auth server"},
        {FakeVendorServer::json(409, {{"error", "desk is held by another device"}}), "desk is held by another device"},
        // Read, but the Engine cannot load it.
        {FakeVendorServer::json(200, {{"empty", false}, {"armed", true}}), kNotLoaded},
        {FakeVendorServer::json(200, {{"empty", false}, {"armed", true}, {"settings", {1, 2}}}), kNotLoaded},
        {FakeVendorServer::json(200, {{"empty", false}, {"armed", true}, {"settings", "{\"watchlist\":[\"SPY\"]}"}}),
         kNotLoaded},
        {FakeVendorServer::json(
             200, {{"empty", false}, {"armed", true}, {"live", true}, {"settings", {{"watchlist", 7}}}}),
         kNotLoaded},
    };
    for (const Case& item : cases) {
        // Every case needs a fresh desk, since the log counts, the load count and the lease would
        // otherwise carry over from the case before.
        testing::DeskLeaseFixture desk;
        desk.host.reply(kPullPath, item.reply);
        desk.host.reply_json(kHoldPath, 200, {{"ok", true}});
        // Kept from before the pull, to show that a failed load leaves the old settings in place.
        const std::vector<std::string> watchlist = desk.engine->settings().desk().watchlist;
        DeskLeaseWorker worker(desk.context());
        worker.take_shared_desk();
        EXPECT_EQ(desk.log_count("HANDOFF", item.logged), 1) << item.reply.body;
        EXPECT_EQ(desk.link->desk_loads(), 0) << item.reply.body;
        EXPECT_EQ(desk.engine->settings().desk().watchlist, watchlist) << item.reply.body;
        // The host accepts this hold, which is the very event that resumes an armed desk. Nothing
        // may be resumed here, even where the reply said armed.
        worker.hold_once();
        EXPECT_FALSE(worker.resume_pending()) << item.reply.body;
        EXPECT_FALSE(desk.engine->is_armed()) << item.reply.body;
        EXPECT_FALSE(desk.engine->is_connected()) << item.reply.body;
        EXPECT_EQ(desk.host.last_json_body(kHoldPath)["armed"], false) << item.reply.body;
        // A failed pull must not leave the online desk marked as armed, or the gate would go on
        // waiting for a hand-off that was given up.
        EXPECT_EQ(desk.engine->router().desk_lock_reason(), "") << item.reply.body;
    }
}

TEST_F(DeskLeaseTest, AHoldAgesOnTheSteadyClockWhateverTheWallClockDoes) {
    host.reply_json(kPullPath, 200, json::object());
    // Only the first hold is accepted, so the age counts from there.
    host.reply_in_turn("POST", kHoldPath, {FakeVendorServer::json(200, json::object()), HttpReply::text(502, "")});
    DeskLeaseWorker worker(context());
    worker.take_shared_desk();
    worker.hold_once();
    // The wall clock set back an hour while the holds fail.
    folder.wall.advance(-3'600'000);
    lease_steady.advance(30'000);
    worker.hold_once();
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    // The two steps add up to 60,000 ms, exactly the age at which the hold lapses; after the first
    // one the gate was still open.
    lease_steady.advance(30'000);
    worker.hold_once();
    EXPECT_EQ(engine->router().desk_lock_reason(), kLapsed);
}

TEST_F(DeskLeaseTest, FailingHoldsLapseTheLeaseAfterSixtySecondsAndLogOncePerRun) {
    host.reply_json(kPullPath, 200, json::object());
    // One accepted hold, a run of three failures, another accepted hold, then a failure of a
    // different kind.
    host.reply_in_turn("POST", kHoldPath,
                       {FakeVendorServer::json(200, json::object()), HttpReply::text(502, ""), HttpReply::text(502, ""),
                        HttpReply::text(502, ""), FakeVendorServer::json(200, json::object()),
                        FakeVendorServer::json(409, {{"error", "held elsewhere"}})});
    DeskLeaseWorker worker(context());
    worker.take_shared_desk();
    worker.hold_once();
    const std::int64_t held = lease_steady.now_ms();
    EXPECT_EQ(lease->last_hold_ms.load(), held);
    // The failures come at 9, 18 and 27 seconds, well inside the minute. They must neither move
    // the stamp nor close the gate early.
    for (int i = 0; i < 3; ++i) {
        lease_steady.advance(9'000);
        worker.hold_once();
    }
    EXPECT_EQ(lease->last_hold_ms.load(), held);
    // The clock is set from the stamp instead of advanced, so the limit is met to the millisecond
    // whatever time the loop used.
    lease_steady.set(held + 59'999);
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    lease_steady.set(held + 60'000);
    EXPECT_EQ(engine->router().desk_lock_reason(), kLapsed);
    EXPECT_EQ(log_count("HANDOFF", "HTTP 502"), 1);

    // An accepted hold renews it; the next run of failures logs again.
    worker.hold_once();
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    worker.hold_once();
    worker.hold_once();
    EXPECT_EQ(log_count("HANDOFF", "held elsewhere"), 1);
    EXPECT_EQ(log_count("HANDOFF", "HTTP 502"), 1);
}

// The wait runs on the fake clock, so the test moves it by 8,000 ms without spending them. The
// return value tells a loop whether to go on.
TEST_F(DeskLeaseTest, TheWaitBetweenHoldsIsEightSecondsAndEndsAtTheStopFlag) {
    DeskLeaseWorker worker(context());
    const std::int64_t before = lease_steady.now_ms();
    EXPECT_TRUE(worker.wait_for_next_hold());
    EXPECT_EQ(lease_steady.now_ms() - before, 8'000);
    link->request_stop();
    // After the stop request the wait returns false at once, and the clock shows the same 8,000 ms
    // as before.
    EXPECT_FALSE(worker.wait_for_next_hold());
    EXPECT_EQ(lease_steady.now_ms() - before, 8'000);
}

TEST_F(DeskLeaseTest, AFailedReleaseIsTriedFiveTimesFourHundredMillisecondsApart) {
    const ScopedDataFolder logs_here(folder.data());
    host.reply(kReleasePath, HttpReply::text(503, ""));
    const std::int64_t before = lease_steady.now_ms();
    const Status released = handoff().hand_desk_to_online_host(engine->export_desk_state());
    EXPECT_FALSE(released.ok());
    EXPECT_EQ(released.message(), "HTTP 503");
    EXPECT_EQ(host.requests_to(kReleasePath).size(), 5U);
    // Five tries have four pauses between them, 1,600 ms together. There is no pause after the
    // last failure, which would only delay the closing.
    EXPECT_EQ(lease_steady.now_ms() - before, 4 * 400);
    // Each failed release is logged, unlike failing holds, where a run of the same failure leaves
    // one line.
    EXPECT_EQ(log_count("HANDOFF", "HTTP 503"), 5);

    AccountSession signed_out = session->copy();
    signed_out.token.clear();
    session->replace(signed_out);
    // The session is read again for every hand-off, so clearing its token is enough to stop it.
    // The count stays at the five requests from before.
    EXPECT_FALSE(handoff().hand_desk_to_online_host(engine->export_desk_state()).ok());
    EXPECT_EQ(host.requests_to(kReleasePath).size(), 5U) << "no request without a session";
}

TEST_F(DeskLeaseTest, TheVaultIsSynchronisedAfterALoadedDesk) {
    AccountSession with_server = testing::vendor_session(host);
    // The fixture clears the server address to keep the vault out of the other tests. This session
    // has one, which brings the vault step into the pull.
    session->replace(with_server);
    host.reply_json(kPullPath, 200, pulled_desk(false, false));
    host.reply_json("/api/broker-credentials", 200,
                    {{"ok", true},
                     {"meta",
                      {{"broker", "tradier"},
                       {"alpaca_paper", true},
                       {"production", true},
                       {"tradier_set", true},
                       {"alpaca_key_set", false},
                       {"secret_set", false}}}});
    // The save succeeds and the fetch after it fails, so the error belongs to the second step
    // alone.
    host.reply_json("/api/broker-credentials/fetch", 503, {{"detail", "vault down"}});
    DeskLeaseWorker worker(context());
    worker.take_shared_desk();
    // The desk still counts as loaded: a vault that cannot be reached is logged under its own
    // channel and does not undo the load.
    EXPECT_EQ(link->desk_loads(), 1);
    EXPECT_EQ(host.requests_to("/api/broker-credentials/fetch").size(), 1U);
    EXPECT_EQ(log_count("VAULT", "vault down"), 1);
}

}  // namespace
}  // namespace kestrune
