#pragma once

#include <string>

namespace API {

// Asks the drive ("api/me") whether the session cookie is signed in. Every failure (no network,
// 401, 500) reads as false; never throws.
bool signedIn();

// Signs in with the drive's password, sent unchanged ("api/login"). On success the drive's session
// cookie is in the cookie store (and its jar). Throws the request's APIError on failure, e.g. the
// drive's "error" text with status 401 for a wrong password.
void signIn(const std::string& password);

// Asks the drive to end the session ("api/logout"). Never reports a failure.
void signOut();

// What both programs show once the session is signed out, and when a request finds it ended
// (status 401).
inline const std::string SIGNED_OUT = "Signed out";
inline const std::string SIGNED_OUT_TRY_AGAIN = "Signed out — try again";

}  // namespace API
