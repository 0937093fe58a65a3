#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// MIME types by file name extension, read from the freedesktop shared MIME database
// ("mime/globs2" under each XDG data directory). Only the simple "*.ext" globs are kept.
//
// Immutable once built, so one registry may be shared by any number of threads.
class MimeRegistry {
  public:
    // Reads "<dir>/mime/globs2" of each directory, the most important first. Missing or
    // unreadable files add nothing.
    explicit MimeRegistry(const std::vector<std::filesystem::path>& dataDirs);

    // The type of the heaviest glob for the extension (given without its dot); on equal weights
    // the first one read. A case-sensitive match wins; otherwise the extension is compared in
    // lower case with the globs not marked case-sensitive. None when no glob matches.
    std::optional<std::string> typeForExtension(std::string_view extension) const;

  private:
    struct Match {
        int weight;
        std::size_t order;
        std::string type;
    };
    void read(const std::filesystem::path& globs2);
    static void keep(std::unordered_map<std::string, Match>& table, std::string key,
                     const Match& match);

    std::unordered_map<std::string, Match> exact_;
    std::unordered_map<std::string, Match> folded_;
    std::size_t read_ = 0;
};

// $XDG_DATA_HOME then each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> dataDirs();

// The user's registry, read from dataDirs() on first use (thread-safe) and kept for the process.
const MimeRegistry& mimeRegistry();

}  // namespace platform
