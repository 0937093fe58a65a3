#pragma once

#include <string>
#include <vector>

// Cookies as libcurl lists them and takes them back: one line a cookie in the Netscape
// cookie-file format, its fields apart by tabs (domain, whether subdomains match, path, secure,
// expiry, name, value), the domain behind "#HttpOnly_" for a cookie no script may read.
namespace API::cookie_lines {

// The session's cookies `store` after one request that went out with the cookies `sent` and
// whose handle held `received` when its answer was in. A cookie of `received` that is not in
// `sent` as it is (set or changed by the answer) replaces the one of the same domain, path and
// name, or joins; one of `sent` missing from `received` (cleared or expired by the answer)
// leaves, unless another request changed it meanwhile. Every other cookie of `store` stays as it
// is: requests running at once each bring back only what their own answer did.
std::vector<std::string> merge(std::vector<std::string> store, const std::vector<std::string>& sent,
                               const std::vector<std::string>& received);

}  // namespace API::cookie_lines
