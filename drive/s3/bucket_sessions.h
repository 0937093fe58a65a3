#pragma once

#include "drive/auth/password.h"
#include "drive/auth/sessions.h"
#include "drive/auth/token_mac.h"
#include "drive/s3/s3_client.h"
#include "platform/clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace drive {

// Sign-in sessions kept in the bucket, so that every drive serving it accepts a session made
// through any of them and a sign-out through one ends it for all. Each session is a small
// record under the drive's records folder, named by the SHA-256 of its token (the record alone
// signs nobody in) and holding its expiry and the fingerprint of the password it was opened
// under. A session found valid is trusted for a few seconds before its record is read again, so
// a client's run of requests costs one read of the store, not one per request: a sign-out is
// refused at once on the drive it went through, and on the others within those seconds.
// Tokens carry a MAC under the password's hash (TokenMac), so a made-up one, as a client may
// send a fresh one with every request, is refused without reading the store.
class BucketSessions final : public Sessions {
  public:
    // How long a session found valid is trusted before its record is read again.
    static constexpr double TRUST_SECONDS = 10;

    BucketSessions(const s3::S3Config& config, const platform::Clock& clock,
                   std::string_view passwordHash);

    // Each throws std::runtime_error when the store cannot be reached.
    std::string open() override;
    // False too when the store cannot be reached.
    bool valid(std::string_view token) const override;
    void close(std::string_view token) override;
    void closeAll() override;
    // Read from the store at most once in TRUST_SECONDS; "now" when it cannot be read.
    double endedAllAt() const override;
    // Deletes the records of ended sessions, of every drive. Safe to run from all at once.
    void sweep() override;

  private:
    // Deletes the session records the predicate picks, through every page.
    void deleteRecords(const std::function<bool(const s3::ObjectVersion&)>& picked);

    // Whether the session is trusted without reading its record; the lock is held.
    bool trusted(const std::string& tokenHash, double now) const;
    void forget(const std::string& tokenHash);

    s3::S3Client client_;
    const platform::Clock& clock_;
    std::string fingerprint_;
    TokenMac tokens_;
    mutable std::mutex mutex_;
    // When every session was last ended, as last read, and until when that reading holds.
    mutable double endedAll_ = 0;
    mutable double endedAllReadUntil_ = 0;
    // Sessions found valid moments ago, by the SHA-256 of their token: until when they are
    // trusted.
    mutable std::map<std::string, double> trustedUntil_;
    // Tokens found to name no live session moments ago: until when they are refused unread.
    mutable std::map<std::string, double> unknownUntil_;
    std::uint64_t closings_ = 0;  // sessions ended through this drive so far
};

// The password hash every drive on the bucket shares, kept in the drive's records folder: the
// kept one when it matches the password, else a new one, which is then kept (and so ends the
// sessions opened under the old password). Throws std::runtime_error.
std::string sharedPasswordHash(const s3::S3Config& config, std::string_view password,
                               HashCost cost = HashCost::Interactive);

}  // namespace drive
