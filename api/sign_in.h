#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace API {

// Asks the drive ("api/me") whether the session cookie is signed in. An answer that is not a
// boolean true (401, 500, a missing key) reads as false. A drive that cannot be reached (refused,
// no such host, no secure connection, no answer in time) throws API::Unreachable: that is not a
// session that ended, and a password would not help.
bool signedIn();

// Signs in with the drive's password, sent unchanged ("api/login"). On success the drive's session
// cookie is in the cookie store (and its jar). Throws the request's APIError on failure, e.g. the
// drive's "error" text with status 401 for a wrong password.
void signIn(const std::string& password);

// Asks the drive to end the session ("api/logout"). Never reports a failure.
void signOut();
// The same, throwing the request's APIError when the drive did not confirm it: status 401 when it
// knows no such session (there is none to end), API::Unreachable when it cannot be reached.
void endSession();

// The session cookie that a request to the drive would carry at `now` (seconds since the epoch;
// cookie_jar::sessionToken for BASE), without asking the drive: a sign-in kept from an earlier
// run or made by another program of the user's. None when there is none. Reads the jar on disk
// when it changed; no network.
std::optional<std::string> keptSession(std::int64_t now);

// What both programs show once the session is signed out, and when a request finds it ended
// (status 401).
inline const std::string SIGNED_OUT = "Signed out";
inline const std::string SIGNED_OUT_TRY_AGAIN = "Signed out — try again";
// A sign-out the drive did not confirm.
inline const std::string NOT_SIGNED_OUT = "✕ Not signed out";

}  // namespace API
