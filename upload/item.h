#pragma once

#include <string>

// One file to upload: the regular file on the local disk and its path relative to the drop,
// components joined by "/". The file is kept as text, not as a std::filesystem::path, which holds
// each of its parsed components besides: several times the text's own size, and for a drop of a
// hundred thousand files most of the run's memory.
struct Item {
    std::string file;
    std::string relPath;

    bool operator==(const Item&) const = default;
};
