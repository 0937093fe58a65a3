/*
 * Maps each key to one file in folder_ and reads, replaces or deletes that file. data(), set() and
 * remove() all begin with pathFor(), so a bad key throws before the disk is touched. Nothing is
 * cached: data() reads the file again on each call, and only set() creates the folder.
 */
#include "platform/preferences.h"

#include "platform/atomic_file.h"
#include "platform/xdg.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace platform {

PreferenceStore::PreferenceStore() : PreferenceStore(configHome() / APP_FOLDER) {}

PreferenceStore::PreferenceStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path PreferenceStore::pathFor(std::string_view key) const {
    // A key names a file in the folder; anything that could lead elsewhere is refused.
    if (key.empty() || key == "." || key == ".." ||
        key.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        throw std::invalid_argument("not a preference key: " + std::string(key));
    }
    return folder_ / key;
}

std::optional<std::string> PreferenceStore::data(std::string_view key) const {
    std::filesystem::path path = pathFor(key);
    std::error_code ec;
    // With ec the check does not throw: a missing file, a directory or a path that cannot be
    // examined all count as no value.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

void PreferenceStore::set(std::string_view key, std::string_view bytes) {
    std::filesystem::path path = pathFor(key);
    ensurePrivateDir(folder_);
    writeFileAtomically(path, bytes);
}

void PreferenceStore::remove(std::string_view key) {
    std::filesystem::path path = pathFor(key);
    std::error_code ec;
    // Removing a file that is not there only returns false.
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("cannot remove the preference", path, ec);
    }
}

}  // namespace platform
