#pragma once

#include "drive/store/key_request.h"
#include "drive/store/part_list.h"
#include "drive/store/store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drive {

// Where the drive keeps objects, as its JSON API sees it. Clients send bytes straight to the
// storage's signed addresses; the API only hands those out and finishes multipart uploads.
class Storage {
  public:
    virtual ~Storage() = default;

    struct SignedPut {
        std::string key;  // the key actually held: the wanted one or a numbered form
        std::string url;  // accepts one PUT of the bytes with the given content type
    };
    struct SignedUpload {
        std::string id;
        std::string key;
        std::vector<std::string> urls;  // one PUT address per part, in part order
    };

    // A file to be given a key: the name it wants, its content type, and how it asks.
    struct WantedPut {
        std::string key;
        std::string contentType;
        KeyRequest request = KeyRequest::byName();
    };

    // The media type a file is signed and stored with, given the well-formed one its client
    // declared.
    virtual std::string storedContentType(const std::string& declared) const { return declared; }

    // The digest of each body that this store verifies before it keeps the bytes, as clients are
    // told to send it with every upload: "crc32c" (x-amz-checksum-crc32c) or "md5"
    // (Content-MD5).
    virtual std::string bodyDigest() const = 0;

    // Each throws DriveError for a request that cannot be carried out. `run` is the client's
    // token for one upload run (empty for none): a key held for the same run is handed out
    // again, so that an interrupted run that asks again keeps its keys. `session` is the
    // sessionId of the sign-in that asks (empty for none): a session holds a bounded number of
    // keys for files it has not stored yet (SessionShare), and is refused with 429 past that.
    // Keys are handed out by one rule (KeyRoom). Every file of a request, in order, each with a
    // key of its own; all or none: a request that fails holds none of the keys it took.
    virtual std::vector<SignedPut> signPuts(const std::vector<WantedPut>& files,
                                            const std::string& run = "",
                                            const std::string& session = "") = 0;
    // One file alone, asking by name.
    SignedPut signPut(const std::string& wantedKey, const std::string& contentType,
                      const std::string& run = "", const std::string& session = "");
    virtual SignedUpload startUpload(const WantedPut& file, std::int64_t parts,
                                     const std::string& run = "",
                                     const std::string& session = "") = 0;
    virtual ObjectInfo completeUpload(const std::string& uploadId, const std::string& key,
                                      const std::vector<PartEtag>& parts) = 0;
    virtual void abortUpload(const std::string& uploadId, const std::string& key) = 0;

    virtual std::optional<ObjectInfo> find(const std::string& key) = 0;
    // An address that serves the object to anyone who has it, for `days` days.
    virtual std::string link(const ObjectInfo& object, bool inlineDisposition,
                             std::int64_t days) = 0;

    // Ends every link made for the object so far; the object stays, and links made afterwards
    // work. DriveError 404 when no object has the key.
    virtual void stopSharing(const std::string& key) = 0;
    // Whether the store keeps ObjectInfo::sharedUntil, noted by noteShared when a link is made
    // to share a file. A store that does not keep it ignores noteShared.
    virtual bool knowsSharing() const { return false; }
    virtual void noteShared(const std::string& /*key*/, double /*until*/) {}

    // Up to `limit` stored objects (and folders) whose keys start with `prefix`, in key order,
    // after `after` (the `next` of the page before). With `folders`, keys that go on into a
    // folder below the prefix are rolled up into that folder. For stores that cannot list,
    // DriveError 501.
    virtual ObjectPage list(const std::string& prefix, bool folders, const std::string& after,
                            std::size_t limit);
    // Removes the object. DriveError 404 when no object has the key; 501 for stores that cannot.
    virtual void remove(const std::string& key);

    // Ends every upload address handed out so far, at "sign out everywhere". Addresses that
    // cannot be taken back (a store's presigned ones) are left to expire.
    virtual void endUploadAddresses() {}

    // The origin (scheme://host[:port]) of the upload addresses when they are not on the drive
    // itself, for the web page to be allowed to send bytes there; empty when they are.
    virtual std::string transferOrigin() const { return ""; }

    // Cleans away what was left unfinished. Called every so often from a thread of its own.
    virtual void sweep() = 0;
};

}  // namespace drive
