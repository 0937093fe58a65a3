#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// Whether an object a store made of parts is the parts listed, in their order, as far as its
// ETag can tell: one of the multipart form ("<MD5 of the parts' MD5s>-<count>") must be the one
// the parts' ETags make. An ETag of another form (a store that keeps other digests) tells
// nothing, and passes.
bool madeOfParts(std::string_view storedEtag, const std::vector<PartEtag>& parts);

}  // namespace drive
