#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user's preferences for this program: one value per key, each kept as a file named after
// the key in one private folder. Values are bytes; nothing is interpreted here.
//
// Not synchronised: one thread (the main thread) uses a store at a time. Writes are atomic on
// disk, so a crash or a concurrent reader never sees a half-written value.
class PreferenceStore {
  public:
    // The program's own store, in configHome()/APP_FOLDER (resolved now, created on first set).
    PreferenceStore();
    // A store kept in `folder` (created on first set).
    explicit PreferenceStore(std::filesystem::path folder);

    // The bytes stored under `key`; none when the key is absent or its value cannot be read.
    // Throws std::invalid_argument when `key` is not a plain file name.
    std::optional<std::string> data(std::string_view key) const;

    // Replaces the value under `key`. Throws std::invalid_argument for a bad key and
    // std::filesystem::filesystem_error when the value cannot be written; the earlier value is
    // then left as it was.
    void set(std::string_view key, std::string_view bytes);

    // Deletes the value under `key`; an absent key is not an error. Throws as set() does.
    void remove(std::string_view key);

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path pathFor(std::string_view key) const;

    std::filesystem::path folder_;
};

}  // namespace platform
