/*
 * Keeps sign-in sessions in a map from token hash to expiry and password fingerprint, and writes
 * and reads the cookies that carry tokens. The constructor fills the map from the JSON file; from
 * then on the map answers the checks, and a change rewrites the whole file while mutex_ is held. A
 * token is hashed in its base64url form both on opening and on checking, so neither map nor file
 * holds the token itself. The cookie functions share no state: cookieRules settles name, path and
 * Secure, and sessionCookie writes them out.
 */
#include "drive/auth/sessions.h"

#include "drive/common/encoding.h"
#include "drive/common/limits.h"
#include "drive/common/sodium_init.h"
#include "drive/common/url_parts.h"
#include "platform/atomic_file.h"
#include "platform/header_text.h"
#include "platform/hex.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace drive {
namespace {

// A sign-in from a new device should never push out every other one.
constexpr std::size_t SESSIONS_MAX = 1000;

std::string sha256Hex(std::string_view text) {
    ensureSodium();
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return platform::hex(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

// A session as the file keeps it; in memory the hash is the map's key instead.
struct SessionRecord {
    std::string tokenHash;
    double expires = 0;
    std::string passwordFingerprint;
};

std::vector<SessionRecord> loadSessions(const std::filesystem::path& file) {
    std::vector<SessionRecord> sessions;
    // No file means no sessions yet, which is not an error, unlike a file that does not parse.
    if (!std::filesystem::exists(file)) return sessions;
    std::ifstream in(file);
    // The catch covers broken JSON, a missing "hash" or "expires" and values of the wrong type,
    // since all of these throw nlohmann's common base exception.
    try {
        auto data = nlohmann::json::parse(in);
        for (const auto& entry : data.at("sessions")) {
            // Sessions kept before they named their password have none, and are over.
            sessions.push_back({entry.at("hash").get<std::string>(),
                                entry.at("expires").get<double>(), entry.value("password", "")});
        }
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error(file.string() + " is damaged; remove it to sign everyone out");
    }
    return sessions;
}

// Throws std::filesystem::filesystem_error when the sessions cannot be kept.
void saveSessions(const std::filesystem::path& file, const std::vector<SessionRecord>& sessions) {
    auto list = nlohmann::json::array();
    for (const SessionRecord& session : sessions) {
        list.push_back({{"hash", session.tokenHash},
                        {"expires", session.expires},
                        {"password", session.passwordFingerprint}});
    }
    platform::writeFileAtomically(file, nlohmann::json{{"sessions", list}}.dump());
}

}  // namespace

// Follows the hash, not the password: the same password hashed anew has another salt and so
// another fingerprint, which ends the sessions opened before.
std::string passwordFingerprint(std::string_view passwordHash) {
    return sha256Hex(passwordHash).substr(0, 32);
}

std::string sessionId(std::string_view token) { return sha256Hex(token).substr(0, 32); }

SessionStore::SessionStore(std::filesystem::path file, const platform::Clock& clock,
                           std::string_view passwordHash)
    : file_(std::move(file)), clock_(clock), fingerprint_(passwordFingerprint(passwordHash)) {
    bool dropped = false;
    for (SessionRecord& record : loadSessions(file_)) {
        // An entry kept without a fingerprint has "" here, which never equals the 32 hex digits of
        // a real one, so it is dropped too.
        if (record.passwordFingerprint != fingerprint_) {
            dropped = true;
            continue;
        }
        byTokenHash_[record.tokenHash] = {record.expires, std::move(record.passwordFingerprint)};
    }
    if (dropped) save();
}

std::string SessionStore::open() {
    std::string token(32, '\0');
    randombytes_buf(token.data(), token.size());
    token = base64url(token);
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    // Ended sessions go first, so that a live one is pushed out only when the live ones alone fill
    // the store.
    std::erase_if(byTokenHash_, [&](const auto& entry) { return entry.second.expires <= now; });
    // Makes room before the insert: with 1000 live sessions the one nearest its expiry goes,
    // leaving 999, and the new one brings the count back to 1000.
    while (byTokenHash_.size() >= SESSIONS_MAX) {
        auto oldest = byTokenHash_.begin();
        for (auto it = byTokenHash_.begin(); it != byTokenHash_.end(); ++it) {
            if (it->second.expires < oldest->second.expires) oldest = it;
        }
        byTokenHash_.erase(oldest);
    }
    byTokenHash_[sha256Hex(token)] = {now + SESSION_SECONDS, fingerprint_};
    // Saved before the token is returned, so a caller is not given a token the file failed to
    // keep.
    save();
    return token;
}

bool SessionStore::valid(std::string_view token) const {
    if (token.empty()) return false;
    std::string hash = sha256Hex(token);
    std::lock_guard lock(mutex_);
    auto it = byTokenHash_.find(hash);
    // A session is over at the very second it expires, which agrees with the "<=" in open() and
    // sweep().
    return it != byTokenHash_.end() && clock_.now() < it->second.expires &&
           it->second.passwordFingerprint == fingerprint_;
}

void SessionStore::close(std::string_view token) {
    std::string hash = sha256Hex(token);
    std::lock_guard lock(mutex_);
    // A token that opens no session costs no write.
    if (byTokenHash_.erase(hash) > 0) save();
}

void SessionStore::closeAll() {
    std::lock_guard lock(mutex_);
    byTokenHash_.clear();
    save();
}

void SessionStore::sweep() {
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    if (std::erase_if(byTokenHash_,
                      [&](const auto& entry) { return entry.second.expires <= now; }) > 0) {
        save();
    }
}

// Takes no lock itself: the callers already hold mutex_, and a std::mutex locked twice by one
// thread would deadlock. The constructor calls it without the lock, before the object can be
// shared.
void SessionStore::save() const {
    std::vector<SessionRecord> records;
    records.reserve(byTokenHash_.size());
    for (const auto& [hash, session] : byTokenHash_) {
        records.push_back({hash, session.expires, session.passwordFingerprint});
    }
    saveSessions(file_, records);
}

// An address that does not parse gives an empty scheme and the path "/", so the cookie is then
// secure only if the drive serves TLS. An https address with the path "/drive" gives
// "vezo_session" scoped to "/drive"; without a path it gives "__Host-vezo_session".
CookieRules cookieRules(std::string_view publicUrl, bool tls) {
    auto parts = splitUrl(publicUrl);
    std::string scheme = parts ? parts->scheme : "";
    std::string path = parts && !parts->path.empty() ? parts->path : "/";
    // A path that would end the cookie's attributes early scopes it to the whole host.
    if (path.find_first_of(";,\" ") != std::string::npos) path = "/";
    bool secure = tls || scheme == "https";
    std::string name = "vezo_session";
    // Browsers refuse a "__Host-" cookie unless it is Secure, has Path=/ and names no Domain;
    // sessionCookie accordingly writes no Domain.
    if (secure && path == "/") name = "__Host-" + name;
    return {name, path, secure};
}

// Expects a name made by cookieRules, as replace() throws when "vezo_session" is not in it. Any
// prefix stays: "__Host-vezo_session" becomes "__Host-vezo_device".
CookieRules deviceCookieRules(const CookieRules& session) {
    CookieRules rules = session;
    rules.name.replace(rules.name.find("vezo_session"), 12, "vezo_device");
    return rules;
}

// An empty token gives Max-Age=0, which makes the browser delete the cookie. It does so only for
// the same name and path, so pass the rules the cookie was set with.
std::string sessionCookie(const CookieRules& rules, std::string_view token, double maxAgeSeconds) {
    std::string cookie =
        rules.name + "=" + std::string(token) + "; Path=" + rules.path +
        "; Max-Age=" + std::to_string(token.empty() ? 0 : static_cast<long long>(maxAgeSeconds)) +
        "; HttpOnly; SameSite=Lax";
    if (rules.secure) cookie += "; Secure";
    return cookie;
}

std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        std::size_t end = header.find(';');
        std::string_view pair = platform::trim(header.substr(0, end));
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        // Splits at the first "=", so a value may contain more of them: "vezo_session=x=y" gives
        // "x=y". A pair without "=" is skipped.
        std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && platform::trim(pair.substr(0, eq)) == name) {
            return std::string(platform::trim(pair.substr(eq + 1)));
        }
    }
    return std::nullopt;
}

void forgetSessions(const std::filesystem::path& dataDir) {
    saveSessions(dataDir / SESSIONS_FILE, {});
}

}  // namespace drive
