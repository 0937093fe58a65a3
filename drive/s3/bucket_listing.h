#pragma once

#include "drive/s3/s3_client.h"
#include "drive/store/store.h"

#include <cstddef>
#include <string>

namespace drive {

// A page of the files in the bucket, as Storage::list answers it: objects and folders in key
// order, the drive's own records left out. The store's listing carries no content type: the
// objects of a page have none. Throws s3::S3Error.
ObjectPage listBucket(const s3::S3Client& client, const std::string& prefix, bool folders,
                      const std::string& after, std::size_t limit);

}  // namespace drive
