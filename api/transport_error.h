#pragma once

#include <curl/curl.h>

#include <string>

namespace API {

// An address that is not one a request can be sent to.
inline constexpr const char* BAD_ADDRESS = "The address is not a valid web address.";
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
