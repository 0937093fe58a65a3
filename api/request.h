#pragma once

#include "api/answer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace API {

// Query parameters of `get`, name to value; both are percent-encoded when sent.
using Query = std::map<std::string, std::string>;

// The outcome of a drive answer: its object when `status` is below 300 (empty when the body is
// empty, not JSON or not an object), else an APIError with the body's string "error" (as
// shownText makes it) or "HTTP <status>" as message, and the status.
Answer readAnswer(std::int64_t status, std::string_view body);

// Sends a drive request to BASE() followed by `path` (relative, e.g. "api/login") and blocks until
// the answer is in. With `json` (an object; an empty one counts) it is a POST of that JSON with
// "Content-Type: application/json"; without, a GET with no body.
// Throws APIError for a transport failure (status 0) or an answer status of 300 and more; throws
// nlohmann::json::exception, before sending anything, when `json` cannot be written as JSON.
// Any status below 300 succeeds, whatever the body holds.
Answer call(std::string_view path, const std::optional<nlohmann::json>& json = std::nullopt);

// A GET of BASE() followed by `path`, with one query parameter per entry of `query`.
// Failures as for `call`.
Answer get(std::string_view path, const Query& query = {});

}  // namespace API
