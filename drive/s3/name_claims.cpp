/*
 * Settles which drive gets a name by writing a claim into the bucket and then looking at what was
 * there before it. write() groups the keys by folder and puts one JSON list per folder as a new
 * version of that folder's record; confirm() must follow, since it lists the versions and sees
 * whether an older live one names the same key. Both fill keysByVersion_, the memory of what
 * versions list, guarded by mutex_, which is let go before a call to the store. release() ends a
 * claim early and sweep() removes lapsed ones.
 */
#include "drive/s3/name_claims.h"

#include "drive/common/limits.h"
#include "drive/s3/name_listing.h"
#include "drive/s3/s3_storage.h"
#include "drive/s3/versions.h"
#include "platform/dispatch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace drive {
namespace {

// The longest an address for a key can be used: a multipart upload's part addresses.
constexpr double CLAIM_SECONDS = STALE_UPLOAD_SECONDS;
// Folders claimed at once while signing the files of many folders.
constexpr std::size_t FOLDERS_AT_ONCE = 16;
// Other drives' claims of one folder read at once.
constexpr std::size_t VERSIONS_AT_ONCE = 16;
// Versions whose keys are remembered; past that the memory starts afresh.
constexpr std::size_t REMEMBERED_MAX = 4096;

std::string claimsFolder() { return std::string(DRIVE_RECORDS_PREFIX) + "claims/"; }

// A folder's claim record, named by the folder's digest: any folder, however long, fits.
std::string recordOf(const std::string& folder) { return claimsFolder() + s3::sha256Hex(folder); }

// A delete marker counts as lapsed at once. The store stamped lastModified while `now` comes from
// this drive's clock, so a difference between the two clocks shifts the end of a claim by as much.
bool live(const s3::ObjectVersion& version, double now) {
    return !version.deleteMarker && version.lastModified + CLAIM_SECONDS > now;
}

}  // namespace

std::vector<std::string> olderLiveClaims(const std::vector<s3::ObjectVersion>& versions,
                                         const std::string& mine, double now) {
    const auto found = std::find_if(versions.begin(), versions.end(),
                                    [&](const auto& version) { return version.versionId == mine; });
    if (found == versions.end()) {
        throw std::runtime_error("The object store did not list a claim just written");
    }
    // With versions v4, v3, v2, v1 and `mine` = v3, v4 is passed over as newer and the walk takes
    // in v2 and v1; if v2 has lapsed, the result is v1 alone.
    std::vector<std::string> older;
    for (auto version = std::next(found); version != versions.end(); ++version) {
        if (live(*version, now)) older.push_back(version->versionId);
    }
    return older;
}

NameClaims::NameClaims(const s3::S3Config& config, const platform::Clock& clock,
                       std::int64_t listPage)
    : client_(config, clock), clock_(clock), listPage_(listPage) {}

void NameClaims::remember(const std::string& version, std::vector<std::string> keys) const {
    std::lock_guard lock(mutex_);
    // Dropping the memory costs further reads in keysOf(), and release() no longer knows the
    // claims it held, so those last until their lifetime ends.
    if (keysByVersion_.size() >= REMEMBERED_MAX) keysByVersion_.clear();
    keysByVersion_[version] = std::move(keys);
}

std::vector<std::string> NameClaims::keysOf(const std::string& record,
                                            const std::string& version) const {
    {
        // The lock covers the lookup and not the read below, so two threads may fetch the same
        // version at once; both then remember the same list.
        std::lock_guard lock(mutex_);
        const auto known = keysByVersion_.find(version);
        if (known != keysByVersion_.end()) return known->second;
    }
    // A version gone meanwhile (swept, or given up) holds nothing.
    std::vector<std::string> keys;
    if (const auto body = client_.getObject(record, version)) {
        // The parser is told not to throw: a body that is not JSON gives a value that is no array,
        // and it counts, and is remembered, as listing no keys.
        const auto listed = nlohmann::json::parse(*body, nullptr, false);
        if (listed.is_array()) {
            for (const auto& key : listed) {
                if (key.is_string()) keys.push_back(key.get<std::string>());
            }
        }
    }
    remember(version, keys);
    return keys;
}

std::vector<bool> NameClaims::wonInFolder(const std::string& record, const std::string& version,
                                          const std::vector<std::string>& keys) const {
    const double now = clock_.now();
    std::vector<std::string> older;
    // olderLiveClaims() reports a claim missing from the listing as a plain runtime_error, which
    // leaves here as an S3Error with status 500. A store error is caught first and keeps its own
    // status and code.
    try {
        older = olderLiveClaims(versionsOf(client_, record, listPage_), version, now);
    } catch (const s3::S3Error&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw s3::S3Error(error.what(), 500, "");
    }
    // Claims of other drives not read before are read all at once, in one round trip.
    std::vector<std::vector<std::string>> listed(older.size());
    platform::forEachAtOnce(older.size(), VERSIONS_AT_ONCE,
                            [&](std::size_t v) { listed[v] = keysOf(record, older[v]); });
    std::set<std::string> heldBefore;
    for (auto& keysOfVersion : listed) {
        for (std::string& key : keysOfVersion) heldBefore.insert(std::move(key));
    }
    // A key in an older live list is lost whether or not that claim's own drive won it, for the
    // lists do not say who won.
    std::vector<bool> won(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) won[i] = !heldBefore.contains(keys[i]);
    return won;
}

