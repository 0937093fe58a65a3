#include "upload/collect.h"

#include <cmath>
#include <ctime>
#include <system_error>

namespace fs = std::filesystem;

namespace Uploader {
namespace {

bool hidden(const fs::path& entry) {
    std::string name = entry.filename().string();
    return !name.empty() && name.front() == '.';
}

// A dropped location as an absolute path without "." or ".." parts and without a trailing "/",
// so that its last component is the folder's or file's own name.
fs::path tidy(const fs::path& location) {
    std::error_code ec;
    fs::path path = fs::absolute(location, ec);
    if (ec) path = location;
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
        path = path.parent_path();
    }
    return path;
}

std::string stripSlashes(std::string text) {
    std::size_t first = text.find_first_not_of('/');
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of('/');
    return text.substr(first, last - first + 1);
}

// Walks the folder depth first, each folder's entries right after the folder itself. Hidden
// entries are passed over and hidden folders not entered; links are not followed; a folder or
// entry that cannot be read is passed over and the walk goes on.
void walk(const fs::path& folder, std::vector<Item>& items) {
    const std::string name = folder.filename().string();
    const std::string base = name.empty() ? std::string() : name + "/";
    const std::size_t prefix = folder.string().size();
    std::vector<fs::directory_iterator> open;
    std::error_code ec;
    open.emplace_back(folder, ec);
    if (ec) return;
    while (!open.empty()) {
        auto& at = open.back();
        if (at == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        const fs::path entry = at->path();
        at.increment(ec);
        if (ec) open.pop_back();  // a folder that fails half-way gives what it gave so far

        if (hidden(entry)) continue;
        fs::file_status status = fs::symlink_status(entry, ec);
        if (ec) continue;
        if (fs::is_directory(status)) {
            fs::directory_iterator inner(entry, ec);
            if (!ec) open.push_back(std::move(inner));
        } else if (fs::is_regular_file(status)) {
            // Entries are built by joining names onto the folder's path, so the folder's path is
            // exactly their front.
            items.push_back(Item{entry, base + stripSlashes(entry.string().substr(prefix))});
        }
    }
}

std::string folderNameAt(double now) {
    std::time_t seconds = static_cast<std::time_t>(std::floor(now));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H.%M", &local);
    return std::string(text, length);
}

}  // namespace

Collected collect(const std::vector<fs::path>& urls, const platform::Clock& clock) {
    Collected result;
    std::size_t folders = 0;
    for (std::size_t index = 0; index < urls.size(); ++index) {
        const fs::path path = tidy(urls[index]);
        std::error_code ec;
        // Follows links, as the desktop's own "does it exist, is it a folder" check does: a
        // dropped link stands for what it points to, under the link's own name.
        fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) {
            result.skipped.push_back({index, SkipReason::Missing});
        } else if (fs::is_directory(status)) {
            ++folders;
            walk(path, result.items);
        } else if (!fs::is_regular_file(status)) {
            // Only regular files: a dropped pipe or device would never end or never open.
            result.skipped.push_back({index, SkipReason::NotAFileOrFolder});
        } else if (hidden(path)) {
            result.skipped.push_back({index, SkipReason::Hidden});
        } else {
            result.items.push_back(Item{path, path.filename().string()});
        }
    }
    // Grown by doubling, the list would keep up to twice the room its items need for the whole
    // run.
    result.items.shrink_to_fit();
    const bool singleFolder = urls.size() == 1 && folders == 1;
    if (!singleFolder && result.items.size() >= 2) result.folderName = folderNameAt(clock.now());
    return result;
}

}  // namespace Uploader
