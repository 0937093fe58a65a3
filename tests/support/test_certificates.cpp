/*
 * Makes a throwaway certificate chain for TLS tests: a self-signed authority, then a server
 * certificate signed with the authority's key, all built in memory through OpenSSL and only then
 * written as PEM. Each certificate goes through the same order: create, add extensions, sign.
 * Signing comes last because the signature covers everything set before it. A failed check throws
 * out of writeCertificates, and the unique_ptr owners free the keys and certificates on the way.
 */
#include "tests/support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "cannot make a key");
    return key;
}

// Turns a textual value into an extension of `cert`. The context supplies both certificates
// because some values are computed from them: "hash" digests the subject's public key, and "keyid"
// copies the issuer's key identifier.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "cannot make an extension");
    // Position -1 appends. X509_add_ext stores a copy, so the extension made here must still be
    // freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// An unsigned certificate named `commonName` for `key`, issued in the name of `issuer` (in its own
// name when there is none).
Certificate newCertificate(const char* commonName, long serial, EVP_PKEY* key, X509* issuer) {
    Certificate cert(X509_new(), X509_free);
    check(cert != nullptr, "cannot make a certificate");
    // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting 60 seconds in the past keeps a small clock difference from making the certificate
    // not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The name is copied, so a self-signed certificate must have its CN filled in before this
    // line.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
    check(X509_sign(cert, key, EVP_sha256()) > 0, "cannot sign a certificate");
}

void writeCert(const std::filesystem::path& path, X509* cert) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    check(out != nullptr, "cannot write a certificate");
    bool ok = PEM_write_X509(out, cert) == 1;
    // fclose stands first so that the file is closed even when the write failed; it also reports
    // errors from flushing buffered data.
    check(std::fclose(out) == 0 && ok, "cannot write a certificate");
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    check(out != nullptr, "cannot write a key");
    // With no cipher given, the key is written unencrypted and loads without a password.
    bool ok = PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    check(std::fclose(out) == 0 && ok, "cannot write a key");
}

}  // namespace

TestCertificates writeCertificates(const std::filesystem::path& folder,
                                   const std::string& altName) {
    Key authorityKey = newKey();
    Certificate authority = newCertificate("Vezo Test Authority", 1, authorityKey.get(), nullptr);
    addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign");
    // Key identifiers, as real authorities have: another authority of the same name is then not
    // taken for this one.
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    sign(authority.get(), authorityKey.get());

    Key serverKey = newKey();
    Certificate server = newCertificate("Vezo Test Server", 2, serverKey.get(), authority.get());
    addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), authority.get(), NID_subject_alt_name, altName.c_str());
    // "always" makes this fail when the issuer has no key identifier to copy, so the authority
    // must have received its own beforehand.
    addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
    sign(server.get(), authorityKey.get());

    // The file names are fixed, so a second call on the same folder replaces the first set.
    TestCertificates written{folder / "authority.pem", folder / "cert.pem", folder / "key.pem"};
    writeCert(written.authority, authority.get());
    writeCert(written.cert, server.get());
    writeKey(written.key, serverKey.get());
    return written;
}
