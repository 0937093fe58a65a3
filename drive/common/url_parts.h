#pragma once

#include <optional>
#include <string>
#include <string_view>

// The pieces of an absolute address ("scheme://authority/path?query#fragment"), split by hand in
// one pass.
namespace drive {

struct UrlParts {
    std::string scheme;     // lowercased
    std::string authority;  // host and port, as written
    std::string path;       // from the first "/" up to "?" or "#"; empty when there is none
    std::string rest;       // the "?" or "#" and what follows
};

// nullopt unless the text starts with a scheme of letters followed by "://".
std::optional<UrlParts> splitUrl(std::string_view url);

// Whether the address is http or https with a host (no blank, control character or "@" in it).
bool isHttpUrl(const UrlParts& parts);

}  // namespace drive
