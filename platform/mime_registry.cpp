/*
 * Builds two lookup tables from the globs2 files and answers extension queries from them.
 * dataDirs() lists the folders, the constructor reads them in that order, and read() passes each
 * line through splitLine() and simpleExtension() before keep() stores it. An accepted glob goes
 * into exact_ as spelled and, unless marked case-sensitive, into folded_ in lower case. A lookup
 * tries exact_ first, so folded_ decides only when the spelling as given is unknown.
 */
#include "platform/mime_registry.h"

#include "platform/xdg.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // ASCII only: globs2 is written in lower case ASCII apart from case-sensitive globs.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits "weight:type:glob[:flags[:…]]"; false for comments and malformed lines.
bool splitLine(std::string_view line, int& weight, std::string_view& type, std::string_view& glob,
               bool& caseSensitive) {
    if (line.empty() || line.front() == '#') return false;
    std::vector<std::string_view> fields;
    // Cuts at each colon: "50:image/png:*.png" gives three fields. For the last one colon is npos,
    // and npos - start is still large enough for substr() to take the rest.
    for (std::size_t start = 0;;) {
        std::size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() < 3) return false;
    auto [end, ec] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), weight);
    // The whole field must be a number: for "50x" from_chars() stops before the x and the line is
    // refused.
    if (ec != std::errc() || end != fields[0].data() + fields[0].size()) return false;
    type = fields[1];
    glob = fields[2];
    caseSensitive = false;
    if (fields.size() > 3) {
        std::string_view flags = fields[3];
        for (std::size_t start = 0;;) {
            std::size_t comma = flags.find(',', start);
            if (flags.substr(start, comma - start) == "cs") caseSensitive = true;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return !type.empty();
}

// The extension of a plain "*.ext" glob; empty for any other pattern.
std::string_view simpleExtension(std::string_view glob) {
    // Three characters are the least that leave an extension after "*.".
    if (glob.size() < 3 || glob.substr(0, 2) != "*.") return {};
    std::string_view ext = glob.substr(2);
    // A second dot is refused too, so "*.tar.gz" is not kept and a lookup of "tar.gz" finds
    // nothing.
    if (ext.find_first_of(".*?[]\\") != std::string_view::npos) return {};
    return ext;
}

}  // namespace

MimeRegistry::MimeRegistry(const std::vector<std::filesystem::path>& dataDirs) {
    for (const auto& dir : dataDirs) read(dir / "mime" / "globs2");
}

void MimeRegistry::keep(std::unordered_map<std::string, Match>& table, std::string key,
                        const Match& match) {
    // try_emplace() leaves an existing entry alone and reports that through added, so weights are
    // compared only for a key already present.
    auto [at, added] = table.try_emplace(std::move(key), match);
    // Lines come in reading order, so an equal weight never replaces an earlier glob.
    if (!added && match.weight > at->second.weight) at->second = match;
}

void MimeRegistry::read(const std::filesystem::path& globs2) {
    std::ifstream in(globs2);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        int weight = 0;
        // Both views point into line and last only until the next getline(), so the table entries
        // hold their own strings.
        std::string_view type, glob;
        bool caseSensitive = false;
        if (!splitLine(line, weight, type, glob, caseSensitive)) continue;
        std::string_view ext = simpleExtension(glob);
        if (ext.empty()) continue;
        Match match{weight, read_++, std::string(type)};
        keep(exact_, std::string(ext), match);
        if (!caseSensitive) keep(folded_, lower(ext), match);
    }
}

std::optional<std::string> MimeRegistry::typeForExtension(std::string_view extension) const {
    if (extension.empty()) return std::nullopt;
    if (auto at = exact_.find(std::string(extension)); at != exact_.end()) return at->second.type;
    if (auto at = folded_.find(lower(extension)); at != folded_.end()) return at->second.type;
    return std::nullopt;
}

std::vector<std::filesystem::path> dataDirs() {
    std::vector<std::filesystem::path> dirs{dataHome()};
    const char* value = std::getenv("XDG_DATA_DIRS");
    // A variable that is set but empty counts as unset.
    std::string_view list = value && *value ? value : "/usr/local/share:/usr/share";
    for (std::size_t start = 0;;) {
        std::size_t colon = list.find(':', start);
        std::string_view dir = list.substr(start, colon - start);
        // The base directory rules say relative entries are invalid and must be ignored.
        if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return dirs;
}

const MimeRegistry& mimeRegistry() {
    static const MimeRegistry registry(dataDirs());
    return registry;
}

}  // namespace platform
