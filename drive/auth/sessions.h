#pragma once

#include "platform/clock.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Sign-in sessions. The browser or program holds a random token in a cookie; the drive keeps
// only the SHA-256 of each token with its expiry, in a file, so sessions outlive a restart and
// the file alone signs nobody in.
namespace drive {

inline constexpr const char* SESSION_COOKIE = "vezo_session";

class SessionStore {
  public:
    // Loads the sessions file when there is one. Throws std::runtime_error for a damaged file.
    SessionStore(std::filesystem::path file, const platform::Clock& clock);

    // A new session; returns its token (256 random bits, base64url). Throws
    // std::filesystem::filesystem_error when the sessions file cannot be written.
    std::string open();
    bool valid(std::string_view token) const;
    // Ends the session, if there is one with this token.
    void close(std::string_view token);
    // Forgets ended sessions.
    void sweep();

  private:
    void save() const;  // the lock is held

    std::filesystem::path file_;
    const platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, double> expiresByHash_;
};

// The Set-Cookie value that hands out a token, or ends the cookie when the token is empty.
std::string sessionCookie(std::string_view token, double maxAgeSeconds, bool secure);

// The value of a cookie in a Cookie request header, or nullopt.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

}  // namespace drive
