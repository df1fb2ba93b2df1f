/*
 * Checks how broker credentials move between the desk's settings and the account server's vault. A
 * sync first saves credentials that came from settings.json or the environment token, blanks the
 * file once the vault confirms them, then fetches the vault's credentials and applies them to the
 * engine. A save that fails or is not confirmed ends the sync before the fetch. Tests read the
 * outcome from the returned Status, the file, the engine's connection and the requests the fake
 * server recorded; the last three cover parsing, confirming and applying without a server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/engine.h"
#include "foundation/log.h"
#include "services/account_server.h"
#include "services/broker_vault.h"
#include "services/vendor_session.h"
#include "support/fake_vendor_server.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::DeskFolder;
using testing::FakeVendorServer;
using testing::HttpReply;
using namespace std::chrono_literals;

constexpr const char* kFetch = "/api/broker-credentials/fetch";
constexpr const char* kSave = "/api/broker-credentials";

// The three "_set" flags are true, so this reply confirms a save whichever of the credentials it
// carried.
json confirming_meta() {
    return json{{"ok", true},
                {"meta",
                 {{"broker", "alpaca"},
                  {"alpaca_paper", true},
                  {"production", true},
                  {"tradier_set", true},
                  {"alpaca_key_set", true},
                  {"secret_set", true}}}};
}

class BrokerVaultTest : public ::testing::Test {
protected:
    std::string settings_path() const { return folder.data() + "settings.json"; }
    std::string settings_text() const { return DeskFolder::read(settings_path()); }
    void write_settings(const json& value) const { DeskFolder::write_json(settings_path(), value); }

    // The short limits keep the case with a silent server from holding up the test run.
    Status sync(Engine& engine, const std::string& environment_token = "") {
        return sync_broker_vault(session, engine, environment_token, testing::short_vendor_limits());
    }

    // Whether settings.json still holds a credential anywhere.
    bool settings_hold_credentials() const {
        const json file = DeskFolder::read_json(settings_path());
        const auto holds = [](const json& record) {
            for (const char* key : {"tradier_token", "alpaca_key", "alpaca_secret"}) {
                // contains() has to come before the lookup, because operator[] on a const json
                // must not be given a key that is missing.
                if (record.is_object() && record.contains(key) && record[key] != "") return true;
            }
            return false;
        };
        if (holds(file)) return true;
        if (file.contains("books")) {
            for (const auto& [name, book] : file["books"].items()) {
                if (holds(book)) return true;
            }
        }
        return false;
    }

    DeskFolder folder;
    FakeVendorServer server;
    // Members are initialised in the order they are declared, so this has to stay below server,
    // which it is built from.
    AccountSession session = testing::vendor_session(server);
};

TEST_F(BrokerVaultTest, WithoutLocalCredentialsOnlyTheFetchIsSent) {
    const auto engine = folder.make_engine();
    server.reply_json(kFetch, 200,
                      json{{"ok", true},
                           {"broker", "alpaca"},
                           {"alpaca_key", "vault-key"},
                           {"alpaca_secret", "vault-secret"},
                           {"alpaca_paper", false},
                           {"production", false}});
    const Status synced = sync(*engine);
    ASSERT_TRUE(synced.ok()) << synced.message();
    // The total over all paths is one, which shows that no save was sent along with the fetch.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests_to(kFetch).at(0).body, session_auth_body(session));
    const BrokerConnection connection = engine->settings().connection();
    EXPECT_EQ(connection.broker, "alpaca");
    EXPECT_EQ(connection.alpaca_key, "vault-key");
    EXPECT_EQ(connection.alpaca_secret, "vault-secret");
    EXPECT_FALSE(connection.alpaca_paper);
    // A false flag from the vault never clears production.
    EXPECT_TRUE(connection.production);
    // What the vault handed over stays in memory only.
    EXPECT_EQ(settings_text().find("vault-"), std::string::npos);
}

TEST_F(BrokerVaultTest, AnEnvironmentTokenIsSavedThenSettingsAreBlanked) {
    write_settings(json{{"broker", "alpaca"}, {"alpaca_key", "file-key"}, {"alpaca_secret", "file-secret"}});
    const auto engine = folder.make_engine();
    // Building the engine can already blank the file, as a later test shows, so this makes sure
    // there is still something for the sync to blank. Without it the check after the sync could
    // pass for the wrong reason.
    ASSERT_TRUE(settings_hold_credentials());
    server.reply_json(kSave, 200, confirming_meta());
    server.reply_json(kFetch, 200, json{{"ok", true}, {"tradier_token", "vault-token"}});

    const Status synced = sync(*engine, "env-token");
    ASSERT_TRUE(synced.ok()) << synced.message();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The order matters: what the fetch returns replaces the desk's token, so local credentials
    // have to reach the vault before that.
    EXPECT_EQ(requests[0].path, kSave);
    EXPECT_EQ(requests[1].path, kFetch);
    // The token comes from the environment and the Alpaca pair from the file, joined in one save.
    // Both flags are true although the file does not name them. Comparing parsed JSON leaves the
    // key order open.
    EXPECT_EQ(json::parse(requests[0].body), (json{{"alpaca_key", "file-key"},
                                                   {"alpaca_paper", true},
                                                   {"alpaca_secret", "file-secret"},
                                                   {"broker", "alpaca"},
                                                   {"clear_broker", false},
                                                   {"hwid", FakeVendorServer::kDeviceId},
                                                   {"production", true},
                                                   {"token", FakeVendorServer::kToken},
                                                   {"tradier_token", "env-token"}}));
    EXPECT_FALSE(settings_hold_credentials());
    EXPECT_EQ(settings_text().find("file-"), std::string::npos);
    EXPECT_EQ(engine->settings().connection().tradier_token, "vault-token");
    // The fetch reply names no broker, which reads as "tradier", so the desk moves away from the
    // "alpaca" in its file.
    EXPECT_EQ(engine->settings().connection().broker, "tradier");
    for (const LogEntry& entry : Log::instance().snapshot()) {
        for (const char* secret : {"env-token", "file-key", "file-secret", "vault-token", FakeVendorServer::kToken}) {
            // On failure the channel is printed and not the log text, which keeps the secret out
            // of the test output.
            EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.channel;
        }
    }
}

TEST_F(BrokerVaultTest, AnAlpacaKeyAloneIsSavedWithEmptyTextsAndBlankedInEveryRecord) {
    // A key sits at the top level and another inside one book, while the second book has none.
    // Both values end in "-key", so the single search at the end of the test covers them.
    write_settings(json{{"alpaca_key", "file-key"},
                        {"books", {{"day_long", {{"alpaca_key", "book-key"}}}, {"swing_long", json::object()}}}});
    const auto engine = folder.make_engine();
    // The vault confirms the Alpaca key and nothing else. That is enough, because the other two
    // texts are sent empty and need no confirmation.
    server.reply_json(kSave, 200, json{{"ok", true}, {"meta", {{"alpaca_key_set", true}}}});
    server.reply_json(kFetch, 200, json{{"ok", true}});
    const Status synced = sync(*engine);
    ASSERT_TRUE(synced.ok()) << synced.message();
    const json body = server.last_json_body(kSave);
    EXPECT_EQ(body["alpaca_key"], "file-key");
    EXPECT_EQ(body["tradier_token"], "");
    EXPECT_EQ(body["alpaca_secret"], "");
    EXPECT_EQ(body["clear_broker"], false);
    EXPECT_FALSE(settings_hold_credentials());
    EXPECT_EQ(settings_text().find("-key"), std::string::npos);
}

TEST_F(BrokerVaultTest, ASaveTheVaultDidNotConfirmLeavesTheFileAsItWas) {
    write_settings(json{{"broker", "alpaca"}, {"alpaca_key", "file-key"}, {"alpaca_secret", "file-secret"}});
    const auto engine = folder.make_engine();
    // Taken after the engine is built, since building it may rewrite settings.json. The comparison
    // then covers the syncs alone.
    const std::string before = settings_text();
    const BrokerConnection held = engine->settings().connection();
    HttpReply hanging;
    hanging.silent = true;
    // The rows are refusals, odd success replies and a server that stays silent. In the second
    // unconfirmed row the key is confirmed but "secret_set" is the text "yes" and not true, so the
    // secret counts as missing. A part of the credentials confirmed is not enough to blank the
    // file.
    const std::vector<std::pair<HttpReply, std::string>> cases{
        {HttpReply::text(500, "boom"), "boom"},
        {FakeVendorServer::json(401, json{{"detail", "Session expired"}}), "Session expired"},
        {FakeVendorServer::json(200, json{{"ok", true}, {"error", "x"}}), "Unexpected broker save response"},
        {FakeVendorServer::json(200, json{{"ok", true}}),
         "The vault did not confirm the broker credentials \u2014 they stay in settings.json"},
        {FakeVendorServer::json(200, json{{"ok", true}, {"meta", {{"alpaca_key_set", true}, {"secret_set", "yes"}}}}),
         "The vault did not confirm the broker credentials \u2014 they stay in settings.json"},
        {HttpReply::text(200, "<html>"), "Invalid JSON from auth server"},
        {hanging, "HTTP send/receive failed"},
    };
    // A usable fetch reply is kept ready, so a sync that wrongly went on would be seen in the
    // recorded requests and in the desk's token.
    server.reply_json(kFetch, 200, json{{"ok", true}, {"tradier_token", "vault-token"}});
    for (const auto& [reply, text] : cases) {
        server.reply(kSave, reply);
        const Status synced = sync(*engine);
        EXPECT_FALSE(synced.ok()) << text;
        EXPECT_EQ(synced.message(), text);
        EXPECT_EQ(settings_text(), before) << text;
        EXPECT_TRUE(server.requests_to(kFetch).empty()) << text;
        const BrokerConnection now = engine->settings().connection();
        EXPECT_EQ(now.alpaca_key, held.alpaca_key);
        EXPECT_EQ(now.tradier_token, held.tradier_token);
    }
}

TEST_F(BrokerVaultTest, KeysTheDesksFirstSaveBlankedInTheFileStillMoveIntoTheVault) {
    write_settings(json{{"broker", "tradier"}, {"tradier_token", "file-token"}});
    const auto engine = folder.make_engine();
    // The token now lives in the desk's memory and no longer in the file, so the sync cannot rely
    // on reading settings.json to find it.
    ASSERT_FALSE(settings_hold_credentials()) << "the desk rewrote settings.json without them when it was built";

    // Refused: the desk keeps the keys and nothing is fetched.
    server.reply_json(kSave, 200, json{{"ok", true}});
    EXPECT_FALSE(sync(*engine).ok());
    ASSERT_EQ(server.requests_to(kSave).size(), 1u);
    EXPECT_EQ(server.last_json_body(kSave)["tradier_token"], "file-token");
    EXPECT_TRUE(server.requests_to(kFetch).empty());
    // With the file blanked this is the copy a later sync depends on; dropping it here would leave
    // nothing to send again.
    EXPECT_EQ(engine->settings().connection().tradier_token, "file-token");

    // Confirmed: then the vault's keys are fetched and applied.
    server.reply_json(kSave, 200, confirming_meta());
    server.reply_json(kFetch, 200, json{{"ok", true}, {"tradier_token", "vault-token"}});
    const Status synced = sync(*engine);
    ASSERT_TRUE(synced.ok()) << synced.message();
    // The same token is sent a second time, so a refused save does not use up the attempt.
    EXPECT_EQ(server.last_json_body(kSave)["tradier_token"], "file-token");
    EXPECT_EQ(engine->settings().connection().tradier_token, "vault-token");
    EXPECT_FALSE(settings_hold_credentials());
}

TEST_F(BrokerVaultTest, AnEmptyVaultKeepsTheEnginesCredentials) {
    const auto engine = folder.make_engine();
    BrokerConnection mine;
    mine.broker = "tradier";
    mine.tradier_token = "typed-token";
    engine->settings().set_connection(mine);
    // None of the three replies holds a usable credential: none given, an empty token, then a null
    // and an array. The second names "alpaca", yet the desk stays on "tradier", because a broker
    // name without credentials is not applied.
    for (const json& reply : {json{{"ok", true}}, json{{"ok", true}, {"broker", "alpaca"}, {"tradier_token", ""}},
                              json{{"ok", true}, {"alpaca_key", nullptr}, {"alpaca_secret", json::array()}}}) {
        server.reply_json(kFetch, 200, reply);
        const Status synced = sync(*engine);
        EXPECT_TRUE(synced.ok()) << synced.message();
        EXPECT_EQ(engine->settings().connection().tradier_token, "typed-token") << reply.dump();
        EXPECT_EQ(engine->settings().connection().broker, "tradier") << reply.dump();
    }
}

TEST_F(BrokerVaultTest, AFetchReplyWhoseOkIsNotTrueIsUnexpected) {
    const auto engine = folder.make_engine();
    BrokerConnection mine;
    mine.tradier_token = "typed-token";
    engine->settings().set_connection(mine);
    // The boolean true is required: a missing ok, false, null, the number 1 and the text "true"
    // are refused, and so is valid JSON that is not an object. Several rows carry a token, so
    // accepting one by mistake would change the connection checked below.
    for (const std::string body : {R"({"broker":"alpaca","alpaca_key":"k"})", R"({"ok":false,"tradier_token":"t"})",
                                   R"({"ok":"true","tradier_token":"t"})", R"({"ok":1,"tradier_token":"t"})",
                                   R"({"ok":null})", "[]", "null", R"("ok")"}) {
        server.reply(kFetch, HttpReply::text(200, body));
        // The direct call and the sync are both tried, which shows that the sync passes the
        // fetch's error text on unchanged.
        const Result<BrokerCredentials> fetched = fetch_broker_credentials(session);
        EXPECT_EQ(fetched.error(), "Unexpected broker fetch response") << body;
        const Status synced = sync(*engine);
        EXPECT_EQ(synced.message(), "Unexpected broker fetch response") << body;
        EXPECT_EQ(engine->settings().connection().tradier_token, "typed-token") << body;
    }
}

TEST_F(BrokerVaultTest, NothingIsSentWithoutASession) {
    const auto engine = folder.make_engine();
    // The first session is empty, the second lacks a token and the third lacks a base URL. Either
    // gap counts as not signed in.
    for (AccountSession partial : {AccountSession{}, AccountSession{server.base_url(), "", "u", "d"},
                                   AccountSession{"", FakeVendorServer::kToken, "u", "d"}}) {
        EXPECT_EQ(fetch_broker_credentials(partial).error(), "Not signed in");
        EXPECT_EQ(save_broker_credentials(partial, BrokerCredentials{}).error(), "Not signed in");
        // Being signed out is an error for the direct calls but not for the sync, which has
        // nothing to do then, even with an environment token at hand.
        EXPECT_TRUE(sync_broker_vault(partial, *engine, "env-token").ok());
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(BrokerVaultReplies, CredentialsAreReadLeniently) {
    struct Case {
        json reply;
        BrokerCredentials expected;
    };
    const auto make = [](std::string broker, std::string token, std::string key, std::string secret, bool paper,
                         bool production) {
        BrokerCredentials c;
        c.broker = std::move(broker);
        c.tradier_token = std::move(token);
        c.alpaca_key = std::move(key);
        c.alpaca_secret = std::move(secret);
        c.alpaca_paper = paper;
        c.production = production;
        return c;
    };
    // Flags start as true and change on a real boolean, so the text "false" and the number 0 leave
    // them true. A whole number is read as text, 12345 as "12345", while 1.5 gives an empty text.
    // Broker names are matched with their case, so "ALPACA" falls back to "tradier". A reply that
    // is no object gives the defaults throughout.
    const std::vector<Case> cases{
        {json{{"ok", true}}, make("tradier", "", "", "", true, true)},
        {json{{"alpaca_paper", "false"}, {"production", 0}}, make("tradier", "", "", "", true, true)},
        {json{{"alpaca_paper", false}, {"production", false}}, make("tradier", "", "", "", false, false)},
        {json{{"broker", "alpaca_pro"}, {"alpaca_key", 12345}, {"alpaca_secret", 1.5}},
         make("alpaca_pro", "", "12345", "", true, true)},
        {json{{"broker", "ALPACA"}, {"tradier_token", json::object()}}, make("tradier", "", "", "", true, true)},
        {json{{"broker", nullptr}, {"tradier_token", "t"}}, make("tradier", "t", "", "", true, true)},
        {json::array(), make("tradier", "", "", "", true, true)},
        {json(nullptr), make("tradier", "", "", "", true, true)},
    };
    for (const Case& c : cases) {
        const BrokerCredentials got = parse_broker_credentials(c.reply);
        EXPECT_EQ(got.broker, c.expected.broker) << c.reply.dump();
        EXPECT_EQ(got.tradier_token, c.expected.tradier_token) << c.reply.dump();
        EXPECT_EQ(got.alpaca_key, c.expected.alpaca_key) << c.reply.dump();
        EXPECT_EQ(got.alpaca_secret, c.expected.alpaca_secret) << c.reply.dump();
        EXPECT_EQ(got.alpaca_paper, c.expected.alpaca_paper) << c.reply.dump();
        EXPECT_EQ(got.production, c.expected.production) << c.reply.dump();
        // No reply in the table may switch on clear_broker, which is a field of the save request.
        EXPECT_FALSE(got.clear_broker);
    }
}

TEST(BrokerVaultReplies, MetaAndWhatItConfirms) {
    // Null stands for a reply without meta. The "_set" flags then default to false, so a missing
    // answer cannot pass for a confirmation.
    const VaultMeta defaults = parse_vault_meta(nullptr);
    EXPECT_EQ(defaults.broker, "tradier");
    EXPECT_TRUE(defaults.alpaca_paper && defaults.production);
    EXPECT_FALSE(defaults.tradier_set || defaults.alpaca_key_set || defaults.secret_set);
    // Texts are not taken as booleans and the defaults apply: "true" leaves tradier_set false, and
    // "false" leaves production true.
    const VaultMeta strings = parse_vault_meta(json{{"tradier_set", "true"}, {"production", "false"}});
    EXPECT_FALSE(strings.tradier_set);
    EXPECT_TRUE(strings.production);

    BrokerCredentials sent;
    // The token and the secret are sent but no Alpaca key. The vault must confirm exactly those
    // two, so the check turns true at the second flag while alpaca_key_set is still false.
    sent.tradier_token = "t";
    sent.alpaca_secret = "s";
    VaultMeta meta;
    EXPECT_FALSE(vault_holds_sent(meta, sent));
    meta.tradier_set = true;
    EXPECT_FALSE(vault_holds_sent(meta, sent));
    meta.secret_set = true;
    EXPECT_TRUE(vault_holds_sent(meta, sent));
    // With nothing sent there is nothing to confirm, so even an empty meta passes.
    EXPECT_TRUE(vault_holds_sent(VaultMeta{}, BrokerCredentials{}));
}

TEST(BrokerVaultApply, TradierTradesProductionAndAFalseFlagNeverClearsIt) {
    DeskFolder folder;
    const auto engine = folder.make_engine();
    // Starting with production off makes it visible when applying credentials turns it on.
    BrokerConnection sandbox;
    sandbox.production = false;
    engine->settings().set_connection(sandbox);

    BrokerCredentials alpaca;
    alpaca.broker = "alpaca";
    alpaca.alpaca_key = "k";
    alpaca.production = false;
    // For Alpaca a false flag leaves production as it was and a true flag turns it on.
    ASSERT_TRUE(apply_broker_credentials(*engine, alpaca));
    EXPECT_FALSE(engine->settings().connection().production);
    alpaca.production = true;
    ASSERT_TRUE(apply_broker_credentials(*engine, alpaca));
    EXPECT_TRUE(engine->settings().connection().production);

    // The step before turned production on, so the connection is reset; otherwise the next check
    // would pass without proving anything.
    engine->settings().set_connection(sandbox);
    BrokerCredentials tradier;
    // An unknown broker is applied as "tradier", and that alone turns production on, although the
    // flag sent with it is false.
    tradier.broker = "nonsense";
    tradier.tradier_token = "t";
    tradier.production = false;
    ASSERT_TRUE(apply_broker_credentials(*engine, tradier));
    EXPECT_EQ(engine->settings().connection().broker, "tradier");
    EXPECT_TRUE(engine->settings().connection().production);

    // Credentials without a token or key are not applied: the call returns false and the token
    // from the step before stays.
    EXPECT_FALSE(apply_broker_credentials(*engine, BrokerCredentials{}));
    EXPECT_EQ(engine->settings().connection().tradier_token, "t");
}

}  // namespace
}  // namespace kestrune
