#include "drive/s3/versions.h"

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
        query.keyMarker = listing.nextKeyMarker;
        query.versionIdMarker = listing.nextVersionIdMarker;
    }
}

void deleteVersions(const s3::S3Client& client, const std::vector<s3::ObjectVersion>& versions) {
    for (const auto& version : versions) client.deleteObject(version.key, version.versionId);
}

}  // namespace drive