NameClaims::Written NameClaims::write(const std::vector<std::string>& keys) const {
    // Indices are kept so that confirm() can put results back in the caller's order: a/x, b/y, a/z
    // give folder a/ the indices 0 and 2, and b/ the index 1.
    std::map<std::string, std::vector<std::size_t>> byFolder;
    for (std::size_t i = 0; i < keys.size(); ++i) byFolder[folderOf(keys[i])].push_back(i);
    Written written;
    written.keys = keys;
    for (auto& [folder, indices] : byFolder) {
        written.folders.push_back({recordOf(folder), "", std::move(indices)});
    }
    // Claims written when another folder fails stay until their time: harmless, and the sweep
    // ends them.
    platform::forEachAtOnce(written.folders.size(), FOLDERS_AT_ONCE, [&](std::size_t f) {
        Written::Folder& folder = written.folders[f];
        std::vector<std::string> listed;
        for (std::size_t i : folder.indices) listed.push_back(keys[i]);
        folder.version =
            client_.putObject(folder.record, nlohmann::json(listed).dump(), "application/json");
        remember(folder.version, std::move(listed));
    });
    return written;
}

std::vector<std::optional<std::string>> NameClaims::confirm(const Written& written) const {
    std::vector<std::optional<std::string>> won(written.keys.size());
    platform::forEachAtOnce(written.folders.size(), FOLDERS_AT_ONCE, [&](std::size_t f) {
        const Written::Folder& folder = written.folders[f];
        std::vector<std::string> listed;
        for (std::size_t i : folder.indices) listed.push_back(written.keys[i]);
        const std::vector<bool> folderWon = wonInFolder(folder.record, folder.version, listed);
        for (std::size_t n = 0; n < folder.indices.size(); ++n) {
            // A key belongs to one folder, so no two folders write the same element; a lost key
            // keeps the empty value it started with.
            if (folderWon[n]) won[folder.indices[n]] = folder.version;
        }
    });
    return won;
}

void NameClaims::release(const std::string& key, const std::string& version) const {
    {
        std::lock_guard lock(mutex_);
        const auto known = keysByVersion_.find(version);
        if (known == keysByVersion_.end() || known->second != std::vector<std::string>{key}) {
            return;
        }
        // Forgotten before the delete, so a second release of the same version stops above without
        // asking the store. The delete names the version, so it removes that one and puts no
        // delete marker over the record.
        keysByVersion_.erase(known);
    }
    client_.deleteObject(recordOf(folderOf(key)), version);
}

std::optional<double> NameClaims::heldSince(const std::string& key, double since) const {
    const std::string record = recordOf(folderOf(key));
    const double now = clock_.now();
    // Newest first: the last live version that lists the key is the one holding it.
    std::optional<double> holder;
    for (const auto& version : versionsOf(client_, record, listPage_)) {
        if (!live(version, now)) continue;
        const auto keys = keysOf(record, version.versionId);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) holder = version.lastModified;
    }
    // For live claims on the key written at 300, 200 and 100 the loop ends with 100; with `since`
    // at 150 the answer is nothing.
    if (holder && *holder >= since) return holder;
    return std::nullopt;
}

void NameClaims::sweep() const {
    const double now = clock_.now();
    std::set<std::string> lapsed;
    try {
        // The folders under names/ and long-names/ hold the claims of earlier drives, one
        // record per key.
        for (const std::string& folder :
             {claimsFolder(), std::string(DRIVE_RECORDS_PREFIX) + "names/",
              std::string(DRIVE_RECORDS_PREFIX) + "long-names/"}) {
            s3::VersionQuery query{folder, "", "", false, listPage_};
            do {
                const s3::VersionListing page = client_.listVersions(query);
                for (const auto& version : page.versions) {
                    // Delete markers are never live, so they are removed along with the lapsed
                    // versions.
                    if (live(version, now)) continue;
                    client_.deleteObject(version.key, version.versionId);
                    lapsed.insert(version.versionId);
                }
                query.keyMarker = page.nextKeyMarker;
                query.versionIdMarker = page.nextVersionIdMarker;
            } while (!query.keyMarker.empty());
        }
    } catch (const s3::S3Error&) {
        // Tried again at the next sweep.
    }
    // Reached after a failed pass too, so versions deleted before the error are forgotten as well.
    std::lock_guard lock(mutex_);
    std::erase_if(keysByVersion_, [&](const auto& entry) { return lapsed.contains(entry.first); });
}

}  // namespace drive
