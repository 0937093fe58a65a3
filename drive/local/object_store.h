#pragma once

#include "drive/local/body_file.h"
#include "drive/local/object_bytes.h"
#include "drive/store/key_hold.h"
#include "drive/store/key_room.h"
#include "drive/store/part_list.h"
#include "drive/store/storage.h"
#include "drive/store/store.h"
#include "platform/clock.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The object store on local disk (its layout is drawn in drive/store/store.h). Objects live
// under random identifiers with a metadata file beside each, so no key ever becomes a path; an
// index of them is kept in memory. A stored object is never overwritten: every new file gets a
// key no one else holds.
//
// Every change is on disk (file and folder flushed) before it is acknowledged, and start-up
// finds each object either whole or not at all: the bytes are in place before the details that
// make them an object, and an object is removed details first.
namespace drive {

struct StartedUpload {
    std::string id;
    std::string key;
};

class ObjectStore {
  public:
    // Creates the folders and loads what is stored. Throws std::filesystem::filesystem_error.
    // A session holds at most `keysPerSession` keys at once.
    ObjectStore(std::filesystem::path dataDir, const platform::Clock& clock,
                std::size_t keysPerSession = HOLDS_PER_SESSION_MAX);

    // Holds a key for each file for `seconds`, by the rule of KeyRoom, all or none. A key is
    // held until its object is stored or its time is up. Throws DriveError.
    std::vector<std::string> reserveKeys(const std::vector<Storage::WantedPut>& files,
                                         double seconds, const std::string& run = "",
                                         const std::string& session = "");

    std::optional<ObjectInfo> find(const std::string& key) const;
    // Up to `limit` objects (and folders) whose keys start with `prefix`, after `after`. With
    // `folders`, keys that go on into a folder below the prefix are rolled up into that folder.
    ObjectPage list(const std::string& prefix, bool folders, const std::string& after,
                    std::size_t limit) const;
    // Removes the object; its links then find nothing. Throws DriveError 404 when no object has
    // the key.
    void remove(const std::string& key);
    // Moves the object to its next link generation. Throws DriveError 404 when no object has the
    // key.
    void stopSharing(const std::string& key);
    // Notes that a link to the object works until `until` (Unix seconds). Throws DriveError 404
    // when no object has the key.
    void noteShared(const std::string& key, double until);
    // The object's bytes, or nullptr when it is no longer stored.
    std::unique_ptr<ObjectBytes> openBytes(const ObjectInfo& object) const;

    std::unique_ptr<BodyFile> newBody() { return temps_.create(); }
    TempFiles& temps() { return temps_; }

    // Stores a finished body under the key. Throws DriveError 409 when the key is taken.
    ObjectInfo storeObject(BodyFile& body, const std::string& key, const std::string& contentType);

    // Multipart uploads. Each throws DriveError: 404 for an upload that does not exist (or no
    // longer), 400 for a key or part list that does not fit.
    // Asked for by name, an unfinished upload of the same `run` under the key it gets is
    // discarded: the client starts it again.
    StartedUpload startUpload(const Storage::WantedPut& file, std::int64_t parts,
                              const std::string& run = "", const std::string& session = "");
    // Whether a part may be sent now; checked before its body is read.
    void checkPart(const std::string& uploadId, std::int64_t part) const;
    // Keeps a finished part and returns its ETag (hexadecimal MD5, without quotes).
    std::string storePart(const std::string& uploadId, std::int64_t part, BodyFile& body);
    // Makes the parts, listed in order and each with its ETag, one object. The parts stay where
    // they are, so this takes the same short time for any size. 507 when the disk is too full
    // even for that: the upload is kept and can be completed later.
    ObjectInfo completeUpload(const std::string& uploadId, const std::string& key,
                              const std::vector<PartEtag>& parts);
    void abortUpload(const std::string& uploadId, const std::string& key);

    // Removes unfinished uploads past their time, temporary files of no live body, and
    // reservations that have lapsed.
    void sweep();

  private:
    struct Upload {
        std::string key;
        std::string contentType;
        std::int64_t parts = 0;
        double created = 0;
        std::map<std::int64_t, std::string> partEtags;  // the part last received of each number
        std::string run;
        std::string wanted;  // the name asked for, which `key` may number
        // The CRC-32C of each part in partEtags, of those received since the drive started.
        std::map<std::int64_t, std::uint32_t> partCrcs = {};
    };
    void loadObjects();
    void dropUploadsOf(const std::string& run, const std::string& key);
    void loadUploads();
    // Whether an object is stored under the key; takes the lock.
    bool stored(const std::string& key) const;
    ObjectInfo commit(BodyFile& body, const std::string& key, const std::string& contentType,
                      const std::string& etag);  // the lock is held
    std::filesystem::path uploadDir(const std::string& id) const { return uploads_ / id; }
    std::filesystem::path partsDir(const std::string& objectId) const {
        return objects_ / (objectId + ".parts");
    }

    const platform::Clock& clock_;
    std::filesystem::path objects_;
    std::filesystem::path uploads_;
    TempFiles temps_;

    mutable std::mutex mutex_;
    std::map<std::string, ObjectInfo> byKey_;
    // Guards itself; called under mutex_ at times, never the other way round.
    KeyRoom keys_;
    std::map<std::string, Upload> uploadsById_;
    // The parts of each multipart object, by object id: file names in objects/<id>.parts/.
    std::map<std::string, std::vector<ByteFile>> partsById_;
};

// A random identifier: 32 hexadecimal digits.
std::string randomId();

}  // namespace drive
