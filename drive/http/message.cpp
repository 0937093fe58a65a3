/*
 * Implements the lookups and setters of the request and answer types, and the decoding of a query
 * into pairs. Header names match without regard to case on both sides, through the map's ordering
 * for requests and a scan of the list for answers.
 */
#include "drive/http/message.h"

#include <strings.h>

namespace drive {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works in one pass, so decoded text is not decoded again: "%2541" gives "%41". "%2B" gives 2 * 16
// + 11 = 43, a literal plus. An incomplete or non-hex escape such as "%4" is kept as written.
std::string decodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool Caseless::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Request::get_header_value(const std::string& name, std::size_t index) const {
    // Equal names keep their insertion order in the multimap, so index counts values in the order
    // they were added.
    auto [first, last] = headers.equal_range(name);
    for (; first != last; ++first) {
        if (index-- == 0) return first->second;
    }
    return {};
}

std::string Request::get_param_value(const std::string& name) const {
    auto it = params.find(name);
    // An absent parameter and an empty one both read as ""; has_param tells them apart.
    return it == params.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
    headers.emplace_back(name, value);
}

bool Response::has_header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

void Response::set_content(std::string content, const std::string& contentType) {
    body = std::move(content);
    set_header("Content-Type", contentType);
}

void Response::set_redirect(const std::string& url, int redirectStatus) {
    status = redirectStatus;
    set_header("Location", url);
}

void Response::set_content_provider(std::uint64_t length, const std::string& contentType,
                                    decltype(provider) make) {
    provider = std::move(make);
    providedLength = length;
    set_header("Content-Type", contentType);
}

void Response::reset() {
    // Dropping the provider also releases whatever it owns.
    provider = nullptr;
    providedLength = 0;
    status = 200;
    headers.clear();
    body.clear();
}

std::multimap<std::string, std::string> parseQuery(std::string_view query) {
    std::multimap<std::string, std::string> params;
    while (!query.empty()) {
        // Splitting comes before decoding, so an escaped "&" or "=" stays inside its value.
        // "b=x%3Dy=z" splits at its first "=" into b and "x=y=z"; a bare "c" gets an empty value.
        std::size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (pair.empty()) continue;
        std::size_t equals = pair.find('=');
        std::string_view name = pair.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        params.emplace(decodeComponent(name), decodeComponent(value));
    }
    return params;
}

}  // namespace drive
