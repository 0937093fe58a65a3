#include "drive/s3/s3_storage.h"

#include "drive/common/drive_error.h"
#include "drive/common/limits.h"
#include "drive/s3/active_content.h"
#include "drive/s3/bucket_listing.h"
#include "drive/s3/name_listing.h"
#include "drive/s3/versions.h"
#include "drive/store/keys.h"
#include "drive/store/link.h"
#include "drive/store/part_list.h"
#include "platform/dispatch.h"
#include "platform/header_text.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace drive {

namespace {

// The most the store copies in one call.
constexpr std::int64_t COPY_MAX = std::int64_t{5} << 30;

ObjectInfo objectOf(const std::string& key, const s3::ObjectHead& head) {
    return {key,
            head.versionId,
            head.contentType,
            std::string(platform::unquotedEtag(head.etag)),
            head.size,
            head.lastModified};
}

}  // namespace

void requireFileKey(const std::string& key) {
    requireUsableKey(key);
    if (key.starts_with(DRIVE_RECORDS_PREFIX)) {
        throw DriveError(400, "Bad name " + quotedKey(key) + ": the folder " +
                                  DRIVE_RECORDS_PREFIX + " holds the drive's own records");
    }
}

std::optional<std::string> versioningProblem(const std::string& status, const std::string& bucket) {
    if (status == "Enabled") return std::nullopt;
    return "The bucket " + bucket + " does not keep versions" +
           (status == "Suspended" ? " (versioning is suspended)" : "") +
           ". Links name the version they were made for, so that an upload address used again "
           "cannot change what they serve. Turn versioning on, e.g. with: aws s3api "
           "put-bucket-versioning --bucket " +
           bucket + " --versioning-configuration Status=Enabled";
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

S3Storage::S3Storage(s3::S3Config config, const platform::Clock& clock, std::int64_t listPage,
                     SessionShare share)
    : client_(config, clock),
      clock_(clock),
      listPage_(listPage),
      keys_(config, clock, listPage, share),
      recent_(clock) {}

S3Storage::~S3Storage() { settles_.wait(); }

void S3Storage::checkBucket() const {
    try {
        // Both at once, so that two connections are warm: a request's first calls go out in
        // pairs.
        std::string status;
        platform::allAtOnce(
            {[&] { client_.listObjects({.maxKeys = 1}); }, [&] { status = client_.versioning(); }});
        if (auto problem = versioningProblem(status, client_.config().bucket)) {
            throw std::runtime_error(*problem);
        }
    } catch (const s3::S3Error& error) {
        throw std::runtime_error(std::string(error.what()) + " for the bucket " +
                                 client_.config().bucket);
    }
}

std::optional<s3::ObjectHead> S3Storage::head(const std::string& key,
                                              const std::string& versionId) const {
    try {
        return client_.headObject(key, versionId);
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

std::vector<Storage::SignedPut> S3Storage::signPuts(const std::vector<WantedPut>& files,
                                                    const std::string& run,
                                                    const std::string& session) {
    const std::vector<std::string> keys = keys_.reserve(files, PUT_ADDRESS_SECONDS, run, session);
    std::vector<SignedPut> puts;
    puts.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        puts.push_back(
            {keys[i], client_.presignPut(keys[i], files[i].contentType,
                                         static_cast<std::int64_t>(PUT_ADDRESS_SECONDS))});
    }
    return puts;
}

Storage::SignedUpload S3Storage::startUpload(const WantedPut& file, std::int64_t parts,
                                             const std::string& run, const std::string& session) {
    if (parts < 1 || parts > PARTS_MAX) {
        throw DriveError(400, "An upload has from 1 to " + std::to_string(PARTS_MAX) + " parts");
    }
    const std::string& contentType = file.contentType;
    // The upload is opened while the key's claim is confirmed: opening one holds no name, and
    // one opened on a key given up is aborted.
    std::string openedKey;
    std::string openedId;
    std::optional<s3::S3Error> openFailure;
    const std::string key =
        keys_
            .reserve({file}, STALE_UPLOAD_SECONDS, run, session,
                     [&](const std::vector<std::string>& keys) {
                         openedKey = keys.at(0);
                         try {
                             openedId = client_.createMultipartUpload(openedKey, contentType);
                         } catch (const s3::S3Error& error) {
                             openFailure.emplace(error);
                         }
                     })
            .at(0);
    std::string id;
    if (openedKey == key && !openFailure) {
        id = openedId;
    } else {
        if (!openedId.empty()) abortQuietly(openedKey, openedId);
        try {
            if (openedKey == key) throw *openFailure;
            id = client_.createMultipartUpload(key, contentType);
        } catch (const s3::S3Error& error) {
            keys_.release(key);
            throw storeError(error);
        }
    }
    SignedUpload upload{id, key, {}};
    upload.urls.reserve(static_cast<std::size_t>(parts));
    for (std::int64_t part = 1; part <= parts; ++part) {
        upload.urls.push_back(
            client_.presignPart(key, id, part, static_cast<std::int64_t>(PART_ADDRESS_SECONDS)));
    }
    std::lock_guard lock(mutex_);
    uploads_[id] = {key, parts, contentType};
    return upload;
}

void S3Storage::abortQuietly(const std::string& key, const std::string& uploadId) const {
    try {
        client_.abortMultipartUpload(key, uploadId);
    } catch (const s3::S3Error&) {
        // The sweep aborts it once it is stale.
    }
}

ObjectInfo S3Storage::completeUpload(const std::string& uploadId, const std::string& key,
                                     const std::vector<PartEtag>& parts) {
    requireFileKey(key);
    std::int64_t count = 0;
    std::string contentType;
    {
        std::lock_guard lock(mutex_);
        const auto found = uploads_.find(uploadId);
        if (found != uploads_.end()) {
            if (found->second.key != key) {
                throw DriveError(400, "The key does not belong to this upload");
            }
            count = found->second.parts;
            contentType = found->second.contentType;
        }
    }
    // The store accepts any increasing part numbers; the drive wants exactly 1 to count. An
    // upload from before a restart has no known count: then at least no gap is let through.
    checkPartList(parts, count);

    std::vector<s3::CompletedPart> list;
    list.reserve(parts.size());
    for (const auto& part : parts) list.push_back({part.number, part.etag});
    s3::S3Client::Completed completed;
    try {
        completed = client_.completeMultipartUpload(key, uploadId, list);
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
    }
    ObjectInfo object;
    object.key = key;
    object.id = completed.versionId;
    object.contentType = contentType;
    object.etag = platform::unquotedEtag(completed.etag);
    settleLater(object, parts);
    return object;
}

void S3Storage::settleLater(const ObjectInfo& completed, std::vector<PartEtag> parts) {
    {
        std::lock_guard lock(mutex_);
        ++settling_[completed.key];
    }
    settles_.enter();
    platform::async([this, completed, parts = std::move(parts)] {
        settle(completed, parts);
        {
            std::lock_guard lock(mutex_);
            if (--settling_[completed.key] == 0) settling_.erase(completed.key);
        }
        settled_.notify_all();
        settles_.leave();
    });
}

void S3Storage::settle(const ObjectInfo& completed, const std::vector<PartEtag>& parts) {
    const double asked = clock_.now();
    // Both at once: the claim may go as soon as the object is stored, which it is.
    platform::allAtOnce({[&] { keys_.release(completed.key); },
                         [&] {
                             try {
                                 const auto stored =
                                     client_.headObject(completed.key, completed.id);
                                 if (!stored) return;  // deleted meanwhile
                                 ObjectInfo object = objectOf(completed.key, *stored);
                                 // An object that is not the parts that were sent goes again,
                                 // before any lookup can link it.
                                 if (!madeOfParts(object.etag, parts)) {
                                     try {
                                         remove(completed.key);
                                     } catch (const DriveError&) {
                                         // A lookup then finds it; the store is failing anyway.
                                     }
                                     return;
                                 }
                                 if (!completed.id.empty()) object.id = completed.id;
                                 recent_.remember(object, asked);
                             } catch (const s3::S3Error&) {
                                 // Then a lookup asks the store.
                             }
                         }});
}

void S3Storage::awaitSettled(const std::string& key) {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return !settling_.contains(key); });
}

