#include "drive/s3/name_claims.h"

#include "drive/limits.h"
#include "drive/s3/name_listing.h"
#include "drive/s3/s3_storage.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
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

// Runs work(0) … work(count - 1), at most `atOnce` at a time; rethrows the first failure once
// all have ended.
void forEachAtOnce(std::size_t count, std::size_t atOnce,
                   const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next = 0;
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t n = 1; n < std::min(count, atOnce); ++n) workers.emplace_back(worker);
    worker();
    for (auto& thread : workers) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

NameClaims::NameClaims(const s3::S3Config& config, const platform::Clock& clock,
                       std::int64_t listPage)
    : client_(config, clock), clock_(clock), listPage_(listPage) {}

std::string NameClaims::recordOf(const std::string& key) const {
    const std::string record = claimsFolder() + key;
    if (record.size() <= STORE_KEY_MAX) return record;
    return std::string(DRIVE_RECORDS_PREFIX) + "long-names/" + s3::sha256Hex(key);
}

std::optional<std::string> claimHolder(const std::vector<s3::ObjectVersion>& versions,
                                       double now) {
    // Newest first: the last live one is the oldest.
    const auto oldest = std::find_if(versions.rbegin(), versions.rend(), [&](const auto& version) {
        return !version.deleteMarker && version.lastModified + CLAIM_SECONDS > now;
    });
    if (oldest == versions.rend()) return std::nullopt;
    return oldest->versionId;
}

std::map<std::string, std::vector<s3::ObjectVersion>> NameClaims::versionsOfRecords(
    const std::set<std::string>& records) const {
    // One listing per folder of records, from just below the lowest to past the highest.
    std::map<std::string, std::pair<std::string, std::string>> spans;
    for (const std::string& record : records) {
        auto [span, fresh] = spans.try_emplace(folderOf(record), record, record);
        if (!fresh) span->second.second = record;  // the set is in order
    }
    std::map<std::string, std::vector<s3::ObjectVersion>> found;
    for (const auto& [folder, span] : spans) {
        s3::VersionQuery query{folder, justBelow(span.first), "", true, listPage_};
        while (true) {
            const s3::VersionListing page = client_.listVersions(query);
            for (const auto& version : page.versions) {
                if (records.contains(version.key)) found[version.key].push_back(version);
            }
            if (page.nextKeyMarker.empty() || page.nextKeyMarker > span.second) break;
            query.keyMarker = page.nextKeyMarker;
            query.versionIdMarker = page.nextVersionIdMarker;
        }
    }
    return found;
}

std::optional<std::string> NameClaims::claim(const std::string& key) const {
    return claimAll({key}).at(0);
}

std::vector<std::optional<std::string>> NameClaims::claimAll(
    const std::vector<std::string>& keys) const {
    std::vector<std::string> records(keys.size());
    std::vector<std::string> mine(keys.size());
    // Claims that are won stay until their time when a later step fails: harmless, and the
    // sweep ends them.
    forEachAtOnce(keys.size(), CLAIMS_AT_ONCE, [&](std::size_t i) {
        records[i] = recordOf(keys[i]);
        mine[i] = client_.putObject(records[i], "", "application/octet-stream");
    });
    const double now = clock_.now();
    const auto versions = versionsOfRecords({records.begin(), records.end()});
    std::vector<std::optional<std::string>> won(keys.size());
    std::vector<std::size_t> lost;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto found = versions.find(records[i]);
        if (found != versions.end() && claimHolder(found->second, now) == mine[i]) {
            won[i] = mine[i];
        } else {
            lost.push_back(i);
        }
    }
    forEachAtOnce(lost.size(), CLAIMS_AT_ONCE, [&](std::size_t n) {
        client_.deleteObject(records[lost[n]], mine[lost[n]]);
    });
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
