#pragma once

#include "drive/app/options.h"
#include "drive/s3/s3_client.h"

namespace drive {

inline constexpr const char* ACCESS_KEY_VARIABLE = "AWS_ACCESS_KEY_ID";
inline constexpr const char* SECRET_KEY_VARIABLE = "AWS_SECRET_ACCESS_KEY";

// The store's settings from the command line, with the credentials from the values of the two
// variables above (nullptr when unset). Throws OptionsError when either is missing.
s3::S3Config s3Settings(const Options& options, const char* accessKeyId,
                        const char* secretAccessKey);

}  // namespace drive
