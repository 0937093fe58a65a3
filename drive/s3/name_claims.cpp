#include "drive/s3/name_claims.h"

#include "drive/limits.h"
#include "drive/s3/s3_storage.h"
#include "drive/s3/versions.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace drive {
namespace {

// The longest an address for a key can be used: a multipart upload's part addresses.
constexpr double CLAIM_SECONDS = STALE_UPLOAD_SECONDS;
// Claims written at once while signing many files.
constexpr std::size_t CLAIMS_AT_ONCE = 16;
// The store's longest key; a longer record name is replaced by the key's digest.
constexpr std::size_t STORE_KEY_MAX = 1024;

std::string claimsFolder() { return std::string(DRIVE_RECORDS_PREFIX) + "names/"; }

}  // namespace

NameClaims::NameClaims(const s3::S3Config& config, const platform::Clock& clock,
                       std::int64_t listPage)
    : client_(config, clock), clock_(clock), listPage_(listPage) {}

std::string NameClaims::recordOf(const std::string& key) const {
    const std::string record = claimsFolder() + key;
    if (record.size() <= STORE_KEY_MAX) return record;
    return std::string(DRIVE_RECORDS_PREFIX) + "long-names/" + s3::sha256Hex(key);
}

std::optional<std::string> NameClaims::claim(const std::string& key) const {
    const std::string record = recordOf(key);
    const std::string mine = client_.putObject(record, "", "application/octet-stream");
    const double now = clock_.now();
    // Newest first: the last live one is the oldest.
    const auto versions = versionsOf(client_, record, listPage_);
    const auto oldest = std::find_if(versions.rbegin(), versions.rend(), [&](const auto& version) {
        return !version.deleteMarker && version.lastModified + CLAIM_SECONDS > now;
    });
    if (oldest != versions.rend() && oldest->versionId == mine) return mine;
    client_.deleteObject(record, mine);
    return std::nullopt;
}

std::vector<std::optional<std::string>> NameClaims::claimAll(
    const std::vector<std::string>& keys) const {
    std::vector<std::optional<std::string>> won(keys.size());
    std::atomic<std::size_t> next = 0;
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&] {
        for (std::size_t i = next++; i < keys.size(); i = next++) {
            try {
                won[i] = claim(keys[i]);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t n = 1; n < std::min(keys.size(), CLAIMS_AT_ONCE); ++n)
        workers.emplace_back(work);
    work();
    for (auto& worker : workers) worker.join();
    if (failure) {
        // Claims that were won stay until their time: harmless, and the sweep ends them.
        std::rethrow_exception(failure);
    }
    return won;
}

void NameClaims::release(const std::string& key, const std::string& version) const {
    client_.deleteObject(recordOf(key), version);
}

void NameClaims::sweep() const {
    const double now = clock_.now();
    try {
        for (const std::string& folder :
             {claimsFolder(), std::string(DRIVE_RECORDS_PREFIX) + "long-names/"}) {
            s3::VersionQuery query{folder, "", "", false, listPage_};
            do {
                const s3::VersionListing page = client_.listVersions(query);
                for (const auto& version : page.versions) {
                    if (version.deleteMarker || version.lastModified + CLAIM_SECONDS <= now) {
                        client_.deleteObject(version.key, version.versionId);
                    }
                }
                query.keyMarker = page.nextKeyMarker;
                query.versionIdMarker = page.nextVersionIdMarker;
            } while (!query.keyMarker.empty());
        }
    } catch (const s3::S3Error&) {
        // Tried again at the next sweep.
    }
}

}  // namespace drive
