#pragma once

#include "drive/s3/s3_client.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace drive {

// Every version and delete marker of exactly this key, newest first, through all pages of
// `page` entries. Throws s3::S3Error.
std::vector<s3::ObjectVersion> versionsOf(const s3::S3Client& client, const std::string& key,
                                          std::int64_t page);

// Deletes each of the versions, one by one. Throws s3::S3Error.
void deleteVersions(const s3::S3Client& client, const std::vector<s3::ObjectVersion>& versions);

// Whether a version stored after the key's file was deleted at `deletedAt` came through an upload
// address signed before the delete, which the store cannot take back: then it is no file.
// `signedAfter` tells when the key was first handed out again since the delete (when the name
// claim now holding it was written), and is asked only when needed (all times the store's, but
// `now`); claims last STALE_UPLOAD_SECONDS. A version that cannot be told is kept: one stored in
// parts (part addresses end with their upload), one stored after any earlier address expired, one
// stored after a new address was signed, and one whose claims may have lapsed.
bool replayAfterDelete(const s3::ObjectVersion& version, double deletedAt,
                       const std::function<std::optional<double>()>& signedAfter, double now);

// What a lookup makes of a key's versions (newest first, replays after a delete taken out): the
// version its file's links serve, and the later versions to delete. The file is the versions
// since the last delete marker: the oldest of them is the one its links serve, the others came
// from an upload address used again. Nothing is served when there is no version or the newest is
// a delete marker. Kept nonetheless:
// - a later version with the served one's ETag: it may be the copy another drive stopping the
//   file's sharing has just made, which deletes the others itself; deleting it too could leave
//   nothing;
// - every later version of a file stored in parts: only a file stored in one request can be
//   replaced by an address used again, and its ETag is then its bytes' digest, while a copy of
//   a file stored in parts has an ETag of its own;
// - every later version while this drive stops the file's sharing (`stopping`): its copy is
//   newer, and stopping deletes the others itself.
struct VersionPlan {
    std::optional<s3::ObjectVersion> served;
    std::vector<s3::ObjectVersion> toDelete;
};
VersionPlan planVersions(const std::vector<s3::ObjectVersion>& versions, bool stopping);

}  // namespace drive
