#pragma once

#include <string>

namespace kestrune::testing {

// A throwaway certificate for 127.0.0.1, signed by its own key, made at run
// time so no private key is ever checked in. No system trusts it.
struct TestCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

TestCertificate make_self_signed_certificate();

}  // namespace kestrune::testing
