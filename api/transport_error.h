#pragma once

#include <curl/curl.h>

#include <string>

namespace API {

// Failures of the file a transfer reads from.
inline constexpr const char* FILE_UNREADABLE = "The file could not be read.";
inline constexpr const char* FILE_CHANGED = "The file changed while it was being sent.";

// The message of a transfer that failed before an answer came in: one short sentence a user can
// read per kind of failure.
std::string transportMessage(CURLcode code);

// Whether the failure means that the server could not be reached or stopped answering, rather
// than that this program gave up on the request (an answer too large, a file, a cancel).
bool isUnreachable(CURLcode code);

}  // namespace API
