/*
 * Splits a text into owned path strings, which stay valid after the text is gone.
 */
#include "cli/path_list.h"

namespace cli {

std::vector<std::string> splitPathList(std::string_view text, bool nullSeparated) {
    const char end = nullSeparated ? '\0' : '\n';
    std::vector<std::string> paths;
    while (!text.empty()) {
        const std::size_t at = text.find(end);
        // With no separator left, substr runs to the end, so an unterminated last path still
        // counts.
        const std::string_view path = text.substr(0, at);
        if (!path.empty()) paths.emplace_back(path);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return paths;
}

}  // namespace cli
