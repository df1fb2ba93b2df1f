#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/net/http_client.h"
#include "foundation/result.h"
#include "services/account_session.h"
#include "services/vendor_limits.h"

// The broker-credential vault on the vendor's account server: with an
// account session the Tradier token and the Alpaca key and secret live there
// rather than on disk. Every call is synchronous; each works on its own copy
// of the session, and the Engine is touched only through its public
// operations.
namespace kestrune {

class Engine;

struct BrokerCredentials {
    std::string broker = "tradier";  // normalised wherever it is read or sent
    std::string tradier_token;
    std::string alpaca_key;
    std::string alpaca_secret;
    bool alpaca_paper = true;
    bool production = true;
    bool clear_broker = false;  // sent to the vault; nothing sets it

    // Whether any of the three credentials is there.
    bool any() const { return !tradier_token.empty() || !alpaca_key.empty() || !alpaca_secret.empty(); }
};

// What the vault reports after a save.
struct VaultMeta {
    std::string broker = "tradier";
    bool alpaca_paper = true;
    bool production = true;
    bool tradier_set = false;
    bool alpaca_key_set = false;
    bool secret_set = false;
};

// The credentials of a fetch reply's top-level members: texts as
// json_string_field reads them, flags only when they are JSON booleans.
BrokerCredentials parse_broker_credentials(const nlohmann::json& reply);

// The "meta" member of a save reply the same way (null gives the defaults).
VaultMeta parse_vault_meta(const nlohmann::json& meta);

// The save body: compact JSON, members in key order.
std::string vault_save_body(const AccountSession& session, const BrokerCredentials& credentials);

// Whether the vault says it now holds every credential that was sent.
bool vault_holds_sent(const VaultMeta& meta, const BrokerCredentials& sent);

// "/api/broker-credentials/fetch". A reply whose "ok" is not true is
// "Unexpected broker fetch response". "Not signed in" without a session.
Result<BrokerCredentials> fetch_broker_credentials(const AccountSession& session,
                                                   const HttpLimits& limits = vendor_request_limits());

// "/api/broker-credentials". A reply with a member other than "ok" and
// "meta" is "Unexpected broker save response".
Result<VaultMeta> save_broker_credentials(const AccountSession& session, const BrokerCredentials& credentials,
                                          const HttpLimits& limits = vendor_request_limits());

// Hands fetched credentials to the Engine and saves its settings. A reply
// without any credential changes nothing, so that an empty vault never
// wipes the keys the desk holds. Tradier always trades production; a false
// production flag from the vault never clears the desk's. True when applied.
bool apply_broker_credentials(Engine& engine, const BrokerCredentials& credentials);

// The value of TRADIER_ACCESS_TOKEN, "" when unset.
std::string tradier_token_from_environment();

// Moves the credentials still found in the desk's settings files, or when
// a save of the desk already blanked them there those the Engine found at
// construction (either with the environment token in place of the Tradier
// token when it is non-empty), into the vault, blanks them in settings.json once the vault confirms holding
// each one, then fetches the vault's credentials and applies them. Stops at
// the first failure and returns its text; the settings file and the Engine
// then keep what they had. Without a session there is nothing to do (ok).
Status sync_broker_vault(const AccountSession& session, Engine& engine, std::string_view environment_token,
                         const HttpLimits& limits = vendor_request_limits());

}  // namespace kestrune
