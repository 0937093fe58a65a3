#pragma once

#include "drive/s3/s3_client.h"

#include <map>
#include <string>

// The throwaway cluster that ctest starts for the tests labelled "ceph": its settings come from
// the env file the start script writes (path in VEZO_S3_ENV).
namespace ceph_env {

// KEY=VALUE lines of the env file. Throws std::runtime_error when VEZO_S3_ENV is unset or the
// file cannot be read: the cluster did not start, and the tests must fail, not skip.
std::map<std::string, std::string> read();

// The cluster's bucket, path style, with the cluster's credentials.
s3::S3Config config();

}  // namespace ceph_env
