/*
 * Checks the two helpers that explain a failed request: host_failure_text builds one line for the
 * user from an address, an ErrorCode and an error text, and host_not_reached tells whether a code
 * counts as never having reached the host.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/net/request_failure.h"

namespace kestrune {
namespace {

TEST(HostFailureText, NamesTheHostAndWhatKindOfFailureItWas) {
    struct Case {
        ErrorCode code;
        std::string line;
    };
    const std::string url = "https://api.tradier.com/v1";
    const std::string error = "HTTP send/receive failed";
    // The first four codes say enough by themselves and leave the error text out; the last three
    // put it at the end. Only the host of the address is shown, without scheme or path.
    const std::vector<Case> cases = {
        {ErrorCode::unresolved,
         "api.tradier.com: the name could not be resolved \u2014 check the network connection and DNS"},
        {ErrorCode::unreachable,
         "api.tradier.com: no connection could be made \u2014 check the network connection or a firewall"},
        {ErrorCode::tls,
         "api.tradier.com: the secure connection (TLS) failed \u2014 check the system clock and certificates"},
        {ErrorCode::timeout, "api.tradier.com: no answer in time \u2014 the network or the server is slow"},
        {ErrorCode::transport, "api.tradier.com: the connection broke off: HTTP send/receive failed"},
        {ErrorCode::refused, "api.tradier.com refused the request: HTTP send/receive failed"},
        {ErrorCode::failed, "api.tradier.com: HTTP send/receive failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(host_failure_text(url, c.code, error), c.line);
}

TEST(HostFailureText, AnAddressThatCannotBeSplitIsNamedAsItStands) {
    EXPECT_EQ(host_failure_text("not a url", ErrorCode::failed, "Invalid URL"), "not a url: Invalid URL");
    // An empty address leaves nothing in front of the colon, and the line is still built.
    EXPECT_EQ(host_failure_text("", ErrorCode::timeout, ""), ": no answer in time \u2014 the network or the server is slow");
    // The port 8443 is left out along with the path.
    EXPECT_EQ(host_failure_text("http://127.0.0.1:8443/v2", ErrorCode::refused, "401"),
              "127.0.0.1 refused the request: 401");
}

TEST(HostNotReached, OnlyFailuresBeforeAnyAnswerCount) {
    for (const ErrorCode code : {ErrorCode::unresolved, ErrorCode::unreachable, ErrorCode::tls, ErrorCode::timeout}) {
        EXPECT_TRUE(host_not_reached(code));
    }
    // A transport failure does not count, since a connection stood before it broke off, and a
    // refusal is itself an answer.
    for (const ErrorCode code : {ErrorCode::none, ErrorCode::failed, ErrorCode::cancelled, ErrorCode::not_found,
                                 ErrorCode::transport, ErrorCode::refused}) {
        EXPECT_FALSE(host_not_reached(code));
    }
}

}  // namespace
}  // namespace kestrune