void S3Storage::abortUpload(const std::string& uploadId, const std::string& key) {
    requireFileKey(key);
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
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        started = uploads_.erase(uploadId) > 0;
    }
    if (started) keys_.release(key);
}

void S3Storage::remember(const ObjectInfo& object, double seen) {
    keys_.stored(object.key);
    recent_.remember(object, seen);
}

void S3Storage::learnFolderFrom(const std::string& key, double since) {
    s3::VersionListing page;
    try {
        page = client_.listVersions({folderOf(key), justBelow(key), "", true, listPage_});
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
    // Versions come newest first for each key. Only a key with one version, signed here for a
    // known type, is taken from the listing: anything else is asked about on its own.
    std::map<std::string, std::vector<const s3::ObjectVersion*>> byKey;
    for (const auto& version : page.versions) byKey[version.key].push_back(&version);
    for (const auto& [name, versions] : byKey) {
        const auto hold = keys_.find(name);
        const s3::ObjectVersion& latest = *versions.front();
        if (!hold || versions.size() != 1 || !latest.latest || latest.deleteMarker) continue;
        remember(
            {name, latest.versionId, hold->contentType,
             std::string(platform::unquotedEtag(latest.etag)), latest.size, latest.lastModified},
            since);
    }
}

std::optional<ObjectInfo> S3Storage::find(const std::string& key) {
    requireFileKey(key);
    // A completion whose object is being looked at is waited for: its answer is on its way.
    awaitSettled(key);
    if (auto object = recent_.find(key)) return object;
    // Links are asked for in key order after an upload: one listing answers the ones that follow.
    if (keys_.find(key)) {
        learnFolderFrom(key, clock_.now());
        if (auto object = recent_.find(key)) return object;
    }
    const double asked = clock_.now();
    auto object = firstVersion(key);
    if (!object) return std::nullopt;
    remember(*object, asked);
    return object;
}

void S3Storage::dropReplaysAfterDelete(const std::string& key,
                                       std::vector<s3::ObjectVersion>& versions) {
    const auto marker = std::find_if(versions.begin(), versions.end(),
                                     [](const s3::ObjectVersion& v) { return v.deleteMarker; });
    if (marker == versions.begin() || marker == versions.end()) return;
    const double deletedAt = marker->lastModified;
    std::optional<std::optional<double>> asked;
    const auto signedAfter = [&] {
        if (!asked) asked = keys_.heldSince(key, deletedAt);
        return *asked;
    };
    const double now = clock_.now();
    std::vector<s3::ObjectVersion> replays;
    for (auto version = versions.begin(); version != marker; ++version) {
        if (replayAfterDelete(*version, deletedAt, signedAfter, now)) replays.push_back(*version);
    }
    deleteVersions(client_, replays);
    std::erase_if(versions, [&](const s3::ObjectVersion& version) {
        return std::any_of(replays.begin(), replays.end(), [&](const s3::ObjectVersion& replay) {
            return replay.versionId == version.versionId;
        });
    });
}

std::optional<ObjectInfo> S3Storage::firstVersion(const std::string& key) {
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        stopping = stopping_.contains(key);
    }
    // A version gone by the time it is looked at was deleted meanwhile: with its file, or by
    // another drive stopping the file's sharing, whose copy is the file now. A second look tells.
    for (int look = 0; look < 2; ++look) {
        std::string served;
        try {
            auto versions = versionsOf(client_, key, listPage_);
            if (!stopping) dropReplaysAfterDelete(key, versions);
            const VersionPlan plan = planVersions(versions, stopping);
            if (!plan.served) return std::nullopt;
            served = plan.served->versionId;
            deleteVersions(client_, plan.toDelete);
        } catch (const s3::S3Error& error) {
            throw storeError(error);
        }
        // The listing carries no content type; the version's own head does.
        if (const auto found = head(key, served)) {
            ObjectInfo object = objectOf(key, *found);
            object.id = served;
            return object;
        }
    }
    return std::nullopt;
}

