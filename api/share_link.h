#pragma once

#include <cstdint>
#include <string>

namespace API {

// Asks the drive ("api/link") for a new share link to the stored object `key`, shown in the
// browser and valid for `days` days. Throws the request's APIError: status 404 when the drive
// no longer holds the object, 401 when the session has ended, status 0 when the drive could not
// be reached; std::runtime_error "The server sent no link" when the answer has no "url".
std::string shareLink(const std::string& key, std::int64_t days);

}  // namespace API
