#pragma once

#include "api/request.h"

#include <cstdint>
#include <string>
#include <vector>

class TransferControl;

namespace API {

// The message of a link answer without its "url".
inline constexpr const char* NO_LINK = "The server sent no link";

// The query of "api/link" for a link to `key`, shown in the browser, valid for `days` days.
Query linkQuery(const std::string& key, std::int64_t days);

// Asks the drive ("api/link") for a new share link to the stored object `key`, shown in the
// browser and valid for `days` days. Throws the request's APIError: status 404 when the drive
// no longer holds the object, 401 when the session has ended, status 0 when the drive could not
// be reached; std::runtime_error NO_LINK when the answer has no "url".
std::string shareLink(const std::string& key, std::int64_t days);

// Share links for every key, in the same order, made as shareLink makes them. Asks for up to
// BATCH_MAX at once ("api/links") where the drive offers that; against a drive that does not
// (the batch answered 404 without naming a missing key, or 405) one key at a time. All or
// nothing: the first failure is thrown and no link is returned. Throws as shareLink, with
// APIError NO_LINK " for " and the key (status 0) for an answer that lacks a link, and APIError
// TRANSFER_CANCELLED (status 0) once `control` is cancelled, checked before each request.
std::vector<std::string> shareLinks(const std::vector<std::string>& keys, std::int64_t days,
                                    TransferControl* control = nullptr);

// Whether the drive holds an object under each key, in the same order. Asks about up to
// BATCH_MAX at once ("api/links", whose refusal names every key without an object in
// "missingKeys"); against a drive that does not name them all, one key at a time ("api/link",
// 404 for a key without an object). Throws the first other failure as shareLinks does, and
// APIError TRANSFER_CANCELLED once `control` is cancelled; the request under way then stops
// within about a second.
std::vector<bool> storedKeys(const std::vector<std::string>& keys,
                             TransferControl* control = nullptr);

}  // namespace API
