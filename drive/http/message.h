#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The drive's view of one HTTP exchange: the request as the routes read it and the answer they
// fill in. The server turns both to and from the wire.
namespace drive {

// Header names compare without regard to case.
struct Caseless {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, Caseless>;

struct Request {
    std::string method;
    std::string path;         // decoded, without the query
    std::string remote_addr;  // the client: the peer, or the one a trusted proxy names
    Headers headers;
    std::multimap<std::string, std::string> params;  // the query, decoded
    std::vector<std::string> matches;                // the route's pattern groups; [0] is the path

    bool has_header(const std::string& name) const { return headers.contains(name); }
    // The `index`th value of the header, or "" when there is none.
    std::string get_header_value(const std::string& name, std::size_t index = 0) const;
    std::size_t get_header_value_count(const std::string& name) const {
        return headers.count(name);
    }
    bool has_param(const std::string& name) const { return params.contains(name); }
    std::string get_param_value(const std::string& name) const;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Instead of the body: `providedLength` bytes made by `provider` while the answer is sent.
    // It is given the offset in the answer and room for up to `length` bytes, and returns how
    // many it wrote there, or -1 to end the answer early (the connection is then closed). It may
    // run on another thread after the handler returned, so it owns what it reads from.
    std::function<std::int64_t(std::uint64_t offset, char* into, std::size_t length)> provider;
    std::uint64_t providedLength = 0;

    // Adds a header; another of the same name stays.
    void set_header(const std::string& name, const std::string& value);
    bool has_header(const std::string& name) const;
    void set_content(std::string content, const std::string& contentType);
    void set_redirect(const std::string& url, int redirectStatus);
    void set_content_provider(std::uint64_t length, const std::string& contentType,
                              decltype(provider) make);
    // Back to an empty 200 answer.
    void reset();
};

// The query of an address ("a=1&b=x%20y") as decoded pairs; "+" stands for a blank.
std::multimap<std::string, std::string> parseQuery(std::string_view query);

}  // namespace drive
