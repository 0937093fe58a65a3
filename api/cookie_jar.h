#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The cookie jar file that keeps the drive's session cookie between runs, in the Netscape
// cookie-file format that libcurl reads. It holds a secret: it is only ever private to the user.
namespace API::cookie_jar {

// Makes the jar's folder private (0700) and creates the jar empty with mode 0600 when it does not
// exist, so that nothing ever creates it readable by others. Throws filesystem_error.
void prepare(const std::filesystem::path& jar);

// The jar's content for cookie lines as libcurl lists them: only the cookies with an expiry time,
// since the others end with the program.
std::string text(const std::vector<std::string>& cookieLines);

// Writes `text` to the jar atomically, mode 0600. Throws filesystem_error.
void write(const std::filesystem::path& jar, const std::string& text);

// The drive's session cookie is named this, or "__Host-" and this where the drive serves https
// at its root; "vezo_device", the drive's mark of a browser, is no session.
inline const std::string SESSION_COOKIE = "vezo_session";

// The value of the drive's session cookie among `cookieLines` (as libcurl lists them, HttpOnly
// ones marked "#HttpOnly_") that a request to `address` would carry at `now` (seconds since the
// epoch): its domain is the address's host (or the host ends in "." and the domain, for a cookie
// set for subdomains too), its path is a prefix of the address's path at a "/", it is not secure
// unless the address is https, and it has not expired (0 is a cookie of the running program).
// Where several would go, the one of the longest path, which is sent first. None when none
// would: nothing then says that a session may be open.
std::optional<std::string> sessionToken(const std::vector<std::string>& cookieLines,
                                        const std::string& address, std::int64_t now);

}  // namespace API::cookie_jar
