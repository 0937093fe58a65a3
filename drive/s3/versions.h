#pragma once

#include "drive/s3/s3_client.h"

#include <string>
#include <vector>

namespace drive {

// Every version and delete marker of exactly this key, newest first, through all pages of
// `page` entries. Throws s3::S3Error.
std::vector<s3::ObjectVersion> versionsOf(const s3::S3Client& client, const std::string& key,
                                          std::int64_t page);

// Deletes each of the versions, one by one. Throws s3::S3Error.
void deleteVersions(const s3::S3Client& client, const std::vector<s3::ObjectVersion>& versions);

}  // namespace drive
