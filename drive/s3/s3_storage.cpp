#include "drive/s3/s3_storage.h"

#include "drive/common/drive_error.h"
#include "drive/common/limits.h"
#include "drive/s3/active_content.h"
#include "drive/s3/name_listing.h"
#include "drive/s3/versions.h"
#include "drive/store/keys.h"
#include "drive/store/link.h"
#include "drive/store/part_list.h"
#include "platform/header_text.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace drive {

namespace {

// How long an object listed or stored moments ago is answered from memory. Its link names its
// version, so an object deleted meanwhile through another drive gets a link that does not work,
// never one that serves other bytes.
constexpr double KNOWN_SECONDS = 60;

// The most the store copies in one call.
constexpr std::int64_t COPY_MAX = std::int64_t{5} << 30;

// A key from a request that may name a file in the bucket.
void requireFileKey(const std::string& key) {
    requireUsableKey(key);
    if (key.starts_with(DRIVE_RECORDS_PREFIX)) {
        throw DriveError(400, "Bad name " + quotedKey(key) + ": the folder " +
                                  DRIVE_RECORDS_PREFIX + " holds the drive's own records");
    }
}

ObjectInfo objectOf(const std::string& key, const s3::ObjectHead& head) {
    const std::string etag(platform::unquotedEtag(head.etag));
    return {key, head.versionId, head.contentType, etag, head.size, head.lastModified};
}

}  // namespace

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
      claims_(config, clock, listPage),
      share_(share),
      keys_(clock, share.keys) {}

