#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/wait_limit.h"

namespace kestrune::testing {

// A TLS server on 127.0.0.1 with an ephemeral port that presents a fresh
// self-signed certificate (for 127.0.0.1 unless another subject alternative
// name is given). A client that checks certificates must refuse it;
// should one go through, the server answers any HTTP request with 200 and
// counts it, so a test can prove nothing got past the handshake.
class TlsTestServer {
public:
    explicit TlsTestServer(const std::string& alt_name = "IP:127.0.0.1");
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const;
    std::string https_url() const;  // "https://127.0.0.1:<port>"
    std::string wss_url() const;    // "wss://127.0.0.1:<port>/"

    const std::string& certificate_pem() const;  // to trust it on purpose
    std::size_t attempts() const;              // TLS handshakes a client started
    std::size_t completed_handshakes() const;  // TLS handshakes that succeeded
    bool wait_for_attempts(std::size_t count, std::chrono::milliseconds timeout = kWaitLimit) const;

    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrune::testing
