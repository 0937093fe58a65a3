#include "drive/s3/s3_storage.h"

#include "drive/drive_error.h"
#include "drive/limits.h"
#include "drive/store/keys.h"
#include "drive/store/link.h"

#include <algorithm>

namespace drive {

namespace {

std::string bare(const std::string& etag) {
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
        return etag.substr(1, etag.size() - 2);
    }
    return etag;
}

// The store accepts any increasing part numbers; the drive wants exactly 1 to count.
void checkPartList(const std::vector<PartEtag>& parts, std::int64_t count) {
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].number <= parts[i - 1].number) {
            throw DriveError(400, "The parts must be listed in order");
        }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto expected = static_cast<std::int64_t>(i + 1);
        if (parts[i].number != expected) {
            throw DriveError(400, "Part " + std::to_string(expected) + " is missing");
        }
    }
    const auto listed = static_cast<std::int64_t>(parts.size());
    if (listed == 0 || (count > 0 && listed < count)) {
        throw DriveError(400, "Part " + std::to_string(listed + 1) + " is missing");
    }
    if (count > 0 && listed > count) {
        throw DriveError(400, "The upload has " + std::to_string(count) + " parts");
    }
}

}  // namespace

s3::S3Config s3Settings(const Options& options, const char* accessKeyId,
                        const char* secretAccessKey) {
    if (!accessKeyId || !*accessKeyId || !secretAccessKey || !*secretAccessKey) {
        throw OptionsError(std::string("--store s3 needs the store's credentials in ") +
                           ACCESS_KEY_VARIABLE + " and " + SECRET_KEY_VARIABLE);
    }
    return {options.s3Endpoint,
            options.s3Bucket,
            options.s3Region,
            options.s3PathStyle,
            {accessKeyId, secretAccessKey}};
}

DriveError storeError(const s3::S3Error& error) {
    const std::string& code = error.code;
    if (code == "NoSuchUpload" || (code == "NoSuchKey" && error.status == 404)) {
        return DriveError(404, "No such upload");
    }
    if (code == "InvalidPart") return DriveError(400, "A part does not match its ETag");
    if (code == "InvalidPartOrder") return DriveError(400, "The parts must be listed in order");
    if (code == "EntityTooSmall") {
        return DriveError(400, "Every part but the last must be 5 MiB or more");
    }
    if (error.status == 0) return DriveError(502, "The object store cannot be reached");
    return DriveError(502, "The object store refused the request");
}

S3Storage::S3Storage(s3::S3Config config, const platform::Clock& clock)
    : client_(std::move(config), clock), clock_(clock) {}

std::optional<s3::ObjectHead> S3Storage::head(const std::string& key) const {
    try {
        return client_.headObject(key);
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
}

bool S3Storage::uploadStillOpen(const std::string& key, const std::string& uploadId) const {
    try {
        return client_.uploadExists(key, uploadId);
    } catch (const s3::S3Error&) {
        return true;  // unknown: the original error stands
    }
}

std::string S3Storage::reserveKey(const std::string& wanted, double seconds,
                                  const std::string& run) {
    for (int n = 1; n <= NUMBERED_NAMES_MAX; ++n) {
        const std::string key = n == 1 ? wanted : numberedKey(wanted, n);
        if (auto problem = keyProblem(key)) {
            throw DriveError(400, "Bad name " + quotedKey(key) + ": " + *problem);
        }
        const auto held = [&] {
            const auto found = reservedUntil_.find(key);
            if (found == reservedUntil_.end() || found->second.until <= clock_.now()) return false;
            return run.empty() || found->second.run != run;
        };
        {
            std::lock_guard lock(mutex_);
            if (held()) continue;
        }
        // Asked without the lock: the store may be slow, and other requests go on meanwhile.
        if (head(key)) continue;
        std::lock_guard lock(mutex_);
        if (held()) continue;  // taken by another request while we asked
        reservedUntil_[key] = {clock_.now() + seconds, run};
        return key;
    }
    throw DriveError(409, "Too many files are named " + quotedKey(wanted));
}

Storage::SignedPut S3Storage::signPut(const std::string& wantedKey, const std::string& contentType,
                                      const std::string& run) {
    const std::string key = reserveKey(wantedKey, PUT_ADDRESS_SECONDS, run);
    return {key,
            client_.presignPut(key, contentType, static_cast<std::int64_t>(PUT_ADDRESS_SECONDS))};
}

Storage::SignedUpload S3Storage::startUpload(const std::string& wantedKey,
                                             const std::string& contentType, std::int64_t parts,
                                             const std::string& run) {
    if (parts < 1 || parts > PARTS_MAX) {
        throw DriveError(400, "An upload has from 1 to " + std::to_string(PARTS_MAX) + " parts");
    }
    const std::string key = reserveKey(wantedKey, STALE_UPLOAD_SECONDS, run);
    std::string id;
    try {
        id = client_.createMultipartUpload(key, contentType);
    } catch (const s3::S3Error& error) {
        std::lock_guard lock(mutex_);
        reservedUntil_.erase(key);
        throw storeError(error);
    }
    SignedUpload upload{id, key, {}};
    upload.urls.reserve(static_cast<std::size_t>(parts));
    for (std::int64_t part = 1; part <= parts; ++part) {
        upload.urls.push_back(
            client_.presignPart(key, id, part, static_cast<std::int64_t>(PART_ADDRESS_SECONDS)));
    }
    std::lock_guard lock(mutex_);
    uploads_[id] = {key, parts};
    return upload;
}

ObjectInfo S3Storage::completeUpload(const std::string& uploadId, const std::string& key,
                                     const std::vector<PartEtag>& parts) {
    std::int64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = uploads_.find(uploadId);
        if (found != uploads_.end()) {
            if (found->second.key != key) {
                throw DriveError(400, "The key does not belong to this upload");
            }
            count = found->second.parts;
        }
    }
    // An upload from before a restart has no known count: then at least no gap is let through.
    checkPartList(parts, count);

    std::vector<s3::CompletedPart> list;
    list.reserve(parts.size());
    for (const auto& part : parts) list.push_back({part.number, part.etag});
    try {
        client_.completeMultipartUpload(key, uploadId, list);
    } catch (const s3::S3Error& error) {
        // Some stores answer a completion of an aborted upload with a server error.
        if (error.status >= 500 && !uploadStillOpen(key, uploadId)) {
            throw DriveError(404, "No such upload");
        }
        throw storeError(error);
    }
    {
        std::lock_guard lock(mutex_);
        uploads_.erase(uploadId);
        reservedUntil_.erase(key);
    }
    // The store's answer to the completion may carry no ETag; the object's own head does.
    auto object = find(key);
    if (!object) throw DriveError(502, "The object store lost the completed upload");
    return *object;
}

