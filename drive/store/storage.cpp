#include "drive/store/storage.h"

#include "drive/common/drive_error.h"

namespace drive {

std::vector<Storage::SignedPut> Storage::signPuts(const std::vector<WantedPut>& files,
                                                  const std::string& run,
                                                  const std::string& session) {
    std::vector<SignedPut> puts;
    puts.reserve(files.size());
    for (const WantedPut& file : files) {
        puts.push_back(signPut(file.key, file.contentType, run, session));
    }
    return puts;
}

ObjectPage Storage::list(const std::string&, bool, const std::string&, std::size_t) {
    throw DriveError(501, "This drive's store cannot list its files");
}

void Storage::remove(const std::string&) {
    throw DriveError(501, "This drive's store cannot delete files");
}

}  // namespace drive
