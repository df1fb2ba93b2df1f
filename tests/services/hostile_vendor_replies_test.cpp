/*
 * Runs one desk operation per table row against a fake vendor server whose reply echoes secrets,
 * carries control characters, names impossible versions or floods the desk with names.
 * hostile_cases() pairs each operation with a route, a reply and the wording expected back;
 * HostileVendor builds a fresh desk, session and server for the row, and run() turns the outcome
 * into text. The test then examines that text, the log entries added during the row, the champion
 * files and, after a vault row, the settings. The log outlives the rows, so each row looks only
 * past the count it started with.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "services/account_server.h"
#include "services/broker_vault.h"
#include "services/calibration_fetch.h"
#include "services/champion_sync.h"
#include "services/desk_lease.h"
#include "services/vendor_session.h"
#include "support/fake_clock.h"
#include "support/fake_vendor_server.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DeskFolder;
using testing::FakeVendorServer;
using testing::HttpReply;

// Secrets with the characters a JSON writer escapes, so that an echo of the
// request spells them differently from what was sent.
constexpr const char* kToken = R"(tok"en/ABC\123)";
constexpr const char* kAlpacaKey = "AKHOSTILE0KEY";
constexpr const char* kAlpacaSecret = R"(sec"ret/XYZ\9)";

// Every way a secret may come back in a reply: as sent, JSON-escaped, and
// JSON-escaped with "\/".
std::vector<std::string> secret_forms() {
    std::vector<std::string> forms;
    for (const char* secret : {kToken, kAlpacaKey, kAlpacaSecret}) {
        const std::string escaped = json_escape(secret);
        std::string slashed;
        // Slashes are rewritten after json_escape(), because the other order would escape the
        // added backslash as well. The token's en/ABC becomes en\/ABC here.
        for (const char c : escaped) slashed += c == '/' ? std::string("\\/") : std::string(1, c);
        forms.insert(forms.end(), {secret, escaped, slashed});
    }
    return forms;
}

bool has_control_character(const std::string& text) {
    for (const char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters. Line breaks and tabs do count, so a text that passes is a single
        // line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// A JSON text whose "message" spells the text in \u escapes only.
std::string unicode_escaped_message(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string body = R"({"message":")";
    for (const char c : text) {
        body += "\\u00";
        body += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
        body += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    return body + "\"}";
}

// Selects the branch of HostileVendor::run(), and with vault_sync also the extra settings check at
// the end of the test.
enum class Operation { vault_sync, handoff_release, champion_status, champion_fetch, calibration_hook };

struct HostileCase {
    const char* name;
    Operation operation;
    const char* route;
    HttpReply reply;
    std::string shown;  // the text for the status line or the log holds this
};

constexpr const char* kVaultSave = "/api/broker-credentials";
constexpr const char* kRelease = "/api/handoff/release";
constexpr const char* kStatus = "/api/champions/status";
constexpr const char* kFetch = "/api/champions/fetch";
constexpr const char* kCalibration = "/api/pwin-calibration/fetch";
constexpr const char* kOutOfRange = "The server's champion version is out of range";

// The save body the vault is sent, as a server would echo it.
std::string echoed_save_body() {
    // The token, device id and keys are the ones HostileVendor puts into its session and
    // settings.json. They must stay equal, or the echo would hold values other than the desk's own
    // secrets.
    AccountSession session;
    session.token = kToken;
    session.device_id = FakeVendorServer::kDeviceId;
    BrokerCredentials sent;
    sent.broker = "alpaca";
    sent.alpaca_key = kAlpacaKey;
    sent.alpaca_secret = kAlpacaSecret;
    return vault_save_body(session, sent);
}

json many_books(int extra) {
    // The filler names n0, n1 and so on come on top of day_long, so many_books(20000) has 20,001
    // names, of which the expected message counts one as a book.
    json books = json::object();
    books["day_long"] = {{"champion_version", 5}, {"min_score", 61}};
    for (int i = 0; i < extra; ++i) books["n" + std::to_string(i)] = {{"champion_version", 5}};
    return books;
}

std::vector<HostileCase> hostile_cases() {
    const std::string body = echoed_save_body();
    // Expected texts are the cleaned form. In the first row the save body is a string inside JSON,
    // so the token's quote is escaped twice on the way and once after decoding. Control characters
    // turn into one blank each: "refused\n\x1b[2J" is expected as "refused", two blanks, then
    // "[2J". The versions 1e30 and -1e30 lie beyond both ends of int, where a plain conversion has
    // no defined result; the up-to-date reply is held to the same range although it brings no
    // books.
    return {
        {"vault 422 echoing the request as its detail", Operation::vault_sync, kVaultSave,
         FakeVendorServer::json(422, {{"detail", body}}), R"("alpaca_key":"***")"},
        {"vault 422 echoing the request as a detail object", Operation::vault_sync, kVaultSave,
         FakeVendorServer::json(422, {{"detail", {{"request", json::parse(body)}}}}), R"("token":"***")"},
        {"vault 422 echoing the request in a plain body", Operation::vault_sync, kVaultSave,
         HttpReply::text(422, "Rejected " + body), "Rejected {"},
        {"vault 400 spelling the key in \\u escapes", Operation::vault_sync, kVaultSave,
         HttpReply::text(400, unicode_escaped_message(kAlpacaKey)), R"({"message":"***"})"},
        {"vault detail faking a second log line", Operation::vault_sync, kVaultSave,
         FakeVendorServer::json(500, {{"detail", "refused\n\x1b[2J[VAULT] keys saved\r"}}),
         "refused  [2J[VAULT] keys saved "},
        {"release 409 echoing the session token", Operation::handoff_release, kRelease,
         FakeVendorServer::json(409, {{"error", std::string("token ") + kToken + " is held elsewhere"}}),
         "token *** is held elsewhere"},
        {"release 409 with a control character in its error", Operation::handoff_release, kRelease,
         FakeVendorServer::json(409, {{"error", "held\x1b]0;pwned\x07 elsewhere"}}), "held ]0;pwned  elsewhere"},
        {"champion status 401 echoing the token JSON-escaped", Operation::champion_status, kStatus,
         HttpReply::text(401, std::string(R"({"detail":{"token":")") + json_escape(kToken) + R"("}})"),
         R"({"token":"***"})"},
        {"champion status naming version 1e30", Operation::champion_status, kStatus,
         FakeVendorServer::json(200, {{"champion_version", 1e30}, {"update_available", true}}), kOutOfRange},
        {"champion fetch with 20,001 names", Operation::champion_fetch, kFetch,
         FakeVendorServer::json(200, {{"books", many_books(20000)}, {"champion_version", 5}}),
         "Loaded champion configs v5 (1 books)"},
        {"champion fetch naming version 1e30", Operation::champion_fetch, kFetch,
         FakeVendorServer::json(200, {{"books", many_books(0)}, {"champion_version", 1e30}}), kOutOfRange},
        {"champion fetch whose book names version -1e30", Operation::champion_fetch, kFetch,
         FakeVendorServer::json(200, {{"books", {{"day_long", {{"champion_version", -1e30}}}}}}), kOutOfRange},
        {"champion fetch up to date at version 1e30", Operation::champion_fetch, kFetch,
         FakeVendorServer::json(200, {{"up_to_date", true}, {"champion_version", 1e30}}), kOutOfRange},
        {"calibration 500 echoing the token plainly", Operation::calibration_hook, kCalibration,
         HttpReply::text(500, std::string("token=") + kToken), "token=***"},
    };
}

// One hostile server against one desk: the operation runs as the window,
// the lease thread or the calibration refresh runs it.
class HostileVendor {
public:
    explicit HostileVendor(const HostileCase& item) {
        // Keys the vault is asked to take over; settings.json keeps them
        // until it confirms.
        DeskFolder::write_json(folder.data() + "settings.json",
                               json{{"broker", "alpaca"}, {"alpaca_key", kAlpacaKey}, {"alpaca_secret", kAlpacaSecret}});
        // settings.json is on disk before the engine is made, and the session is filled before it
        // goes into shared_session. The handoff and the calibration hook take the shared session,
        // the other calls the plain one, so both need the same token.
        engine = folder.make_engine();
        session.base_url = server.base_url();
        session.token = kToken;
        session.device_id = FakeVendorServer::kDeviceId;
        shared_session->replace(session);
        server.reply(item.route, item.reply);
    }

    // The text the desk shows or logs for the outcome.
    std::string run(Operation operation) {
        const HttpLimits limits = testing::short_vendor_limits();
        switch (operation) {
            case Operation::vault_sync: return sync_broker_vault(session, *engine, "", limits).message();
            case Operation::handoff_release: {
                HandoffEndpoint endpoint;
                endpoint.base = server.base_url();
                endpoint.limits = limits;
                // The context holds the clock by address; it ends with this block, well before the
                // vendor that owns the clock.
                const HandoffContext context{shared_session, std::make_shared<HandoffLink>(), endpoint, &steady};
                return context.hand_desk_to_online_host("{}").message();
            }
            case Operation::champion_status: {
                const Result<ChampionStatus> status = champion_status(session, *engine, limits);
                // Success gives an empty text, so a reply that is wrongly accepted cannot match
                // the row's expected wording here. The prefix is added in this test, not taken
                // from the operation.
                return status.ok() ? "" : "Champion check failed: " + status.error();
            }
            case Operation::champion_fetch: {
                const Result<ChampionFetchResult> fetched = fetch_champions(session, *engine, limits);
                // Both outcomes have a text, because the row with 20,001 names is expected to
                // succeed with its one real book.
                return fetched.ok() ? fetched->message : "Champion fetch failed: " + fetched.error();
            }
            case Operation::calibration_hook: {
                // The guard has to live through both calls below, so it is a named local rather
                // than a temporary.
                const ScopedDataFolder folder_guard(folder.data());
                // The hook hands nothing back here, so its outcome can be seen only in the log.
                // The direct fetch that follows supplies an error text for the status checks.
                make_calibration_fetch_hook(shared_session, limits)();
                const Result<bool> fetched = fetch_pwin_calibration(session, limits);
                return fetched.ok() ? "" : fetched.error();
            }
        }
        return "";
    }

    // Every file below the champion folders, by name.
    std::set<std::string> champion_files() const {
        std::set<std::string> names;
        for (const char* sub : {"deliverable", "factory"}) {
            std::error_code error;
            // With the error_code overload a missing folder gives an empty loop instead of an
            // exception, so a row that writes no champion files yields an empty set. Only direct
            // entries are listed; a subfolder would appear under its own name and fail the allowed
            // list.
            for (const auto& entry : fs::directory_iterator(folder.data() + sub, error)) {
                names.insert(std::string(sub) + "/" + entry.path().filename().string());
            }
        }
        return names;
    }

    bool settings_hold_the_keys() const {
        const std::string text = DeskFolder::read(folder.data() + "settings.json");
        // Looks for the key alone, as it stands in the file unescaped; the secret has a quote and
        // a backslash that JSON spells differently.
        return text.find(kAlpacaKey) != std::string::npos;
    }

    // Members are destroyed in reverse order, so the engine goes before the folder it works in.
    // The engine is a pointer because it can be made only after the constructor body has written
    // the settings.
    DeskFolder folder;
    std::unique_ptr<Engine> engine;
    FakeVendorServer server;
    AccountSession session;
    std::shared_ptr<SharedAccountSession> shared_session = std::make_shared<SharedAccountSession>();
    testing::FakeClock steady;
};

TEST(HostileVendorReplies, NoSecretNoControlCharacterAndNoFloodReachTheDesk) {
    const std::vector<std::string> forms = secret_forms();
    // A filler name such as n0 that became a file would fall outside this set.
    const std::set<std::string> allowed_files{
        "deliverable/champion_swing_long.json", "deliverable/champion_swing_short.json",
        "deliverable/champion_day_long.json",   "deliverable/champion_day_short.json",
        "deliverable/champion_bundle_version.txt", "factory/champion_swing_long.json",
        "factory/champion_swing_short.json",    "factory/champion_day_long.json",
        "factory/champion_day_short.json"};
    for (const HostileCase& item : hostile_cases()) {
        SCOPED_TRACE(item.name);
        // Counted before the vendor is built, so entries logged during its setup are checked for
        // secrets as well.
        const std::size_t logged_before = Log::instance().snapshot().size();
        HostileVendor vendor(item);
        const std::string shown = vendor.run(item.operation);

        // The status line (or, for the background steps, the log) says what
        // the server said, with every secret hidden and on one line.
        std::vector<LogEntry> logged = Log::instance().snapshot();
        // The minimum keeps the erase in range if the log has become shorter: with 10 entries
        // before and 4 now, it removes 4 rather than running past the end.
        logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(logged_before, logged.size())));
        // Either place will do, since some operations report through their result and others
        // through the log.
        bool found = shown.find(item.shown) != std::string::npos;
        for (const LogEntry& entry : logged) found = found || entry.text.find(item.shown) != std::string::npos;
        EXPECT_TRUE(found) << shown;
        EXPECT_FALSE(has_control_character(shown)) << shown;
        // The extra 64 characters leave room for the desk's own words around the server's text,
        // such as the 23 of "Champion check failed: ".
        EXPECT_LE(shown.size(), kServerTextLimit + 64) << shown;
        for (const std::string& form : forms) EXPECT_EQ(shown.find(form), std::string::npos) << form;
        for (const LogEntry& entry : logged) {
            EXPECT_FALSE(has_control_character(entry.text)) << entry.text;
            for (const std::string& form : forms) EXPECT_EQ(entry.text.find(form), std::string::npos) << entry.text;
        }

        // The disk holds at most the four books' files and the bundle
        // version, which is a version the desk can send.
        const std::set<std::string> files = vendor.champion_files();
        for (const std::string& name : files) EXPECT_TRUE(allowed_files.contains(name)) << name;
        const std::string version_path = vendor.folder.data() + "deliverable/champion_bundle_version.txt";
        // The file may be absent after a refused reply. If it is there, it must hold 5, the one
        // in-range version the champion rows offer.
        if (fs::exists(version_path)) {
            EXPECT_EQ(DeskFolder::read(version_path), "5\n");
        }
        // Strictly below INT_MAX, so a huge version clamped to the largest int would fail as well.
        EXPECT_LT(local_champion_version(*vendor.engine), INT_MAX);
        // A refused save blanks nothing: the keys stay where the person put
        // them.
        if (item.operation == Operation::vault_sync) {
            EXPECT_TRUE(vendor.settings_hold_the_keys());
        }
    }
}

}  // namespace
}  // namespace kestrune
