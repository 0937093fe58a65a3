#pragma once

#include <string>
#include <string_view>

// Which keys one listing of a folder can speak for. The drive decides names from a listing of
// the folder that starts just below the lowest name it wants and runs in key order; a key the
// listing did not reach is asked about on its own.
namespace drive {

// "a/b/c.txt" → "a/b/"; "c.txt" → "".
std::string folderOf(std::string_view key);

// The part of a key that all its numbered forms start with: "a/photo.jpg" → "a/photo",
// "a/.profile" → "a/.profile", "README" → "README".
std::string stemOf(std::string_view key);

// A key that sorts just below the given one: the key without its last character, so that a
// listing starting after it takes in the key itself.
std::string justBelow(std::string_view key);

// The stretch of keys a listing saw: every key after `after`, up to and including `through`,
// or to the end of the folder when `complete`.
struct ListedStretch {
    std::string after;
    std::string through;
    bool complete = false;

    bool covers(std::string_view key) const { return key > after && (complete || key <= through); }
};

}  // namespace drive
