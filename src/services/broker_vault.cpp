/*
 * Moves broker credentials between the desk's settings and the vault on the account server.
 * sync_broker_vault runs the whole path: credentials found locally are uploaded, the vault's
 * answer has to confirm them, the settings file is blanked, and the vault's copy is then fetched
 * and applied to the Engine. The order matters, because the file gives up its keys only after the
 * confirmation. A step that fails ends the sync with its own Status and leaves the later steps
 * undone. Fetching and saving also work by themselves, given a session with both a token and an
 * address.
 */
#include "services/broker_vault.h"

#include <cstdlib>

#include "desk/engine.h"
#include "foundation/settings/desk_config.h"
#include "foundation/settings/settings_files.h"
#include "foundation/settings/settings_record.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/json_fields.h"
#include "services/account_server.h"

namespace kestrune {
namespace {

constexpr const char* kNotSignedIn = "Not signed in";

// The target keeps its value when the key is absent or not a JSON boolean, so the default of the
// struct stands; "production": 1 or "true" changes nothing.
void read_flag(const nlohmann::json& object, const char* key, bool& target) {
    if (!object.is_object()) return;
    const auto member = object.find(key);
    if (member != object.end() && member->is_boolean()) target = member->get<bool>();
}

// Compares exact spellings, so the name has to go through normalize_broker_name first.
bool is_alpaca(const std::string& broker) { return broker == "alpaca" || broker == "alpaca_pro"; }

// One non-empty field is enough, so an Alpaca key without its secret counts. The broker name and
// the flags do not.
bool any_credentials(const SettingsRecord& record) {
    return !record.tradier_token.empty() || !record.alpaca_key.empty() || !record.alpaca_secret.empty();
}

// Checks the desk's record and the record of each book, because a key left in any of them means
// the file is not yet blank.
bool file_holds_credentials(const DeskConfig& config) {
    if (any_credentials(config.desk)) return true;
    for (const BookKind kind : kAllBooks) {
        if (any_credentials(config.book(kind))) return true;
    }
    return false;
}

// A non-empty environment token replaces only the Tradier token: found "A" with environment "B"
// gives "B", and with an empty environment gives "A". The broker, the Alpaca fields and the flags
// still come from the connection that was found.
BrokerCredentials credentials_of(const BrokerConnection& found, std::string_view environment_token) {
    BrokerCredentials local;
    local.broker = normalize_broker_name(found.broker);
    local.tradier_token = environment_token.empty() ? found.tradier_token : std::string(environment_token);
    local.alpaca_key = found.alpaca_key;
    local.alpaca_secret = found.alpaca_secret;
    local.alpaca_paper = found.alpaca_paper;
    local.production = found.production;
    return local;
}

// The credentials the desk's settings files still hold, read as the Engine
// reads them at start-up; once a save of the desk blanked them there, those
// the Engine found in them when it was built.
BrokerCredentials local_credentials(const Engine& engine, std::string_view environment_token) {
    const ScopedDataFolder folder(engine.folder());
    const DeskConfig config = load_desk_config(SettingsPlaces{engine.folder(), engine.program_root()});
    const SettingsRecord& file = config.desk;
    // One credential in the desk's record makes the file the source of the whole connection; its
    // fields are not mixed with those found at start-up.
    if (any_credentials(file)) {
        return credentials_of(BrokerConnection{file.broker, file.tradier_token, file.alpaca_key, file.alpaca_secret,
                                               file.alpaca_paper, file.production},
                              environment_token);
    }
    return credentials_of(engine.settings().credentials_found_at_start(), environment_token);
}

// Blanks the credentials in settings.json through the desk's one writer,
// then checks that the file no longer holds any.
Status blank_local_credentials(Engine& engine) {
    engine.settings().save();
    const ScopedDataFolder folder(engine.folder());
    const std::string path = settings_json_path();
    // Nothing here learns from save() whether the write worked, so the file is read back and its
    // content decides.
    const Result<DeskConfig> written = read_desk_config_file(path);
    if (written.ok() && file_holds_credentials(written.value())) return Status::failure("Could not write " + path);
    return Status::success();
}

}  // namespace

// A reply that is no object gives default credentials and no error, which is why
// fetch_broker_credentials checks "ok" before it calls this. The clear_broker field is not read
// from the reply and keeps its default.
BrokerCredentials parse_broker_credentials(const nlohmann::json& reply) {
    BrokerCredentials credentials;
    if (!reply.is_object()) return credentials;
    credentials.broker = normalize_broker_name(json_string_field(reply, "broker"));
    credentials.tradier_token = json_string_field(reply, "tradier_token");
    credentials.alpaca_key = json_string_field(reply, "alpaca_key");
    credentials.alpaca_secret = json_string_field(reply, "alpaca_secret");
    read_flag(reply, "alpaca_paper", credentials.alpaca_paper);
    read_flag(reply, "production", credentials.production);
    return credentials;
}

// The vault answers a save with flags that tell which keys it holds, not with the keys. Anything
// but an object leaves the defaults of VaultMeta in place.
VaultMeta parse_vault_meta(const nlohmann::json& meta) {
    VaultMeta result;
    if (!meta.is_object()) return result;
    result.broker = normalize_broker_name(json_string_field(meta, "broker"));
    read_flag(meta, "alpaca_paper", result.alpaca_paper);
    read_flag(meta, "production", result.production);
    read_flag(meta, "tradier_set", result.tradier_set);
    read_flag(meta, "alpaca_key_set", result.alpaca_key_set);
    read_flag(meta, "secret_set", result.secret_set);
    return result;
}

// Goes through a JSON value, so the escaping that session_auth_body does by hand is left to
// json_dump. Empty credentials are written as empty strings, so the body has the same keys on each
// save. It carries the token and the broker keys in clear and must stay out of logs and messages.
std::string vault_save_body(const AccountSession& session, const BrokerCredentials& credentials) {
    nlohmann::json body = nlohmann::json::object();
    body["alpaca_key"] = credentials.alpaca_key;
    body["alpaca_paper"] = credentials.alpaca_paper;
    body["alpaca_secret"] = credentials.alpaca_secret;
    body["broker"] = normalize_broker_name(credentials.broker);
    body["clear_broker"] = credentials.clear_broker;
    body["hwid"] = session.device_id;
    body["production"] = credentials.production;
    body["token"] = session.token;
    body["tradier_token"] = credentials.tradier_token;
    return json_dump(body);
}

// Each credential passes if it was not sent or if the vault reports it as set. With only a Tradier
// token sent, tradier_set alone decides; with an Alpaca key and secret sent, a false secret_set
// fails the check. The flags show that a value is present, not that it equals the one sent.
bool vault_holds_sent(const VaultMeta& meta, const BrokerCredentials& sent) {
    return (sent.tradier_token.empty() || meta.tradier_set) && (sent.alpaca_key.empty() || meta.alpaca_key_set) &&
           (sent.alpaca_secret.empty() || meta.secret_set);
}

Result<BrokerCredentials> fetch_broker_credentials(const AccountSession& session, const HttpLimits& limits) {
    using Fetched = Result<BrokerCredentials>;
    if (!session.can_call_server()) return Fetched::failure(kNotSignedIn);
    const Result<nlohmann::json> reply =
        account_server_request("POST", join_server_url(session.base_url, "/api/broker-credentials/fetch"),
                               json_request_headers(), session_auth_body(session), SentSecrets(session), limits);
    if (!reply.ok()) return Fetched::failure(reply.error(), reply.code());
    // Only a reply that says so carries credentials: anything else read as
    // one would hand the desk empty keys.
    const nlohmann::json& value = reply.value();
    const auto ok = value.is_object() ? value.find("ok") : value.end();
    // The type test has to come before get<bool>(), which throws on a value that is not a boolean.
    // A reply with "ok": 1 is therefore refused just like one with "ok": false.
    if (!value.is_object() || ok == value.end() || !ok->is_boolean() || !ok->get<bool>()) {
        return Fetched::failure("Unexpected broker fetch response");
    }
    return Fetched::success(parse_broker_credentials(value));
}

Result<VaultMeta> save_broker_credentials(const AccountSession& session, const BrokerCredentials& credentials,
                                          const HttpLimits& limits) {
    using Saved = Result<VaultMeta>;
    if (!session.can_call_server()) return Saved::failure(kNotSignedIn);
    // This body carries broker keys besides the session's own values, so they are added here; an
    // error reply that echoes the request would otherwise show them.
    SentSecrets secrets(session);
    secrets.add(credentials.tradier_token).add(credentials.alpaca_key).add(credentials.alpaca_secret);
    const Result<nlohmann::json> reply =
        account_server_request("POST", join_server_url(session.base_url, "/api/broker-credentials"),
                               json_request_headers(), vault_save_body(session, credentials), secrets, limits);
    if (!reply.ok()) return Saved::failure(reply.error(), reply.code());
    if (!json_keys_all_listed(reply.value(), {"ok", "meta"})) return Saved::failure("Unexpected broker save response");
    const auto meta = reply.value().find("meta");
    // A reply without "meta" is read as null and gives a default VaultMeta, not an error. Whether
    // the keys were kept is for vault_holds_sent to decide.
    return Saved::success(parse_vault_meta(meta == reply.value().end() ? nlohmann::json() : *meta));
}

// Starts from the Engine's current connection, so what is not assigned here is kept. Token, key
// and secret are replaced together: one that is empty in the new credentials clears the old value.
// False means that there was nothing to apply and the Engine was left as it was.
bool apply_broker_credentials(Engine& engine, const BrokerCredentials& credentials) {
    if (!credentials.any()) return false;
    BrokerConnection connection = engine.settings().connection();
    connection.broker = normalize_broker_name(credentials.broker);
    connection.tradier_token = credentials.tradier_token;
    connection.alpaca_key = credentials.alpaca_key;
    connection.alpaca_secret = credentials.alpaca_secret;
    connection.alpaca_paper = credentials.alpaca_paper;
    // Production is only ever switched on here. A broker other than Alpaca always gets it; for
    // Alpaca with production false the current value stays, so a connection already set to true
    // remains true.
    if (!is_alpaca(connection.broker) || credentials.production) connection.production = true;
    engine.settings().set_connection(connection);
    engine.settings().save();
    return true;
}

std::string tradier_token_from_environment() {
    const char* value = std::getenv("TRADIER_ACCESS_TOKEN");
    // Building a std::string from a null pointer is undefined, hence the test; an unset variable
    // and an empty one look the same to the caller.
    return value == nullptr ? "" : value;
}

Status sync_broker_vault(const AccountSession& session, Engine& engine, std::string_view environment_token,
                         const HttpLimits& limits) {
    // Without a usable session there is nothing to sync, which counts as success here, whereas
    // fetching or saving directly reports "Not signed in".
    if (!session.can_call_server()) return Status::success();
    const BrokerCredentials local = local_credentials(engine, environment_token);
    if (local.any()) {
        const Result<VaultMeta> saved = save_broker_credentials(session, local, limits);
        if (!saved.ok()) return Status::failure(saved.error(), saved.code());
        // An answer alone does not mean the vault kept the keys; until it
        // says so they stay where the person put them.
        if (!vault_holds_sent(saved.value(), local)) {
            return Status::failure(
                "The vault did not confirm the broker credentials \u2014 they stay in settings.json");
        }
        // Runs only after the confirmation above. If a key is still in the file, the sync stops
        // before the fetch, and the next sync finds that file again.
        const Status blanked = blank_local_credentials(engine);
        if (!blanked.ok()) return blanked;
    }
    // Also runs straight after an upload, so the Engine ends up with what the vault returns and
    // not with the local copy.
    const Result<BrokerCredentials> fetched = fetch_broker_credentials(session, limits);
    if (!fetched.ok()) return Status::failure(fetched.error(), fetched.code());
    // The result is dropped on purpose: a vault with nothing to apply is still a successful sync.
    static_cast<void>(apply_broker_credentials(engine, fetched.value()));
    return Status::success();
}

}  // namespace kestrune
