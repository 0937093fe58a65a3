#pragma once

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

    struct WantedPut {
        std::string key;
        std::string contentType;
        // The key this file was given before in the same run, when the client signs it again:
        // handed out again while the drive still holds it for the run and nothing is stored
        // under it; otherwise the file gets a key as if asked for the first time.
        std::string heldKey = "";
        // The client names the key it holds for the file (heldKey, empty for none): no key held
        // for the run is handed to the file by its name alone, which could be another file's of
        // the same name. Clients that name none get, by name, a key held for the same run and
        // name, so that an interrupted run asking again keeps its keys.
        bool keyNamed = false;
    };

    // Each throws DriveError for a request that cannot be carried out. `run` is the client's
    // token for one upload run (empty for none): a key held for the same run is handed out
    // again, so that an interrupted run that asks again keeps its keys. `session` is the
    // sessionId of the sign-in that asks (empty for none): a session holds a bounded number of
    // keys for files it has not stored yet (SessionShare), and is refused with 429 past that.
    // Every file of a request, in order, each with a key of its own.
    virtual std::vector<SignedPut> signPuts(const std::vector<WantedPut>& files,
                                            const std::string& run = "",
                                            const std::string& session = "") = 0;
    // One file alone.
    SignedPut signPut(const std::string& wantedKey, const std::string& contentType,
                      const std::string& run = "", const std::string& session = "");
    // Without `byName`, a key held for the run is not handed out by the name alone (see
    // WantedPut::keyNamed): the client starts a new upload.
    virtual SignedUpload startUpload(const std::string& wantedKey, const std::string& contentType,
                                     std::int64_t parts, const std::string& run = "",
                                     const std::string& session = "", bool byName = true) = 0;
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

    // A page of stored objects, in key order (see ObjectStore::list); `after` is the `next` of
    // the page before. For stores that cannot list, DriveError 501.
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
