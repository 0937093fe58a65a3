#pragma once

#include "drive/http/message.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace drive {

using ContentReceiver = std::function<bool(const char* data, std::size_t size)>;

// A request's body, read at most once, as it arrives from the client.
class RequestBody {
  public:
    virtual ~RequestBody() = default;
    // Passes the body to the receiver piece by piece; false when the receiver stopped or the
    // client went away before the end. A request without a body reads as an empty one.
    virtual bool read(const ContentReceiver& receiver) = 0;
    // Whether the whole body has been read (or there was none).
    virtual bool complete() const = 0;
};

using Handler = std::function<void(const Request&, Response&, RequestBody&)>;

// Whether the path fits the pattern, segment by segment: a pattern segment "*" takes any one
// non-empty segment, a last segment "**" takes the non-empty rest of the path (slashes and
// all), and every other segment must be the path's own. What "*" and "**" took is appended to
// `taken`, in order. One pass over both texts, so no path is too long to match.
bool matchRoute(std::string_view pattern, std::string_view path, std::vector<std::string>& taken);

// Which handler answers a request: the first route whose method matches and whose pattern
// (see matchRoute) matches the whole path. A HEAD is answered by the GET route of its path.
class Router {
  public:
    void Get(const std::string& pattern, Handler handler);
    void Post(const std::string& pattern, Handler handler);
    void Put(const std::string& pattern, Handler handler);

    // Fills the request's matches; null when no route takes the request.
    const Handler* find(Request& req) const;

  private:
    struct Route {
        std::string method;
        std::string pattern;
        Handler handler;
    };
    void add(const char* method, const std::string& pattern, Handler handler);

    std::vector<Route> routes_;
};

}  // namespace drive
