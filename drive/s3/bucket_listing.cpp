#include "drive/s3/bucket_listing.h"

#include "drive/s3/s3_storage.h"
#include "drive/store/part_list.h"
#include "platform/header_text.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace drive {

ObjectPage listBucket(const s3::S3Client& client, const std::string& prefix, bool folders,
                      const std::string& after, std::size_t limit) {
    // Objects and folders in key order. The store names a folder again when the listing starts
    // just after it (its keys sort after it), but its keys were all on earlier pages: drop it.
    // The drive's own records are no one's files.
    struct Entry {
        std::string key;
        std::optional<ObjectInfo> object;
    };
    std::vector<Entry> entries;
    s3::ListQuery query{prefix, after, "", folders, static_cast<std::int64_t>(limit) + 1};
    bool more = true;
    while (more && entries.size() <= limit) {
        const s3::Listing listing = client.listObjects(query);
        for (const auto& object : listing.objects) {
            if (object.key.starts_with(DRIVE_RECORDS_PREFIX)) continue;
            entries.push_back(
                {object.key,
                 ObjectInfo{object.key, "", "", std::string(platform::unquotedEtag(object.etag)),
                            object.size, object.lastModified}});
        }
        for (const auto& folder : listing.folders) {
            if (folder != after && !folder.starts_with(DRIVE_RECORDS_PREFIX)) {
                entries.push_back({folder, std::nullopt});
            }
        }
        more = !listing.nextToken.empty();
        query.continuationToken = listing.nextToken;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });

    ObjectPage page;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
        if (entries[i].object) {
            page.objects.push_back(*entries[i].object);
        } else {
            page.folders.push_back(entries[i].key);
        }
    }
    if (entries.size() > limit || (more && !entries.empty())) {
        page.next = entries[std::min(entries.size(), limit) - 1].key;
    }
    return page;
}

}  // namespace drive
