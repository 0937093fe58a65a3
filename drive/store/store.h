#pragma once

#include "drive/store/body_file.h"
#include "drive/store/held_keys.h"
#include "drive/store/key_hold.h"
#include "drive/store/object_bytes.h"
#include "drive/store/part_list.h"
#include "platform/clock.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The object store on local disk. Objects live under random identifiers with a metadata file
// beside each, so no key ever becomes a path; an index of them is kept in memory. A stored
// object is never overwritten: every new file gets a key no one else holds.
//
// Layout of the data folder:
//   objects/<id>        the bytes          objects/<id>.json   key, type, size, ETag, time,
//                                                              link generation
//   objects/<id>.parts/ the bytes of a multipart object: the folder of its upload, moved whole,
//                       its parts listed in order in objects/<id>.json
//   uploads/<id>/upload.json               an unfinished multipart upload
//   uploads/<id>/<part>-<md5>              its parts as they arrive
//   tmp/                                   bodies still arriving
//
// Every change is on disk (file and folder flushed) before it is acknowledged, and start-up
// finds each object either whole or not at all: the bytes are in place before the details that
// make them an object, and an object is removed details first.
namespace drive {

struct ObjectInfo {
    std::string key;
    // Names the stored bytes. Links carry it, so a link ends with its object even when a new
    // object later takes the same key.
    std::string id;
    std::string contentType;
    std::string etag;  // without quotes
    std::int64_t size = 0;
    double stored = 0;  // Unix seconds
    // Counts the times its sharing was stopped. Links carry it, so each stop ends the links made
    // before it.
    std::int64_t linkGeneration = 0;
    // Until when links made since sharing last stopped work, Unix seconds rounded up to a whole
    // day; 0 when none was made. Kept by stores that know it (Storage::knowsSharing).
    double sharedUntil = 0;

    bool operator==(const ObjectInfo&) const = default;
};

// One page of a listing, in key order.
struct ObjectPage {
    std::vector<ObjectInfo> objects;
    // When folders are rolled up: the folders just under the prefix, each ending in "/".
    std::vector<std::string> folders;
    // What to pass as `after` for the next page; empty on the last page.
    std::string next;
};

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

    // Holds a free key for a while: the wanted key when no object has it and no one holds it,
    // else its first free numbered form. A key held for the same `run` (a token the client
    // chooses, empty for none) counts as free, so that an interrupted upload asking again gets
    // the keys it was given before. Throws DriveError when the key or its numbered form is not
    // usable, and DriveError 429 when `session` (a sessionId, empty for none) holds as many keys
    // as it may. A key is held until its object is stored or its time is up.
    // Keys in `unavailable` (handed to other files of the same request) are passed over.
    // Without `byName`, a key held for the same run counts as taken too (the client names the
    // keys its files hold, and this file holds none).
    std::string reserveKey(const std::string& wanted, double seconds, const std::string& run = "",
                           const std::string& session = "",
                           const std::set<std::string>& unavailable = {}, bool byName = true);
    // Holds `key` for `seconds` more when it is held for `run` (not empty) and the name `wanted`,
    // and no object has it: the run signs a file again. Whether it did.
    bool renewHold(const std::string& key, const std::string& wanted, double seconds,
                   const std::string& run, const std::string& session);
    // Throws DriveError 429 when the session may not hold `keys` more keys.
    void requireRoom(const std::string& session, std::size_t keys);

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
    // With `byName`, an unfinished upload of the same `run` under the key it gets is discarded:
    // the client starts it again.
    StartedUpload startUpload(const std::string& wantedKey, const std::string& contentType,
                              std::int64_t parts, const std::string& run = "",
                              const std::string& session = "", bool byName = true);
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
    };
    void loadObjects();
    void dropUploadsOf(const std::string& run, const std::string& key);
    void loadUploads();
    bool taken(const std::string& key, double now, const std::string& run,
               const std::string& wanted,
               const std::set<std::string>& unavailable) const;  // locked
    ObjectInfo commit(BodyFile& body, const std::string& key, const std::string& contentType,
                      const std::string& etag);  // the lock is held
    std::filesystem::path uploadDir(const std::string& id) const { return uploads_ / id; }
    std::filesystem::path partsDir(const std::string& objectId) const {
        return objects_ / (objectId + ".parts");
    }

    const platform::Clock& clock_;
    const std::size_t keysPerSession_;
    std::filesystem::path objects_;
    std::filesystem::path uploads_;
    TempFiles temps_;

    mutable std::mutex mutex_;
    std::map<std::string, ObjectInfo> byKey_;
    HeldKeys<KeyHold> held_;
    // For each name that was numbered, the number to try first next time.
    std::map<std::string, int> nextNumber_;
    std::map<std::string, Upload> uploadsById_;
    // The parts of each multipart object, by object id: file names in objects/<id>.parts/.
    std::map<std::string, std::vector<ByteFile>> partsById_;
};

// A random identifier: 32 hexadecimal digits.
std::string randomId();

}  // namespace drive
