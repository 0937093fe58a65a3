/*
 * Reads the version history of one key from S3 and decides what to make of it. versionsOf gathers
 * the history page by page, replayAfterDelete judges a single version stored after a delete, and
 * planVersions picks the version to serve and a list that deleteVersions can carry out. The two
 * judgements change nothing in the bucket.
 */
#include "drive/s3/versions.h"

#include "drive/common/limits.h"

#include <algorithm>
#include <iterator>

namespace drive {

std::vector<s3::ObjectVersion> versionsOf(const s3::S3Client& client, const std::string& key,
                                          std::int64_t page) {
    // The key's own versions come first among the keys it is a prefix of.
    std::vector<s3::ObjectVersion> found;
    s3::VersionQuery query{key, "", "", false, page};
    while (true) {
        const s3::VersionListing listing = client.listVersions(query);
        for (const auto& version : listing.versions) {
            if (version.key != key) return found;
            found.push_back(version);
        }
        if (listing.nextKeyMarker.empty()) return found;
        // Both markers move together, since a page may end in the middle of one key's versions.
        query.keyMarker = listing.nextKeyMarker;
        query.versionIdMarker = listing.nextVersionIdMarker;
    }
}

void deleteVersions(const s3::S3Client& client, const std::vector<s3::ObjectVersion>& versions) {
    for (const auto& version : versions) client.deleteObject(version.key, version.versionId);
}

bool replayAfterDelete(const s3::ObjectVersion& version, double deletedAt,
                       const std::function<std::optional<double>()>& signedAfter, double now) {
    // A whole-file address is checked when its request begins; its body may take a while.
    constexpr double LAST_BODY_SECONDS = 3600;
    const double stored = version.lastModified;
    if (version.deleteMarker || version.etag.find('-') != std::string::npos) return false;
    if (stored >= deletedAt + PUT_ADDRESS_SECONDS + LAST_BODY_SECONDS) return false;
    if (const auto signedSince = signedAfter()) return stored < *signedSince;
    // The claim of an address used for it was written at most PUT_ADDRESS_SECONDS before.
    return now < stored - PUT_ADDRESS_SECONDS + STALE_UPLOAD_SECONDS;
}

VersionPlan planVersions(const std::vector<s3::ObjectVersion>& versions, bool stopping) {
    VersionPlan plan;
    if (versions.empty() || versions.front().deleteMarker) return plan;
    const auto since = std::find_if(versions.begin(), versions.end(),
                                    [](const s3::ObjectVersion& v) { return v.deleteMarker; });
    // The newest version is no delete marker, so `since` is past begin() and has a predecessor.
    // For v3, v2, marker, v1 this is v2, and only v3 can be deleted.
    const s3::ObjectVersion& first = *std::prev(since);
    plan.served = first;
    const bool storedWhole = first.etag.find('-') == std::string::npos;
    if (stopping || !storedWhole) return plan;
    for (auto version = versions.begin(); version != std::prev(since); ++version) {
        if (version->etag != first.etag) plan.toDelete.push_back(*version);
    }
    return plan;
}

}  // namespace drive
