/*
 * Folds the cookie changes of one request into a shared list. merge first removes what the request
 * sent but did not get back, then adds or replaces the received lines that differ from those sent.
 * keyOf decides whether two lines are the same cookie; comparing whole lines decides whether it
 * changed.
 */
#include "api/cookie_lines.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace API::cookie_lines {
namespace {

constexpr std::string_view HTTP_ONLY = "#HttpOnly_";

// What tells one cookie from another: its domain, path and name. A line with fewer fields than a
// cookie has is its own key.
std::string keyOf(std::string_view line) {
    // Without the mark, a cookie keeps its key when only its HttpOnly setting changes.
    if (line.starts_with(HTTP_ONLY)) line.remove_prefix(HTTP_ONLY.size());
    std::array<std::string_view, 7> fields;
    std::size_t start = 0;
    for (std::size_t field = 0; field < fields.size(); ++field) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos && field + 1 < fields.size()) return std::string(line);
        fields[field] = line.substr(start, tab - start);
        start = tab + 1;
    }
    return std::string(fields[0]) + '\t' + std::string(fields[2]) + '\t' + std::string(fields[5]);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

std::vector<std::string> merge(std::vector<std::string> store, const std::vector<std::string>& sent,
                               const std::vector<std::string>& received) {
    for (const std::string& gone : sent) {
        const std::string key = keyOf(gone);
        const bool kept = std::any_of(received.begin(), received.end(),
                                      [&](const std::string& line) { return keyOf(line) == key; });
        // Erasing by whole line, not by key, spares a newer value that another request has stored.
        if (!kept) std::erase(store, gone);
    }
    for (const std::string& line : received) {
        // If value 1 was sent and came back while the store moved on to 2, skipping the line keeps
        // 2.
        if (contains(sent, line)) continue;
        const std::string key = keyOf(line);
        auto same = std::find_if(store.begin(), store.end(),
                                 [&](const std::string& held) { return keyOf(held) == key; });
        if (same == store.end()) {
            store.push_back(line);
        } else {
            *same = line;
        }
    }
    return store;
}

}  // namespace API::cookie_lines
