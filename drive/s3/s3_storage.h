#pragma once

#include "drive/common/drive_error.h"
#include "drive/s3/active_content.h"
#include "drive/s3/bucket_keys.h"
#include "drive/s3/recent_objects.h"
#include "drive/s3/s3_client.h"
#include "drive/store/key_hold.h"
#include "drive/store/storage.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace drive {

// Where the drive keeps its own records in the bucket; no file may be stored under it.
inline constexpr const char* DRIVE_RECORDS_PREFIX = ".vezo-drive/";

// Objects in a bucket of an S3-compatible store. Clients send their bytes straight to the
// store's own presigned addresses and links are presigned downloads, so the drive carries no
// file data and serves no routes of its own for it.
//
// The bucket keeps versions, and a link names the version it was made for: the first version
// completed under the key. A presigned upload address cannot be revoked, and one used again adds
// a newer version; the drive deletes such versions where it meets them, when it looks a file up
// in the store, so no link ever serves them. A delete removes every version, so the links of a
// deleted file stop working, and leaves a delete marker: a version stored after it through an
// address signed before it is no file either (replayAfterDelete).
//
// A stored object is never overwritten: keys for new files are handed out by BucketKeys, so
// several drives may serve one bucket and a restart forgets nothing.
class S3Storage final : public Storage {
  public:
    // listPage: how many keys or uploads one listing call asks the store for (at most 1000).
    S3Storage(s3::S3Config config, const platform::Clock& clock, std::int64_t listPage = 1000,
              SessionShare share = {});
    // Waits for the completions still being settled.
    ~S3Storage() override;

    // Checks that the bucket can be reached with the credentials and keeps versions. Throws
    // std::runtime_error saying what to do when not.
    void checkBucket() const;

    // A key is held for its session until the drive sees its object stored (at its completion,
    // or when its link is asked for) or its addresses expire; its claim in the bucket lapses in
    // its time, so that no other drive hands the key out from a listing made before the PUT.
    using Storage::signPut;
    std::vector<SignedPut> signPuts(const std::vector<WantedPut>& files,
                                    const std::string& run = "",
                                    const std::string& session = "") override;
    SignedUpload startUpload(const WantedPut& file, std::int64_t parts, const std::string& run = "",
                             const std::string& session = "") override;
    // Answers with what the store's completion names, its version and ETag (which some stores
    // leave empty: Ceph 16 does); the object's head, for its size, type and ETag, and the end of
    // its name's claim follow on a thread of their own, and a lookup of the key waits for them.
    ObjectInfo completeUpload(const std::string& uploadId, const std::string& key,
                              const std::vector<PartEtag>& parts) override;
    void abortUpload(const std::string& uploadId, const std::string& key) override;
    // The object's first completed version (see above); the versions stored after it, and
    // those stored after a delete through an address signed before it, are deleted. Answered
    // without asking the store for an object this drive stored or listed moments ago; never for
    // one deleted since.
    std::optional<ObjectInfo> find(const std::string& key) override;
    // A download of exactly the object's version. HTML, SVG, XML and scripts are served as
    // plain text, so the store's origin never renders them.
    std::string link(const ObjectInfo& object, bool inlineDisposition, std::int64_t days) override;
    // The store's listing carries no content type: the objects of a page have none.
    ObjectPage list(const std::string& prefix, bool folders, const std::string& after,
                    std::size_t limit) override;
    // Deletes every version and leaves a delete marker, which tells later lookups when the
    // file was deleted.
    void remove(const std::string& key) override;
    // Copies the current version onto the key and deletes every other version, so that each
    // link made so far, bound to one of them, stops working. Files over 5 GiB, which the store
    // cannot copy in one call, are refused (DriveError 501).
    void stopSharing(const std::string& key) override;
    // Drops lapsed reservations and aborts multipart uploads older than any of their part
    // addresses. A store that cannot be reached is left alone until the next sweep.
    void sweep() override;
    std::string transferOrigin() const override { return client_.origin(); }
    // Links are served by the store itself, so only types that never run there are kept.
    // The one digest every S3 store verifies on an upload address signed for the host alone;
    // x-amz-checksum-* headers are ignored by some (Ceph's gateway among them).
    std::string bodyDigest() const override { return "md5"; }
    std::string storedContentType(const std::string& declared) const override {
        return storableContentType(declared);
    }

    const s3::S3Client& client() const { return client_; }

  private:
    struct Upload {
        std::string key;
        std::int64_t parts = 0;
        std::string contentType;
    };

    // Aborts an upload no one will complete; one the store does not abort now, the sweep does.
    void abortQuietly(const std::string& key, const std::string& uploadId) const;
    // Heads the completed object, to answer lookups from memory, and ends its name's claim, on a
    // thread of the shared pool.
    void settleLater(const ObjectInfo& completed, std::vector<PartEtag> parts);
    void settle(const ObjectInfo& completed, const std::vector<PartEtag>& parts);
    // Returns once no completion of the key is being settled.
    void awaitSettled(const std::string& key);

    // Remembers the objects of the key's folder that this drive handed keys out for, from one
    // listing begun at `since`.
    void learnFolderFrom(const std::string& key, double since);
    // The object is stored: its key is no longer held, and lookups are answered from memory.
    void remember(const ObjectInfo& object, double seen);
    bool uploadStillOpen(const std::string& key, const std::string& uploadId) const;
    // HEAD through the drive's error type.
    std::optional<s3::ObjectHead> head(const std::string& key,
                                       const std::string& versionId = "") const;
    // The key's first completed version, asked of the store, with every later version deleted;
    // nothing when the newest is a delete marker or there is none, or when every version since
    // the last delete came through an address signed before it. Looks twice when the version
    // found is gone before its head is read.
    std::optional<ObjectInfo> firstVersion(const std::string& key);
    // Deletes the versions stored since the last delete marker through addresses signed before
    // it (replayAfterDelete), and takes them out of `versions` (the key's, newest first). Throws
    // s3::S3Error.
    void dropReplaysAfterDelete(const std::string& key, std::vector<s3::ObjectVersion>& versions);
    void abortStaleUploads(double now);

    s3::S3Client client_;
    const platform::Clock& clock_;
    const std::int64_t listPage_;
    BucketKeys keys_;
    RecentObjects recent_;

    std::mutex mutex_;
    // Uploads started since this process began: their part count, so a completion cannot leave
    // parts out (the store itself accepts gaps).
    std::map<std::string, Upload> uploads_;
    // Keys whose sharing this drive is stopping, once per call: their copy is a later version
    // to keep.
    std::multiset<std::string> stopping_;
    // Completions being settled, by key, and the signal that one ended.
    std::map<std::string, int> settling_;
    std::condition_variable settled_;
    platform::Group settles_;
};

// Throws DriveError 400 unless the key, from a request, may name a file in the bucket.
void requireFileKey(const std::string& key);

// The drive's answer for a failed call to the store: the store's refusals of what the client
// sent keep their meaning (404, 400), everything else is the store's fault (502).
DriveError storeError(const s3::S3Error& error);

// Why the drive cannot serve links from the bucket with this versioning status, and what to do;
// nothing when it can.
std::optional<std::string> versioningProblem(const std::string& status, const std::string& bucket);

}  // namespace drive
