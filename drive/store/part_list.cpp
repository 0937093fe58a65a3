/*
 * Checks the part lists that finish multipart uploads. checkPartList judges the numbers alone,
 * before the parts are joined, and madeOfParts compares the joined object's ETag with the one the
 * listed parts would make.
 */
#include "drive/store/part_list.h"

#include "drive/common/drive_error.h"
#include "platform/header_text.h"
#include "platform/hex.h"
#include "platform/md5.h"

namespace drive {

bool madeOfParts(std::string_view storedEtag, const std::vector<PartEtag>& parts) {
    const std::string_view etag = platform::unquotedEtag(storedEtag);
    const auto dash = etag.find('-');
    // Only 32 hex digits before the dash can be compared. Without a dash, find gives npos, which
    // also differs from 32, so a plain ETag passes.
    if (dash != 32 || !platform::fromHex(etag.substr(0, dash))) return true;
    std::vector<std::string> etags;
    etags.reserve(parts.size());
    for (const PartEtag& part : parts) etags.push_back(part.etag);
    const auto expected = platform::multipartEtag(etags);
    return !expected || *expected == etag;
}

void checkPartList(const std::vector<PartEtag>& parts, std::int64_t count) {
    // Order comes first, so 2, 1 or 1, 1 is refused here, while 1, 3 goes on to the gap check and
    // reports part 2.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].number <= parts[i - 1].number) {
            throw DriveError(400, "The parts must be listed in order");
        }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto expected = static_cast<std::int64_t>(i + 1);
        if (parts[i].number != expected) {
            throw DriveError(400, "Part " + std::to_string(expected) + " is missing");
        }
    }
    const auto listed = static_cast<std::int64_t>(parts.size());
    // Two parts listed of three report part 3; with a count of 0 only an empty list fails here.
    if (listed == 0 || (count > 0 && listed < count)) {
        throw DriveError(400, "Part " + std::to_string(listed + 1) + " is missing");
    }
    if (count > 0 && listed > count) {
        throw DriveError(400, "The upload has " + std::to_string(count) + " parts");
    }
}

}  // namespace drive
