/*
 * Checks what happens to broker keys after a successful Connect. SetUp stores a connection in the
 * engine's settings, save_connected_credentials reads it from there and posts it to the vendor
 * server, and connect_status_line turns the returned status into the line shown to the user. Being
 * signed out counts as success with nothing sent, while a failed save changes the line but is not
 * reported as a failed connection.
 */
#include "services/vault_after_connect.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/engine.h"
#include "services/vendor_session.h"
#include "support/fake_vendor_server.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::DeskFolder;
using testing::FakeVendorServer;

constexpr const char* kSave = "/api/broker-credentials";

class VaultAfterConnect : public ::testing::Test {
protected:
    void SetUp() override {
        engine = folder.make_engine();
        BrokerConnection connection;
        connection.broker = "alpaca";
        connection.alpaca_key = "typed-key";
        connection.alpaca_secret = "typed-secret";
        // False differs from the default of true used when the body is read below, so a missing
        // field would fail the test.
        connection.alpaca_paper = false;
        engine->settings().set_connection(connection);
    }

    DeskFolder folder;
    FakeVendorServer server;
    std::unique_ptr<Engine> engine;
};

TEST_F(VaultAfterConnect, WithASessionTheConnectedKeysGoToTheVaultAndNothingElse) {
    server.reply_json(kSave, 200, json{{"ok", true}, {"meta", nullptr}});
    const Status saved =
        save_connected_credentials(testing::vendor_session(server), *engine, testing::short_vendor_limits());
    ASSERT_TRUE(saved.ok()) << saved.message();
    ASSERT_EQ(server.request_count(), 1U) << "nothing is fetched or blanked after a Connect";
    const json body = server.last_json_body(kSave);
    EXPECT_EQ(body.value("broker", ""), "alpaca");
    EXPECT_EQ(body.value("alpaca_key", ""), "typed-key");
    EXPECT_EQ(body.value("alpaca_secret", ""), "typed-secret");
    EXPECT_EQ(body.value("alpaca_paper", true), false);
    // The fallback is again the opposite of the expected value; a save after Connect must state
    // that it clears nothing.
    EXPECT_EQ(body.value("clear_broker", true), false);
    EXPECT_EQ(connect_status_line("Connected to Alpaca", saved), "Connected to Alpaca");
}

TEST_F(VaultAfterConnect, WithoutASessionNothingIsSent) {
    const Status saved = save_connected_credentials(AccountSession{}, *engine, testing::short_vendor_limits());
    // An OK status here keeps the status line free of a vault warning for users without an
    // account.
    EXPECT_TRUE(saved.ok());
    EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(VaultAfterConnect, AFailedSaveLeavesTheConnectionUpAndSaysSo) {
    server.reply_json(kSave, 500, json{{"detail", "vault is down"}});
    const Status saved =
        save_connected_credentials(testing::vendor_session(server), *engine, testing::short_vendor_limits());
    ASSERT_FALSE(saved.ok());
    const std::string line = connect_status_line("Connected to Alpaca", saved);
    // rfind with position 0 tests for a prefix; the reason after it is left open.
    EXPECT_EQ(line.rfind("Connected; vault save failed: ", 0), 0U) << line;
    // The status line is shown on screen, so the secret must not appear in it.
    EXPECT_EQ(line.find("typed-secret"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
