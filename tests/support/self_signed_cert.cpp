/*
 * Builds an EC key and an X.509 certificate in memory with OpenSSL and returns both as PEM text.
 * Each OpenSSL object sits in a unique_ptr, and each failed step throws through require, so an
 * error part way still frees what was made before it. The fields are filled first and the
 * signature comes last.
 */
#include "support/self_signed_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace kestrune::testing {

namespace {

// The free function is a template argument, so the deleter holds no state and each alias below
// names its own.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

template <typename Write>
std::string pem_text(Write write) {
    Bio bio(BIO_new(BIO_s_mem()));
    require(bio != nullptr && write(bio.get()) == 1, "PEM");
    char* data = nullptr;
    // The memory still belongs to the BIO, so the text is copied out before bio frees it.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

TestCertificate make_self_signed_certificate(const std::string& alt_name) {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    Certificate cert(X509_new());
    require(cert != nullptr, "certificate");
    X509* x = cert.get();
    // X.509 versions count from zero: 2 means v3, the version that allows extensions.
    require(X509_set_version(x, 2) == 1, "version");
    require(ASN1_INTEGER_set(X509_get_serialNumber(x), 1) == 1, "serial");
    // Valid from an hour ago until a day ahead, so a clock slightly behind does not find it not
    // yet valid.
    require(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "not before");
    require(X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600) != nullptr, "not after");
    require(X509_set_pubkey(x, key.get()) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(x);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1,
            "name");
    // Issuer and subject are the same name, as a self-signed certificate needs.
    require(X509_set_issuer_name(x, name) == 1, "issuer");
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    Extension names(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alt_name.c_str()));
    // X509_add_ext stores a copy, so names still frees its own extension.
    require(names != nullptr && X509_add_ext(x, names.get(), -1) == 1, "subject alt name");
    // The signature covers every field above, so a change after this call would invalidate it.
    // Success returns the signature's length, hence the test for > 0.
    require(X509_sign(x, key.get(), EVP_sha256()) > 0, "signature");

    TestCertificate result;
    result.certificate_pem = pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, x); });
    result.private_key_pem = pem_text(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return result;
}

}  // namespace kestrune::testing
