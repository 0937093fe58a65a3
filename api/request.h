#pragma once

#include "api/answer.h"
#include "api/http.h"

#include <nlohmann/json.hpp>

#include <cstddef>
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

// Entries of one batch request (files signed, links asked for): each answer entry may take up
// to ANSWER_ENTRY_MAX, so a batch answer stays within a few MiB for ordinary names, and far
// below what the drive accepts in one request.
inline constexpr std::size_t BATCH_MAX = 1000;
// The most one entry of a batch answer may take: a signed address of a key of the longest
// length, percent-encoded, with the key and content type beside it.
inline constexpr std::size_t ANSWER_ENTRY_MAX = 16 * 1024;
// The answer cap of a request about `entries` objects: never below ANSWER_MAX.
std::size_t answerMaxFor(std::size_t entries);

// Sends a drive request to BASE() followed by `path` (relative, e.g. "api/login") and blocks until
// the answer is in. With `json` (an object; an empty one counts) it is a POST of that JSON with
// "Content-Type: application/json"; without, a GET with no body.
// Throws APIError for a transport failure (status 0) or an answer status of 300 and more; throws
// nlohmann::json::exception, before sending anything, when `json` cannot be written as JSON.
// Any status below 300 succeeds, whatever the body holds. An answer over `answerMax` bytes fails
// as a transport failure. With `control`, a cancel stops the request within about a second: it
// fails with APIError TRANSFER_CANCELLED (status 0), and is not sent at all once cancelled.
Answer call(std::string_view path, const std::optional<nlohmann::json>& json = std::nullopt,
            std::size_t answerMax = ANSWER_MAX, TransferControl* control = nullptr);

// As `call`, but any answer comes back as it is, whatever its status; only a transport failure
// throws.
HttpResponse exchange(std::string_view path, const std::optional<nlohmann::json>& json,
                      std::size_t answerMax = ANSWER_MAX, TransferControl* control = nullptr);

// A GET of BASE() followed by `path`, with one query parameter per entry of `query`.
// Failures as for `call`.
Answer get(std::string_view path, const Query& query = {}, TransferControl* control = nullptr);

}  // namespace API
