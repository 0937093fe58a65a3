#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drive {

struct PartEtag {
    std::int64_t number = 0;
    std::string etag;
};

// Checks the part list that completes a multipart upload of `count` parts: exactly the parts 1
// to count, in order. A count of 0 (not known, as for an upload begun before a restart) still
// lets no gap and no empty list through. Throws DriveError 400 saying what is wrong.
void checkPartList(const std::vector<PartEtag>& parts, std::int64_t count);

}  // namespace drive