std::string S3Storage::link(const ObjectInfo& object, bool inlineDisposition, std::int64_t days) {
    requireFileKey(object.key);
    const std::string disposition =
        contentDisposition(std::string(fileName(object.key)), inlineDisposition);
    return client_.presignGet(object.key, disposition, days * 86400, object.id,
                              servedAsDeclared(object.contentType) ? "" : DOWNLOAD_CONTENT_TYPE);
}

ObjectPage S3Storage::list(const std::string& prefix, bool folders, const std::string& after,
                           std::size_t limit) {
    try {
        return listBucket(client_, prefix, folders, after, limit);
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
}

void S3Storage::remove(const std::string& key) {
    requireFileKey(key);
    // From now on no listing begun earlier answers for the key.
    recent_.deleted(key);
    try {
        // Every version goes, so that no link made for any of them works any longer. A delete
        // marker stays, so that a lookup can tell what an address signed before it stores.
        const auto versions = versionsOf(client_, key, listPage_);
        if (versions.empty() || !versions.front().latest || versions.front().deleteMarker) {
            throw DriveError(404, "No such file");
        }
        client_.deleteObject(key);
        deleteVersions(client_, versions);
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
}

void S3Storage::stopSharing(const std::string& key) {
    // The version links are made for now is the one copied.
    const auto object = find(key);
    if (!object) throw DriveError(404, "No such file");
    if (object->size > COPY_MAX) {
        throw DriveError(501,
                         "Sharing of a file over 5 GiB cannot be stopped on this store; delete "
                         "the file instead");
    }
    // Links asked for from now on wait for the new version.
    recent_.forget(key);
    {
        std::lock_guard lock(mutex_);
        stopping_.insert(key);
    }
    struct Stopped {
        S3Storage& storage;
        const std::string& key;
        ~Stopped() {
            std::lock_guard lock(storage.mutex_);
            storage.stopping_.erase(storage.stopping_.find(key));
        }
    } stopped{*this, key};
    const double asked = clock_.now();
    try {
        std::string fresh = client_.copyObjectVersion(key, object->id, object->contentType);
        auto versions = versionsOf(client_, key, listPage_);
        // Not every store names the copy's version in its answer; then it is the newest.
        if (fresh.empty() && !versions.empty() && versions.front().latest) {
            fresh = versions.front().versionId;
        }
        if (fresh.empty() || fresh == object->id) {
            throw DriveError(502, "The object store made no new version");
        }
        // Every link names one of the others. A copy that is gone already (taken for an upload
        // address used again by another drive that met it first) leaves the file as it was.
        if (std::erase_if(versions, [&](const s3::ObjectVersion& version) {
                return version.versionId == fresh;
            }) == 0) {
            throw DriveError(502, "The object store lost the copy; try again");
        }
        deleteVersions(client_, versions);
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
    if (const auto copied = head(key)) remember(objectOf(key, *copied), asked);
}

void S3Storage::abortStaleUploads(double now) {
    std::string keyMarker;
    std::string uploadIdMarker;
    do {
        s3::PendingUploadPage page;
        try {
            page = client_.listPendingUploads("", keyMarker, uploadIdMarker, listPage_);
        } catch (const s3::S3Error&) {
            return;  // tried again at the next sweep
        }
        for (const auto& upload : page.uploads) {
            if (upload.initiated <= 0 || upload.initiated + STALE_UPLOAD_SECONDS > now) continue;
            try {
                client_.abortMultipartUpload(upload.key, upload.uploadId);
            } catch (const s3::S3Error&) {
                // Aborted meanwhile by another drive's sweep, or tried again at the next.
            }
            std::lock_guard lock(mutex_);
            uploads_.erase(upload.uploadId);
        }
        keyMarker = page.nextKeyMarker;
        uploadIdMarker = page.nextUploadIdMarker;
    } while (!keyMarker.empty());
}

void S3Storage::sweep() {
    const double now = clock_.now();
    recent_.sweep();
    keys_.sweep();
    abortStaleUploads(now);
}

}  // namespace drive
