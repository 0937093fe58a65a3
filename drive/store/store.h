#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Keeping objects. The routes see one interface, Storage (storage.h); two stores carry it out,
// and both follow the rules kept in this folder (which key a new file gets, how a key is held,
// which part lists complete an upload, how a link answers):
//
//   drive/store/   the interface and the shared rules
//   drive/local/   objects in the drive's own data folder, served by the drive itself
//   drive/s3/      objects in a bucket of an S3-compatible store, served by the store
//
// Layout of the local store's data folder:
//   objects/<id>        the bytes          objects/<id>.json   key, type, size, ETag, time,
//                                                              link generation
//   objects/<id>.parts/ the bytes of a multipart object: the folder of its upload, moved whole,
//                       its parts listed in order in objects/<id>.json
//   uploads/<id>/upload.json               an unfinished multipart upload
//   uploads/<id>/<part>-<md5>              its parts as they arrive
//   tmp/                                   bodies still arriving
//
// Layout of the bucket (which keeps versions):
//   <key>                                  each file under its own key; the first version
//                                          completed is the one its links serve
//   .vezo-drive/claims/<sha256 of folder>  the keys drives hold for files not stored yet
//   .vezo-drive/sessions/<sha256 of token> sign-in sessions
//   .vezo-drive/password-hash              the password's hash, shared by the drives
namespace drive {

// A stored object, as both stores describe it.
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
    // The CRC-32C of the whole content, for a recipient to check a download by; none for objects
    // stored before the drive kept it, and on stores that keep their own digest (an ETag).
    std::optional<std::uint32_t> crc32c = std::nullopt;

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

}  // namespace drive
