#include "drive/auth/sessions.h"

#include "drive/encoding.h"
#include "drive/limits.h"
#include "drive/auth/sodium_init.h"
#include "platform/atomic_file.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace drive {
namespace {

// A sign-in from a new device should never push out every other one.
constexpr std::size_t SESSIONS_MAX = 1000;

std::string tokenHash(std::string_view token) {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return hex(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

SessionStore::SessionStore(std::filesystem::path file, const platform::Clock& clock)
    : file_(std::move(file)), clock_(clock) {
    ensureSodium();
    if (!std::filesystem::exists(file_)) return;
    std::ifstream in(file_);
    try {
        auto data = nlohmann::json::parse(in);
        for (const auto& entry : data.at("sessions")) {
            expiresByHash_[entry.at("hash").get<std::string>()] = entry.at("expires").get<double>();
        }
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error(file_.string() + " is damaged; remove it to sign everyone out");
    }
}

std::string SessionStore::open() {
    std::string token(32, '\0');
    randombytes_buf(token.data(), token.size());
    token = base64url(token);
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    std::erase_if(expiresByHash_, [&](const auto& entry) { return entry.second <= now; });
    while (expiresByHash_.size() >= SESSIONS_MAX) {
        auto oldest = expiresByHash_.begin();
        for (auto it = expiresByHash_.begin(); it != expiresByHash_.end(); ++it) {
            if (it->second < oldest->second) oldest = it;
        }
        expiresByHash_.erase(oldest);
    }
    expiresByHash_[tokenHash(token)] = now + SESSION_SECONDS;
    save();
    return token;
}

bool SessionStore::valid(std::string_view token) const {
    if (token.empty()) return false;
    std::string hash = tokenHash(token);
    std::lock_guard lock(mutex_);
    auto it = expiresByHash_.find(hash);
    return it != expiresByHash_.end() && clock_.now() < it->second;
}

void SessionStore::close(std::string_view token) {
    std::string hash = tokenHash(token);
    std::lock_guard lock(mutex_);
    if (expiresByHash_.erase(hash) > 0) save();
}

void SessionStore::sweep() {
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    if (std::erase_if(expiresByHash_, [&](const auto& entry) { return entry.second <= now; }) > 0) {
        save();
    }
}

void SessionStore::save() const {
    auto sessions = nlohmann::json::array();
    for (const auto& [hash, expires] : expiresByHash_) {
        sessions.push_back({{"hash", hash}, {"expires", expires}});
    }
    platform::writeFileAtomically(file_, nlohmann::json{{"sessions", sessions}}.dump());
}

std::string sessionCookie(std::string_view token, double maxAgeSeconds, bool secure) {
    std::string cookie = std::string(SESSION_COOKIE) + "=" + std::string(token) +
                         "; Path=/; Max-Age=" +
                         std::to_string(token.empty() ? 0 : static_cast<long long>(maxAgeSeconds)) +
                         "; HttpOnly; SameSite=Lax";
    if (secure) cookie += "; Secure";
    return cookie;
}

std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        std::size_t end = header.find(';');
        std::string_view pair = trim(header.substr(0, end));
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) {
            return std::string(trim(pair.substr(eq + 1)));
        }
    }
    return std::nullopt;
}

}  // namespace drive
