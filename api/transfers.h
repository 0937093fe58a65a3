#pragma once

#include "api/body_digest.h"
#include "api/http.h"

#include <filesystem>
#include <string>

class TransferControl;

namespace API {

// The message of the APIError (status 400) of a body the store refused because its bytes did not
// match the digest sent with them: they were damaged on the way, and sending them again may help.
inline constexpr const char* BODY_DAMAGED =
    "R2 received other bytes than were read from the file (their digest did not match)";

// PUTs the whole file to the signed object-store address `to`, streamed from disk, with
// "Content-Type: contentType". Throws APIError: "R2 refused it (<status>)" with the status for an
// answer of 300 and more; status 0 for a transport failure, an address that does not parse, a file
// that cannot be read or that shrinks while it is sent, or cancellation through `control`;
// BODY_DAMAGED when the store found that the bytes it received do not match `digest`.
void put(const std::filesystem::path& file, const std::string& to, const std::string& contentType,
         TransferControl* control = nullptr, BodyDigest digest = BodyDigest::None);

// PUTs one part, the stretch `range` of `file` streamed from disk, to the signed address `to` (no
// Content-Type) and returns the answer's "ETag" header exactly as sent, quotes included ("" for an
// empty header). Throws APIError: "R2 refused a part (<status>)" with the status for an answer of
// 300 and more; "R2 sent no ETag" (status 0) when the header is missing; status 0 for transport
// failures and cancellation, FILE_UNREADABLE for a file that cannot be opened or read, and
// FILE_CHANGED for a file that is no longer the one `range.file` describes; BODY_DAMAGED as for
// put().
// `askFirst` waits for the store's leave before the body goes: for an address that may be
// refused, such as one an earlier run was handed.
std::string putPart(const std::filesystem::path& file, const FileRange& range,
                    const std::string& to, TransferControl* control = nullptr,
                    bool askFirst = false, BodyDigest digest = BodyDigest::None);

}  // namespace API
