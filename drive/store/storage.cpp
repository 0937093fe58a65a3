#include "drive/store/storage.h"

#include "drive/drive_error.h"

namespace drive {

ObjectPage Storage::list(const std::string&, bool, const std::string&, std::size_t) {
    throw DriveError(501, "This drive's store cannot list its files");
}

void Storage::remove(const std::string&) {
    throw DriveError(501, "This drive's store cannot delete files");
}

}  // namespace drive
