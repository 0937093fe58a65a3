#pragma once

#include <httplib.h>

#include <string>

// The Set-Cookie header with which an answer sets the cookie `name`, or "" when it sets none. A
// sign-in sets two cookies (the session and the device mark), and the HTTP library keeps headers
// of one name in no fixed order (cpp-httplib 0.18, Debian 13's, keeps them in a hash map), so a
// test names the cookie it means.
inline std::string setCookie(const httplib::Response& answer, const std::string& name) {
    const std::string prefix = name + "=";
    const auto [first, last] = answer.headers.equal_range("Set-Cookie");
    for (auto header = first; header != last; ++header) {
        if (header->second.starts_with(prefix)) return header->second;
    }
    return "";
}

// The "name=value" part of that header, as a Cookie header sends it back.
inline std::string cookiePair(const httplib::Response& answer, const std::string& name) {
    const std::string header = setCookie(answer, name);
    return header.substr(0, header.find(';'));
}
