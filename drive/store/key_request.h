#pragma once

#include <string>

namespace drive {

// How a file asks for its key, as the client's request says: the member "key" of the file's
// entry. Every store hands keys out by the same rule for each of the three (key_room.h).
struct KeyRequest {
    enum class Kind {
        // "key": null. A file its run holds no key for yet: it gets a free key, and no key held
        // for the run is handed to it by its name alone (that could be another file's of the
        // same name).
        NewFile,
        // "key": "…". The key the run was given for this file before, when it signs the file
        // again: handed out again while it is still held for the run and the file's name and
        // nothing is stored under it; otherwise the file is a new file.
        HeldKey,
        // No "key": a client that names no keys. A key held for the same run and name is handed
        // out again, so that an interrupted run asking again keeps its keys; otherwise the file
        // is a new file.
        ByName,
    };

    static KeyRequest newFile() { return {Kind::NewFile, ""}; }
    static KeyRequest heldKey(std::string key) { return {Kind::HeldKey, std::move(key)}; }
    static KeyRequest byName() { return {Kind::ByName, ""}; }

    Kind kind = Kind::ByName;
    std::string held;  // HeldKey: the key

    bool operator==(const KeyRequest&) const = default;
};

}  // namespace drive
