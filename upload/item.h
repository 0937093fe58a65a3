#pragma once

#include <filesystem>
#include <string>

// One file to upload: the regular file on the local disk and its path relative to the drop,
// components joined by "/".
struct Item {
    std::filesystem::path file;
    std::string relPath;

    bool operator==(const Item&) const = default;
};
