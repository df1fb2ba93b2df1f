#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "services/account_session.h"

// What a vendor server says back is shown in the status line and written to
// the log, to stderr and to shutdown.log. A broken or hostile server may
// echo the request it was sent, so every secret that request carried is
// hidden before its text goes anywhere, and control characters are made
// blanks so that no reply can draw on the terminal or fake a log line.
namespace kestrune {

inline constexpr std::size_t kServerTextLimit = 300;

// The secrets one request carried. A plain value, safe to copy to any
// thread.
class SentSecrets {
public:
    SentSecrets() = default;
    // The session token.
    explicit SentSecrets(const AccountSession& session);

    // One more secret the request carried; an empty one is no secret.
    SentSecrets& add(std::string_view secret);

    // The text with every secret, as it was sent and in each form a JSON
    // writer may have escaped it to, replaced by "***".
    std::string hide_in(std::string_view text) const;

private:
    std::vector<std::string> forms_;
};

// The text cut to at most kServerTextLimit bytes, never inside a UTF-8
// sequence.
std::string cut_server_text(std::string_view text);

// Every control character (C0, DEL and the two-byte C1 range) as a blank.
std::string flatten_control_characters(std::string_view text);

// A server's text made fit to show: secrets hidden (before the cut, so that
// no half of one survives it), control characters flattened, cut.
std::string server_text(std::string_view text, const SentSecrets& secrets);

}  // namespace kestrune
