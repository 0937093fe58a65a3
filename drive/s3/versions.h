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

}  // namespace drive
