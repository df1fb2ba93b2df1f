#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Broker credentials are plain text in memory and "dpapi:" + base64 of their
// sealed bytes in settings JSON. The key is this machine's "secret.key" in the
// calling thread's data folder, created on first protection. Any failure gives
// the empty text and a "CONFIG" log line naming the field (never the value),
// so a credential that cannot be recovered reads as "not set".

// The empty text stays empty; anything else becomes its protected form.
std::string protect_secret(std::string_view plain, std::string_view field);

// A protected form becomes its plain text; any text without the exact
// "dpapi:" prefix is an older plain credential and comes back unchanged.
std::string unprotect_secret(std::string_view stored, std::string_view field);

}  // namespace kestrune
