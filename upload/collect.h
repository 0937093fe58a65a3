#pragma once

#include "platform/clock.h"
#include "upload/item.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Uploader {

// What a drop becomes: the files to send, and the folder the whole drop is stored under, if any.
struct Collected {
    std::vector<Item> items;
    std::optional<std::string> folderName;
};

// Turns dropped files and folders, in drop order, into the items to upload. Never fails:
// missing locations, unreadable entries and hidden entries are passed over.
Collected collect(const std::vector<std::filesystem::path>& urls,
                  const platform::Clock& clock = platform::systemClock());

}  // namespace Uploader
