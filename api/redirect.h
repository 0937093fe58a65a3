#pragma once

#include "api/http.h"

#include <cstdint>
#include <optional>
#include <string>

// Which redirects a request follows, and how it changes when it does.
namespace API {

// Where a request goes: its scheme and host in lower case, and its port (the scheme's own when
// the address names none). Requests to the same origin may share a connection.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

// The origin of `url`, or nothing when it is no address with a host.
std::optional<Origin> originOf(const std::string& url);

// Redirects are followed only to the origin the request went to: the same scheme, host and port.
// A request may carry the drive's password and its cookies; neither may go to another host, nor
// from https to plain http.
bool sameOrigin(const std::string& from, const std::string& to);

// Whether an answer of `status` asks for the request to be sent to its Location.
bool isRedirect(std::int64_t status);

// Turns `request` into the one a `status` redirect to `location` asks for: 307 and 308 keep the
// method and body; 303, and 301 or 302 answering a POST, give a GET without body or Content-Type.
void redirect(HttpRequest& request, std::int64_t status, const std::string& location);

}  // namespace API
