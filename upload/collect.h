#pragma once

#include "platform/clock.h"
#include "upload/item.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Uploader {

// Why a dropped location gave no item of its own.
enum class SkipReason { Missing, Hidden, NotAFileOrFolder };

// A dropped location that was passed over: its position in the dropped list, and why.
struct Skipped {
    std::size_t index;
    SkipReason reason;

    bool operator==(const Skipped&) const = default;
};

// What a drop becomes: the files to send, and the folder the whole drop is stored under, if any.
struct Collected {
    std::vector<Item> items;
    std::optional<std::string> folderName;
    // The dropped locations themselves that were passed over, in drop order (entries inside
    // dropped folders are not listed).
    std::vector<Skipped> skipped;
};

// Turns dropped files and folders, in drop order, into the items to upload. Never fails:
// missing locations, unreadable entries and hidden entries are passed over.
Collected collect(const std::vector<std::filesystem::path>& urls,
                  const platform::Clock& clock = platform::systemClock());

// What both programs show when a drop gives no file to send.
inline const std::string NOTHING_TO_UPLOAD = "Nothing to upload";

}  // namespace Uploader
