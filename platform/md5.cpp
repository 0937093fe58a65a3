/*
 * Wraps the crypto library's incremental MD5 and derives multipart ETags from it. The constructor
 * starts the digest, add() feeds it and finish() closes it; md5() runs that sequence over one
 * buffer.
 */
#include "platform/md5.h"

#include "platform/header_text.h"
#include "platform/hex.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace platform {

struct Md5::Context {
    EVP_MD_CTX* evp = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(evp); }
};

Md5::Md5() : context_(std::make_unique<Context>()) {
    // When this throws, context_ is already built, so its destructor still frees the digest
    // context.
    if (!context_->evp || EVP_DigestInit_ex(context_->evp, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
}

Md5::~Md5() = default;

void Md5::add(const void* data, std::size_t size) { EVP_DigestUpdate(context_->evp, data, size); }

std::string Md5::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->evp, out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string md5(std::string_view bytes) {
    Md5 digest;
    digest.add(bytes.data(), bytes.size());
    return digest.finish();
}

std::optional<std::string> multipartEtag(const std::vector<std::string>& partEtags) {
    std::string digests;
    for (const std::string& quoted : partEtags) {
        const auto bytes = fromHex(unquotedEtag(quoted));
        // Refuses a tag that is itself multipart, since "-" is no hexadecimal digit.
        if (!bytes || bytes->size() != 16) return std::nullopt;
        // Joins raw bytes, not digits, so the order of the parts changes the result.
        digests += *bytes;
    }
    return hex(md5(digests)) + "-" + std::to_string(partEtags.size());
}

}  // namespace platform
