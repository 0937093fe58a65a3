/*
 * Keeps sign-in sessions as records in the bucket, so that they outlast a restart and hold for
 * each drive that uses the bucket with the same password hash. Opening one writes a record named
 * by the token's hash; checking one tests the token's MAC, then the answers in memory, then the
 * record. Answers are remembered for TRUST_SECONDS, which spares reads but lets a session ended by
 * another drive pass here until its trust runs out. The mutex guards those maps, the count of
 * closings and the time all sessions were ended, and is not held during calls to the store.
 */
#include "drive/s3/bucket_sessions.h"

#include "drive/common/encoding.h"
#include "drive/common/limits.h"
#include "drive/common/sodium_init.h"
#include "drive/s3/s3_storage.h"
#include "drive/s3/versions.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace drive {
namespace {

std::string sessionsFolder() { return std::string(DRIVE_RECORDS_PREFIX) + "sessions/"; }

// The name carries only the hash, so a listing of the bucket shows no token that could be sent.
std::string recordKey(const std::string& tokenHash) { return sessionsFolder() + tokenHash; }

// When every session was last ended: outside the sessions folder, which that ending empties.
std::string endedAllKey() { return std::string(DRIVE_RECORDS_PREFIX) + "sessions-ended"; }

// Keeps milliseconds: 12.5 becomes "12.500", which endedAllAt reads back as a number.
std::string timeText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Trusted sessions kept before the ones past their time are dropped.
constexpr std::size_t TRUSTED_MAX = 1000;

// Keeps a token's hash until `until`, while there is room once the expired ones are gone.
void remember(std::map<std::string, double>& until, const std::string& tokenHash, double now,
              double end) {
    // Call with the mutex held. When 1000 entries are still live the new one is not kept, which
    // costs only another read of the record next time.
    if (until.size() >= TRUSTED_MAX) {
        std::erase_if(until, [&](const auto& entry) { return entry.second <= now; });
    }
    if (until.size() < TRUSTED_MAX) until[tokenHash] = end;
}

}  // namespace

// Both the fingerprint and the token signer come from the password hash, so sessions opened under
// a different hash no longer pass.
BucketSessions::BucketSessions(const s3::S3Config& config, const platform::Clock& clock,
                               std::string_view passwordHash)
    : client_(config, clock),
      clock_(clock),
      fingerprint_(passwordFingerprint(passwordHash)),
      tokens_("vezo session", passwordHash) {}

// The record holds the expiry in whole seconds, a newline and the fingerprint. It is written
// before the token is returned, so a failed write hands out no token.
std::string BucketSessions::open() {
    // libsodium has to be initialized before its random bytes are drawn.
    ensureSodium();
    std::string token(32, '\0');
    randombytes_buf(token.data(), token.size());
    token = tokens_.sign(base64url(token));
    char expires[32];
    std::snprintf(expires, sizeof expires, "%.0f", clock_.now() + SESSION_SECONDS);
    try {
        client_.putObject(recordKey(s3::sha256Hex(token)),
                          std::string(expires) + "\n" + fingerprint_, "text/plain");
    } catch (const s3::S3Error& error) {
        throw std::runtime_error(std::string("Could not keep the session: ") + error.what());
    }
    return token;
}

// Call with the mutex held.
bool BucketSessions::trusted(const std::string& tokenHash, double now) const {
    const auto found = trustedUntil_.find(tokenHash);
    return found != trustedUntil_.end() && now < found->second;
}

// Raising `closings_` keeps a check that is reading the record right now from remembering the
// session as live.
void BucketSessions::forget(const std::string& tokenHash) {
    std::lock_guard lock(mutex_);
    trustedUntil_.erase(tokenHash);
    ++closings_;
}

bool BucketSessions::valid(std::string_view token) const {
    // Tokens made before they carried a MAC are over too.
    if (!tokens_.bodyOf(token)) return false;
    const std::string tokenHash = s3::sha256Hex(token);
    std::uint64_t closingsBefore = 0;
    {
        std::lock_guard lock(mutex_);
        if (trusted(tokenHash, clock_.now())) return true;
        if (auto it = unknownUntil_.find(tokenHash);
            it != unknownUntil_.end() && clock_.now() < it->second) {
            return false;
        }
        // Read under the same lock as the maps, so any closing after this look shows as a changed
        // count once the record is in.
        closingsBefore = closings_;
    }
    std::optional<std::string> record;
    try {
        record = client_.getObject(recordKey(tokenHash));
    } catch (const s3::S3Error&) {
        // A failed read refuses this request but is not remembered, so the next one asks the store
        // again.
        return false;
    }
    const double now = clock_.now();
    // A token that names no live session is not looked up again for a while, so a client that
    // repeats it costs no reads; no session can open under a token already sent.
    const auto unknown = [&] {
        std::lock_guard lock(mutex_);
        remember(unknownUntil_, tokenHash, now, now + TRUST_SECONDS);
        return false;
    };
    if (!record) return unknown();
    const auto newline = record->find('\n');
    if (newline == std::string::npos) return unknown();
    char* end = nullptr;
    // The number must end exactly at the newline: "120\n" passes, "120x\n" does not.
    const double expires = std::strtod(record->c_str(), &end);
    if (end != record->c_str() + newline || now >= expires ||
        record->substr(newline + 1) != fingerprint_) {
        return unknown();
    }
    std::lock_guard lock(mutex_);
    // A session ended here while its record was read may have been read before it ended.
    if (closings_ != closingsBefore) return true;
    // Trust stops at the session's own expiry when that comes before TRUST_SECONDS are over.
    remember(trustedUntil_, tokenHash, now, std::min(expires, now + TRUST_SECONDS));
    return true;
}

