#pragma once

#include <map>
#include <string>
#include <string_view>

// How drive request addresses are formed.
namespace API {

// `base` with `path` appended as path components: exactly one slash between the two whatever
// either side holds, the base's own path kept in front, and a query or fragment of the base kept
// after the new path.
std::string joinAddress(std::string_view base, std::string_view path);

// `address` followed by "?name=value&..." for each entry, encoded; nothing when empty.
std::string withQuery(std::string address, const std::map<std::string, std::string>& query);

}  // namespace API
