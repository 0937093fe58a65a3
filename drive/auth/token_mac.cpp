#include "drive/auth/token_mac.h"

#include "drive/common/encoding.h"
#include "drive/common/sodium_init.h"

#include <sodium.h>

namespace drive {
namespace {

// Longer bodies are no token of ours, and are refused before any MAC is computed.
constexpr std::size_t BODY_MAX = 128;

}  // namespace

TokenMac::TokenMac(std::string_view label, std::string_view passwordHash) {
    ensureSodium();
    // A key of its own per label, so that a token's MAC is no signature of anything else.
    std::string input = std::string(label) + "\n" + std::string(passwordHash);
    key_.resize(crypto_auth_hmacsha256_KEYBYTES);
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(key_.data()),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
}

std::string TokenMac::mac(std::string_view body) const {
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(out, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                           reinterpret_cast<const unsigned char*>(key_.data()));
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string TokenMac::sign(std::string_view body) const {
    return std::string(body) + "." + base64url(mac(body));
}

std::optional<std::string> TokenMac::bodyOf(std::string_view token) const {
    std::size_t dot = token.rfind('.');
    if (dot == std::string_view::npos || dot > BODY_MAX) return std::nullopt;
    std::string_view body = token.substr(0, dot);
    auto given = fromBase64url(token.substr(dot + 1));
    std::string wanted = mac(body);
    if (!given || given->size() != wanted.size() ||
        sodium_memcmp(given->data(), wanted.data(), wanted.size()) != 0) {
        return std::nullopt;
    }
    return std::string(body);
}

}  // namespace drive
