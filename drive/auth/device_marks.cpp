/*
 * Issues and checks device marks without storing them: issue() signs a random id, and deviceOf()
 * recomputes the MAC over the id it is given. Both use the key the constructor derives from the
 * password hash.
 */
#include "drive/auth/device_marks.h"

#include "drive/common/encoding.h"
#include "drive/common/sodium_init.h"

#include <sodium.h>

namespace drive {

DeviceMarks::DeviceMarks(std::string_view passwordHash) {
    ensureSodium();
    // A key of its own, so that a mark's MAC is no signature of anything else.
    std::string input = "vezo device mark\n" + std::string(passwordHash);
    // The key size and a SHA-256 digest are both 32 bytes, so the digest fills the key exactly.
    key_.resize(crypto_auth_hmacsha256_KEYBYTES);
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(key_.data()),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
}

std::string DeviceMarks::mac(std::string_view id) const {
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(out, reinterpret_cast<const unsigned char*>(id.data()), id.size(),
                           reinterpret_cast<const unsigned char*>(key_.data()));
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string DeviceMarks::issue() const {
    std::string id(16, '\0');
    randombytes_buf(id.data(), id.size());
    id = base64url(id);
    return id + "." + base64url(mac(id));
}

std::optional<std::string> DeviceMarks::deviceOf(std::string_view mark) const {
    std::size_t dot = mark.find('.');
    // Bounds the id before any hashing; the 16 random bytes of a real one encode to far fewer than
    // 64 characters.
    if (dot == std::string_view::npos || dot > 64) return std::nullopt;
    std::string_view id = mark.substr(0, dot);
    auto given = fromBase64url(mark.substr(dot + 1));
    std::string wanted = mac(id);
    // Sizes are compared first because sodium_memcmp() reads the same length from both. It takes
    // constant time, so timing doesn't show how many bytes matched.
    if (!given || given->size() != wanted.size() ||
        sodium_memcmp(given->data(), wanted.data(), wanted.size()) != 0) {
        return std::nullopt;
    }
    return std::string(id);
}

}  // namespace drive
