/*
 * Loads a certificate chain and its key into memory and returns the same bytes that were checked,
 * so a later change to the files cannot affect the result. An unreadable file, a parse error and a
 * mismatched pair all end in the same exception.
 */
#include "drive/http/tls_files.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace drive {
namespace {

// A file that cannot be opened gives empty text, which holds no PEM block and so fails in
// belongTogether().
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

bool belongTogether(const std::string& certificate, const std::string& key) {
    // The BIO reads the string's own memory without copying it, so the string must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
        BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
        BIO_new_mem_buf(key.data(), static_cast<int>(key.size())), BIO_free);
    if (!certBio || !keyBio) return false;
    // Parses just the first certificate in the text, so the leaf has to lead the chain.
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    return x509 && pkey && X509_check_private_key(x509.get(), pkey.get()) == 1;
}

}  // namespace

TlsPem loadTls(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    TlsPem pem{readAll(certificate), readAll(key)};
    if (!belongTogether(pem.certificate, pem.key)) {
        throw std::runtime_error("Could not load the TLS certificate " + certificate.string() +
                                 " and key " + key.string());
    }
    return pem;
}

}  // namespace drive
