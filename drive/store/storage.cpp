/*
 * Gives stores their shared defaults: signing one file goes through signPuts, while listing and
 * deleting answer 501 unless a store overrides them.
 */
#include "drive/store/storage.h"

#include "drive/common/drive_error.h"

namespace drive {

Storage::SignedPut Storage::signPut(const std::string& wantedKey, const std::string& contentType,
                                    const std::string& run, const std::string& session) {
    // The one-file list keeps single files under the same key rules as batches.
    return signPuts({{wantedKey, contentType, KeyRequest::byName()}}, run, session).at(0);
}

ObjectPage Storage::list(const std::string&, bool, const std::string&, std::size_t) {
    throw DriveError(501, "This drive's store cannot list its files");
}

void Storage::remove(const std::string&) {
    throw DriveError(501, "This drive's store cannot delete files");
}

}  // namespace drive
