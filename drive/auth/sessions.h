#pragma once

#include "platform/clock.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Sign-in sessions. The browser or program holds a random token in a cookie; the drive keeps
// only the SHA-256 of each token with its expiry, so sessions outlive a restart and what is kept
// signs nobody in. Each session also keeps a fingerprint of the password hash it was opened
// under: once the password changes, those sessions are over.
namespace drive {

// The file the sessions are kept in, in the data folder.
inline constexpr const char* SESSIONS_FILE = "sessions.json";

// A short digest of a password hash, kept beside the sessions opened under it.
std::string passwordFingerprint(std::string_view passwordHash);

// A name for the session a token opens, which signs no one in: what the drive counts a
// session's share of its resources under.
std::string sessionId(std::string_view token);

// Sign-in sessions as the API uses them: kept by one drive (SessionStore), or shared by every
// drive on an S3 bucket.
class Sessions {
  public:
    virtual ~Sessions() = default;
    // A new session; returns its token.
    virtual std::string open() = 0;
    virtual bool valid(std::string_view token) const = 0;
    // Ends the session, if there is one with this token.
    virtual void close(std::string_view token) = 0;
    // Ends every session.
    virtual void closeAll() = 0;
    // When every session was last ended (Unix seconds), 0 for never: what was handed out to
    // signed-in devices before then is over too.
    virtual double endedAllAt() const = 0;
    // Forgets ended sessions.
    virtual void sweep() = 0;
};

// The sessions of one drive, kept in a JSON file that every change replaces atomically and
// durably.
class SessionStore final : public Sessions {
  public:
    // Loads the kept sessions and drops those of another password. Throws std::runtime_error for
    // sessions that cannot be read.
    SessionStore(std::filesystem::path file, const platform::Clock& clock,
                 std::string_view passwordHash);

    // A new session; returns its token (256 random bits, base64url). Throws
    // std::filesystem::filesystem_error when the sessions cannot be kept.
    std::string open() override;
    bool valid(std::string_view token) const override;
    void close(std::string_view token) override;
    void closeAll() override;
    double endedAllAt() const override;
    // Forgets ended sessions, and rewrites the file when it keeps any. Throws
    // std::filesystem::filesystem_error when the file cannot be rewritten: what it keeps then
    // still signs in nobody the drive has signed out, and the next sweep tries again.
    void sweep() override;

  private:
    struct Session {
        double expires = 0;
        std::string passwordFingerprint;
    };
    void save();  // the lock is held; throws std::filesystem::filesystem_error

    std::filesystem::path file_;
    const platform::Clock& clock_;
    std::string fingerprint_;
    mutable std::mutex mutex_;
    std::map<std::string, Session> byTokenHash_;
    double endedAll_ = 0;
    // The file still keeps sessions that have ended: a save failed since.
    bool saveOwed_ = false;
};

// How the session cookie is named and scoped, from where clients reach the drive.
struct CookieRules {
    std::string name;
    std::string path;
    bool secure = false;
};

// Secure when the drive serves TLS or clients reach it over https. A secure cookie at the root
// path gets the "__Host-" prefix, which browsers hold to that host alone; below the root it is
// scoped to the drive's path.
CookieRules cookieRules(std::string_view publicUrl, bool tls);

// The device mark's cookie: named like the session's, scoped alike.
CookieRules deviceCookieRules(const CookieRules& session);

// The Set-Cookie value that hands out a token, or ends the cookie when the token is empty.
std::string sessionCookie(const CookieRules& rules, std::string_view token, double maxAgeSeconds);

// Every value of a cookie in a Cookie request header, in the order sent. A page of the same site
// can set a cookie of the same name with another path or domain, which browsers send beside the
// drive's own: each value is worth trying.
std::vector<std::string> cookieValues(std::string_view header, std::string_view name);

// Ends every session kept in the data folder by rewriting its session file empty, as ended now. The
// caller holds the folder, so that no drive keeps sessions of its own in memory meanwhile. Throws
// std::runtime_error when the sessions cannot be rewritten.
void forgetSessions(const std::filesystem::path& dataDir,
                    const platform::Clock& clock = platform::systemClock());

}  // namespace drive
