#pragma once

#include <map>
#include <string>
#include <vector>

// A bare libcurl request for the tests: sends exactly what it is given, as a client of a
// presigned address would, and keeps the whole answer.
namespace plain_http {

struct Reply {
    long status = 0;  // 0 when the request could not be sent
    std::string body;
    std::map<std::string, std::string> headers;  // names lower-cased; the first of each

    // The header's value, empty when the answer had none; name in lower case.
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

Reply send(const std::string& method, const std::string& url, const std::string& body = "",
           const std::vector<std::string>& headers = {});

}  // namespace plain_http