// Walks all versions, not only the latest, and deletes by version id: in a versioned bucket a
// plain delete would merely add a marker and leave the record readable underneath. Both markers
// must go into the next query, and an empty key marker ends the walk. Store errors become
// std::runtime_error, which sweep relies on.
void BucketSessions::deleteRecords(const std::function<bool(const s3::ObjectVersion&)>& picked) {
    try {
        s3::VersionQuery query{sessionsFolder(), "", "", false, 1000};
        do {
            const s3::VersionListing page = client_.listVersions(query);
            for (const auto& version : page.versions) {
                if (picked(version)) client_.deleteObject(version.key, version.versionId);
            }
            query.keyMarker = page.nextKeyMarker;
            query.versionIdMarker = page.nextVersionIdMarker;
        } while (!query.keyMarker.empty());
    } catch (const s3::S3Error& error) {
        throw std::runtime_error(std::string("Could not end the sessions: ") + error.what());
    }
}

// Memory forgets the session first, so that if the deletion fails, its trust here is already gone
// although its record may remain.
void BucketSessions::close(std::string_view token) {
    const std::string tokenHash = s3::sha256Hex(token);
    forget(tokenHash);
    try {
        deleteVersions(client_, versionsOf(client_, recordKey(tokenHash), 1000));
    } catch (const s3::S3Error& error) {
        throw std::runtime_error(std::string("Could not end the session: ") + error.what());
    }
}

void BucketSessions::closeAll() {
    const double now = clock_.now();
    {
        // Only trusted entries are dropped; the unknown ones are refusals and stay right.
        std::lock_guard lock(mutex_);
        trustedUntil_.clear();
        ++closings_;
        endedAll_ = now;
        endedAllReadUntil_ = now + TRUST_SECONDS;
    }
    try {
        // Written before the records are deleted, so a deletion that fails midway still leaves the
        // time for other drives to read.
        client_.putObject(endedAllKey(), timeText(now), "text/plain");
    } catch (const s3::S3Error& error) {
        throw std::runtime_error(std::string("Could not end the sessions: ") + error.what());
    }
    deleteRecords([](const s3::ObjectVersion&) { return true; });
}

// A missing record gives 0, for never. A failed read gives the present time and is not kept, so
// the next call tries again.
double BucketSessions::endedAllAt() const {
    const double now = clock_.now();
    {
        std::lock_guard lock(mutex_);
        if (now < endedAllReadUntil_) return endedAll_;
    }
    double ended = now;
    try {
        const auto record = client_.getObject(endedAllKey());
        ended = record ? std::strtod(record->c_str(), nullptr) : 0;
    } catch (const s3::S3Error&) {
        // Not known: nothing handed out so far is trusted.
        return now;
    }
    std::lock_guard lock(mutex_);
    // closeAll may have run during the read; the later time wins, so an older record cannot undo
    // it.
    endedAll_ = std::max(endedAll_, ended);
    endedAllReadUntil_ = now + TRUST_SECONDS;
    return endedAll_;
}

void BucketSessions::sweep() {
    // A record is written once, when its session opens, so its age tells when it ends.
    const double now = clock_.now();
    {
        std::lock_guard lock(mutex_);
        std::erase_if(trustedUntil_, [&](const auto& entry) { return entry.second <= now; });
        std::erase_if(unknownUntil_, [&](const auto& entry) { return entry.second <= now; });
    }
    try {
        deleteRecords([&](const s3::ObjectVersion& version) {
            // Superseded versions and delete markers stand for no live session, so they go
            // whatever their age.
            return !version.latest || version.deleteMarker ||
                   version.lastModified + SESSION_SECONDS <= now;
        });
    } catch (const std::runtime_error&) {
        // Tried again at the next sweep.
    }
}

// Returns the stored hash when the password still matches it. Sessions are bound to the hash text,
// so reusing it keeps them alive across restarts. With no record, or one of another password, a
// new hash replaces it, and sessions bound to the old one stop passing.
std::string sharedPasswordHash(const s3::S3Config& config, std::string_view password,
                               HashCost cost) {
    const s3::S3Client client(config);
    const std::string record = std::string(DRIVE_RECORDS_PREFIX) + "password-hash";
    try {
        if (auto kept = client.getObject(record); kept && verifyPassword(*kept, password)) {
            return *kept;
        }
        std::string hash = hashPassword(password, cost);
        client.putObject(record, hash, "text/plain");
        return hash;
    } catch (const s3::S3Error& error) {
        throw std::runtime_error(std::string("Could not keep the password's hash: ") +
                                 error.what());
    }
}

}  // namespace drive