void S3Storage::checkBucket() const {
    try {
        client_.listObjects({.maxKeys = 1});
        if (auto problem = versioningProblem(client_.versioning(), client_.config().bucket)) {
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

struct S3Storage::FolderNames {
    ListedStretch stretch;
    std::set<std::string> taken;
};

S3Storage::FolderNames S3Storage::listTaken(const std::string& folder, const std::string& lowest,
                                            const std::string& highest) const {
    FolderNames names;
    names.stretch.after = justBelow(lowest);
    s3::ListQuery query{folder, names.stretch.after, "", true, listPage_};
    try {
        while (true) {
            const s3::Listing page = client_.listObjects(query);
            for (const auto& object : page.objects) {
                names.taken.insert(object.key);
                names.stretch.through = std::max(names.stretch.through, object.key);
            }
            for (const auto& sub : page.folders) {
                names.stretch.through = std::max(names.stretch.through, sub);
            }
            if (page.nextToken.empty()) {
                names.stretch.complete = true;
                break;
            }
            if (names.stretch.through >= highest) break;
            query.continuationToken = page.nextToken;
        }
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
    return names;
}

std::map<std::string, S3Storage::FolderNames> S3Storage::listFolders(
    const std::vector<WantedPut>& files) const {
    std::map<std::string, std::pair<std::string, std::string>> spans;
    for (const auto& file : files) {
        requireFileKey(file.key);
        const std::string stem = stemOf(file.key);
        auto [entry, fresh] = spans.try_emplace(folderOf(file.key), stem, file.key);
        if (!fresh) {
            entry->second.first = std::min(entry->second.first, stem);
            entry->second.second = std::max(entry->second.second, file.key);
        }
    }
    std::map<std::string, FolderNames> listed;
    for (const auto& [folder, span] : spans) {
        listed.emplace(folder, listTaken(folder, span.first, span.second));
    }
    return listed;
}

bool S3Storage::storedAt(const std::map<std::string, FolderNames>& listed,
                         const std::string& key) const {
    const auto names = listed.find(folderOf(key));
    if (names != listed.end() && names->second.stretch.covers(key)) {
        return names->second.taken.contains(key);
    }
    return head(key).has_value();
}

void S3Storage::claimKeys(std::vector<KeyRoom::Taken>& taken, const std::vector<WantedPut>& files,
                          double seconds, const std::string& run, const std::string& session,
                          const KeyRoom::Stored& stored) {
    std::vector<std::size_t> unclaimed;
    std::vector<std::string> toClaim;
    std::set<std::string> unavailable;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        unavailable.insert(taken[i].key);
        const auto hold = keys_.find(taken[i].key);
        if (hold && !hold->claim.empty()) continue;
        unclaimed.push_back(i);
        toClaim.push_back(taken[i].key);
    }
    while (!unclaimed.empty()) {
        std::set<std::string> folders;
        for (const auto& key : toClaim) folders.insert(folderOf(key));
        countClaimWrites(session, folders.size());
        const auto claims = claims_.claimAll(toClaim);
        std::vector<std::size_t> again;
        toClaim.clear();
        for (std::size_t c = 0; c < unclaimed.size(); ++c) {
            const std::size_t i = unclaimed[c];
            if (claims[c]) {
                keys_.setClaim(taken[i].key, *claims[c]);
            } else {
                // Given up now: not the request's to give back any more.
                keys_.release(taken[i].key);
                taken[i].fresh = false;
                again.push_back(i);
            }
        }
        for (std::size_t i : again) {
            taken[i] = keys_.take(files[i], seconds, run, session, unavailable, stored);
            unavailable.insert(taken[i].key);
            toClaim.push_back(taken[i].key);
        }
        unclaimed = std::move(again);
    }
}

void S3Storage::countClaimWrites(const std::string& session, std::size_t writes) {
    if (session.empty()) return;
    const double now = clock_.now();
    std::lock_guard lock(mutex_);
    std::deque<double>& times = claimWrites_[session];
    while (!times.empty() && times.front() + STALE_UPLOAD_SECONDS <= now) times.pop_front();
    if (times.size() + writes > share_.claimWrites) throw tooManyClaims(share_.claimWrites);
    times.insert(times.end(), writes, now);
}

std::vector<std::string> S3Storage::reserveKeys(const std::vector<WantedPut>& files, double seconds,
                                                const std::string& run,
                                                const std::string& session) {
    keys_.requireRoom(session, files.size());
    std::vector<KeyRoom::Taken> taken;
    try {
        const std::map<std::string, FolderNames> listed = listFolders(files);
        const KeyRoom::Stored stored = [&](const std::string& key) {
            return storedAt(listed, key);
        };
        taken = keys_.takeAll(files, seconds, run, session, stored);
        claimKeys(taken, files, seconds, run, session, stored);
    } catch (...) {
        // A claim made for a key given back lapses on its own.
        keys_.giveBack(taken);
        try {
            throw;
        } catch (const s3::S3Error& error) {
            throw storeError(error);
        }
    }
    std::vector<std::string> keys;
    keys.reserve(taken.size());
    for (const KeyRoom::Taken& key : taken) keys.push_back(key.key);
    return keys;
}

void S3Storage::release(const std::string& key) {
    const auto hold = keys_.find(key);
    if (!hold) return;
    keys_.release(key);
    const std::string& claim = hold->claim;
    if (claim.empty()) return;
    try {
        claims_.release(key, claim);
    } catch (const s3::S3Error&) {
        // The claim lapses on its own.
    }
}

std::vector<Storage::SignedPut> S3Storage::signPuts(const std::vector<WantedPut>& files,
                                                    const std::string& run,
                                                    const std::string& session) {
    const std::vector<std::string> keys = reserveKeys(files, PUT_ADDRESS_SECONDS, run, session);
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
    const std::string key = reserveKeys({file}, STALE_UPLOAD_SECONDS, run, session).at(0);
    std::string id;
    try {
        id = client_.createMultipartUpload(key, contentType);
    } catch (const s3::S3Error& error) {
        release(key);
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
    requireFileKey(key);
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
    // The store accepts any increasing part numbers; the drive wants exactly 1 to count. An
    // upload from before a restart has no known count: then at least no gap is let through.
    checkPartList(parts, count);

    std::vector<s3::CompletedPart> list;
    list.reserve(parts.size());
    for (const auto& part : parts) list.push_back({part.number, part.etag});
    std::string version;
    try {
        version = client_.completeMultipartUpload(key, uploadId, list);
    } catch (const s3::S3Error& error) {
        // Some stores answer a completion of an aborted upload with a server error.
        if (error.status >= 500 && !uploadStillOpen(key, uploadId)) {
            throw DriveError(404, "No such upload");
        }
        throw storeError(error);
    }
    // The store's answer to the completion may carry no ETag; the object's own head does.
    const auto stored = head(key);
    if (!stored) throw DriveError(502, "The object store lost the completed upload");
    ObjectInfo object = objectOf(key, *stored);
    if (!version.empty()) object.id = version;
    release(key);
    std::lock_guard lock(mutex_);
    uploads_.erase(uploadId);
    remember(object, clock_.now());
    return object;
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
    if (started) release(key);
}

void S3Storage::remember(const ObjectInfo& object, double seen) {
    // The store keeps the key taken from now on.
    keys_.release(object.key);
    const auto deleted = deletedAt_.find(object.key);
    if (deleted != deletedAt_.end() && deleted->second >= seen) return;
    known_[object.key] = {object, seen};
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
    std::lock_guard lock(mutex_);
    for (const auto& [name, versions] : byKey) {
        const auto hold = keys_.find(name);
        const s3::ObjectVersion& latest = *versions.front();
        if (!hold || versions.size() != 1 || !latest.latest || latest.deleteMarker) continue;
        const std::string etag(platform::unquotedEtag(latest.etag));
        remember(
            {name, latest.versionId, hold->contentType, etag, latest.size, latest.lastModified},
            since);
    }
}

std::optional<ObjectInfo> S3Storage::find(const std::string& key) {
    requireFileKey(key);
    const auto fromMemory = [&]() -> std::optional<ObjectInfo> {
        std::lock_guard lock(mutex_);
        const auto found = known_.find(key);
        if (found == known_.end() || found->second.seen + KNOWN_SECONDS <= clock_.now()) {
            return std::nullopt;
        }
        return found->second.object;
    };
    if (auto object = fromMemory()) return object;
    bool signedHere = false;
    { signedHere = keys_.find(key).has_value(); }
    // Links are asked for in key order after an upload: one listing answers the ones that follow.
    if (signedHere) {
        learnFolderFrom(key, clock_.now());
        if (auto object = fromMemory()) return object;
    }
    const double asked = clock_.now();
    auto object = firstVersion(key);
    if (!object) return std::nullopt;
    std::lock_guard lock(mutex_);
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
        if (!asked) asked = claims_.heldSince(key, deletedAt);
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
    std::string served;
    try {
        auto versions = versionsOf(client_, key, listPage_);
        if (!stopping) dropReplaysAfterDelete(key, versions);
        if (versions.empty() || versions.front().deleteMarker) return std::nullopt;
        // Newest first. The file is the versions since the last delete marker: the oldest of
        // them is the one its links serve, the others came from an upload address used again.
        // While this drive stops the file's sharing, the copy it makes is newer and is kept:
        // stopping deletes the others itself.
        const auto since = std::find_if(versions.begin(), versions.end(),
                                        [](const s3::ObjectVersion& v) { return v.deleteMarker; });
        const s3::ObjectVersion first = *std::prev(since);
        served = first.versionId;
        versions.erase(std::prev(since), versions.end());
        // A later version of the same bytes may be the copy another drive stopping the file's
        // sharing has just made, which deletes the others itself: deleting it too could leave
        // nothing. Only a file stored in one request can be replaced by an address used again,
        // and its tag is then its bytes' digest; a copy of a file stored in parts has a tag of
        // its own, so such a file is left as it is.
        std::erase_if(versions,
                      [&](const s3::ObjectVersion& version) { return version.etag == first.etag; });
        const bool storedWhole = first.etag.find('-') == std::string::npos;
        if (!stopping && storedWhole) deleteVersions(client_, versions);
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
    // The listing carries no content type; the version's own head does.
    const auto found = head(key, served);
    if (!found) return std::nullopt;  // deleted meanwhile
    ObjectInfo object = objectOf(key, *found);
    object.id = served;
    return object;
}

std::string S3Storage::link(const ObjectInfo& object, bool inlineDisposition, std::int64_t days) {
    requireFileKey(object.key);
    const std::string disposition =
        contentDisposition(std::string(fileName(object.key)), inlineDisposition);
    return client_.presignGet(object.key, disposition, days * 86400, object.id,
                              rendersActively(object.contentType) ? DEFUSED_CONTENT_TYPE : "");
}

ObjectPage S3Storage::list(const std::string& prefix, bool folders, const std::string& after,
                           std::size_t limit) {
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
    try {
        while (more && entries.size() <= limit) {
            const s3::Listing listing = client_.listObjects(query);
            for (const auto& object : listing.objects) {
                if (object.key.starts_with(DRIVE_RECORDS_PREFIX)) continue;
                const std::string etag(platform::unquotedEtag(object.etag));
                entries.push_back({object.key, ObjectInfo{object.key, "", "", etag, object.size,
                                                          object.lastModified}});
            }
            for (const auto& folder : listing.folders) {
                if (folder != after && !folder.starts_with(DRIVE_RECORDS_PREFIX)) {
                    entries.push_back({folder, std::nullopt});
                }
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
    requireFileKey(key);
    {
        // From now on no listing begun earlier answers for the key.
        std::lock_guard lock(mutex_);
        known_.erase(key);
        deletedAt_[key] = clock_.now();
    }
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
    {
        // Links asked for from now on wait for the new version.
        std::lock_guard lock(mutex_);
        known_.erase(key);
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
    if (const auto copied = head(key)) {
        std::lock_guard lock(mutex_);
        remember(objectOf(key, *copied), asked);
    }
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
    {
        std::lock_guard lock(mutex_);
        for (auto it = claimWrites_.begin(); it != claimWrites_.end();) {
            std::deque<double>& times = it->second;
            while (!times.empty() && times.front() + STALE_UPLOAD_SECONDS <= now) times.pop_front();
            it = times.empty() ? claimWrites_.erase(it) : std::next(it);
        }
        std::erase_if(known_,
                      [&](const auto& entry) { return entry.second.seen + KNOWN_SECONDS <= now; });
        std::erase_if(deletedAt_,
                      [&](const auto& entry) { return entry.second + KNOWN_SECONDS <= now; });
    }
    keys_.sweep();
    abortStaleUploads(now);
    claims_.sweep();
}

}  // namespace drive
