/*
 * Copies the desk's broker settings into a credentials record, saves it through the account
 * session and words the outcome for the status line. A failed save does not undo the connect: its
 * error and code are handed on, and the line still says the desk is connected.
 */
#include "services/vault_after_connect.h"

#include "desk/engine.h"
#include "services/broker_vault.h"

namespace kestrune {

Status save_connected_credentials(const AccountSession& session, const Engine& engine, const HttpLimits& limits) {
    // Counts as success, so that connect_status_line shows the plain connect report.
    if (!session.can_call_server()) return Status::success();
    const SettingsRecord desk = engine.settings().desk();
    BrokerCredentials credentials;
    credentials.broker = desk.broker;
    credentials.tradier_token = desk.tradier_token;
    credentials.alpaca_key = desk.alpaca_key;
    credentials.alpaca_secret = desk.alpaca_secret;
    credentials.alpaca_paper = desk.alpaca_paper;
    credentials.production = desk.production;
    const Result<VaultMeta> saved = save_broker_credentials(session, credentials, limits);
    if (!saved.ok()) return Status::failure(saved.error(), saved.code());
    return Status::success();
}

std::string connect_status_line(const std::string& connect_report, const Status& vault_save) {
    if (vault_save.ok()) return connect_report;
    return "Connected; vault save failed: " + vault_save.message();
}

}  // namespace kestrune
