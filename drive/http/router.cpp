/*
 * Walks a route pattern and a request path side by side, one segment at a time, to find the
 * handler for a request. Routes are tried in the order they were added, so an earlier general
 * pattern hides a later specific one of the same method. The captured texts are written into the
 * request before the handler is returned.
 */
#include "drive/http/router.h"

namespace drive {
namespace {

// The text up to the next "/" (or the end), taken off the front of `text` with its "/".
std::string_view nextSegment(std::string_view& text, bool& more) {
    std::size_t end = text.find('/');
    std::string_view segment = text.substr(0, end);
    // Tells "a" from "a/": after the second, one more segment follows, and it is empty.
    more = end != std::string_view::npos;
    text = more ? text.substr(end + 1) : std::string_view();
    return segment;
}

}  // namespace

bool matchRoute(std::string_view pattern, std::string_view path, std::vector<std::string>& taken) {
    std::size_t before = taken.size();
    bool patternMore = true;
    bool pathMore = true;
    while (patternMore) {
        std::string_view wanted = nextSegment(pattern, patternMore);
        // Only a last "**" takes the rest; anywhere else it is compared as plain text.
        if (wanted == "**" && !patternMore) {
            if (!pathMore || path.empty()) break;
            taken.emplace_back(path);
            return true;
        }
        if (!pathMore) break;
        std::string_view segment = nextSegment(path, pathMore);
        if (wanted == "*" ? segment.empty() : segment != wanted) break;
        if (wanted == "*") taken.emplace_back(segment);
        if (!patternMore && !pathMore) return true;
    }
    // Drops what the failed attempt captured but keeps the entries the caller already had, such as
    // the path that find() puts first.
    taken.resize(before);
    return false;
}

void Router::Get(const std::string& pattern, Handler handler) {
    add("GET", pattern, std::move(handler));
}

void Router::Post(const std::string& pattern, Handler handler) {
    add("POST", pattern, std::move(handler));
}

void Router::Put(const std::string& pattern, Handler handler) {
    add("PUT", pattern, std::move(handler));
}

void Router::add(const char* method, const std::string& pattern, Handler handler) {
    routes_.push_back({method, pattern, std::move(handler)});
}

const Handler* Router::find(Request& req) const {
    const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
    for (const Route& route : routes_) {
        if (route.method != method) continue;
        std::vector<std::string> taken{req.path};
        if (!matchRoute(route.pattern, req.path, taken)) continue;
        req.matches = std::move(taken);
        // Points into routes_, so adding a route later may leave the pointer dangling.
        return &route.handler;
    }
    return nullptr;
}

}  // namespace drive