void S3Storage::abortUpload(const std::string& uploadId, const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        const auto found = uploads_.find(uploadId);
        if (found != uploads_.end() && found->second.key != key) {
            throw DriveError(400, "The key does not belong to this upload");
        }
    }
    try {
        client_.abortMultipartUpload(key, uploadId);
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
    std::lock_guard lock(mutex_);
    if (uploads_.erase(uploadId) > 0) reservedUntil_.erase(key);
}

std::optional<ObjectInfo> S3Storage::find(const std::string& key) {
    const auto found = head(key);
    if (!found) return std::nullopt;
    const std::string etag = bare(found->etag);
    // The ETag names the stored bytes, as an identifier does in the local store.
    return ObjectInfo{key, etag, found->contentType, etag, found->size, found->lastModified};
}

std::string S3Storage::link(const ObjectInfo& object, bool inlineDisposition, std::int64_t days) {
    const std::string disposition =
        contentDisposition(std::string(fileName(object.key)), inlineDisposition);
    return client_.presignGet(object.key, disposition, days * 86400);
}

ObjectPage S3Storage::list(const std::string& prefix, bool folders, const std::string& after,
                           std::size_t limit) {
    // Objects and folders in key order. The store names a folder again when the listing starts
    // just after it (its keys sort after it), but its keys were all on earlier pages: drop it.
    struct Entry {
        std::string key;
        std::optional<ObjectInfo> object;
    };
    std::vector<Entry> entries;
    s3::ListQuery query{prefix, after, "", folders, static_cast<std::int64_t>(limit) + 1};
    bool more = true;
    try {
        while (more && entries.size() <= limit) {
            const s3::Listing listing = client_.listObjects(query);
            for (const auto& object : listing.objects) {
                const std::string etag = bare(object.etag);
                entries.push_back({object.key, ObjectInfo{object.key, etag, "", etag, object.size,
                                                          object.lastModified}});
            }
            for (const auto& folder : listing.folders) {
                if (folder != after) entries.push_back({folder, std::nullopt});
            }
            more = !listing.nextToken.empty();
            query.continuationToken = listing.nextToken;
        }
    } catch (const s3::S3Error& error) {
        throw storeError(error);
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

void S3Storage::remove(const std::string& key) {
    // The store answers a delete of a missing key as a success.
    if (!head(key)) throw DriveError(404, "No such file");
    try {
        client_.deleteObject(key);
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
}

void S3Storage::sweep() {
    const double now = clock_.now();
    {
        std::lock_guard lock(mutex_);
        std::erase_if(reservedUntil_, [&](const auto& entry) { return entry.second.until <= now; });
    }
    try {
        for (const auto& upload : client_.listPendingUploads("")) {
            if (upload.initiated <= 0 || upload.initiated + STALE_UPLOAD_SECONDS > now) continue;
            client_.abortMultipartUpload(upload.key, upload.uploadId);
            std::lock_guard lock(mutex_);
            uploads_.erase(upload.uploadId);
        }
    } catch (const s3::S3Error&) {
        // Tried again at the next sweep.
    }
}

}  // namespace drive
