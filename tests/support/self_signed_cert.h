#pragma once

#include <string>

namespace kestrune::testing {

// A throwaway certificate, signed by its own key, made at run time so no
// private key is ever checked in. No system trusts it. It names 127.0.0.1
// unless another subject alternative name is given ("DNS:other.example").
struct TestCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

TestCertificate make_self_signed_certificate(const std::string& alt_name = "IP:127.0.0.1");

}  // namespace kestrune::testing
