#include "drive/http/router.h"

namespace drive {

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
    routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

const Handler* Router::find(Request& req) const {
    const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
    for (const Route& route : routes_) {
        if (route.method != method) continue;
        std::smatch match;
        if (!std::regex_match(req.path, match, route.pattern)) continue;
        req.matches.assign(match.begin(), match.end());
        return &route.handler;
    }
    return nullptr;
}

}  // namespace drive
