#include "api/share_link.h"

#include "api/api_error.h"
#include "api/transfer_control.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>

namespace API {
namespace {

// Links asked for only to learn whether their objects are there last the shortest time.
constexpr std::int64_t CHECK_LINK_DAYS = 1;

void stopWhenCancelled(const TransferControl* control) {
    if (control && control->cancelled()) throw APIError(TRANSFER_CANCELLED, 0);
}

std::string linkOf(const Answer& answer, const std::string& key) {
    auto url = answer.string("url");
    if (!url) throw APIError(std::string(NO_LINK) + " for " + key, 0);
    return std::move(*url);
}

using Keys = std::vector<std::string>::const_iterator;

// One batch request of "api/links" for the keys.
HttpResponse askForLinks(Keys first, Keys last, std::int64_t days, TransferControl* control) {
    nlohmann::json keys = nlohmann::json::array();
    for (auto key = first; key != last; ++key) keys.push_back(*key);
    const nlohmann::json request = {{"keys", std::move(keys)}, {"days", days}, {"inline", true}};
    return exchange("api/links", request, answerMaxFor(static_cast<std::size_t>(last - first)),
                    control);
}

// Whether the drive has no batch request: it answers one it has that holds a key without an
// object with 404 naming it in "missing"; a 404 without that is the drive's answer for a request
// it does not know.
bool noBatches(const HttpResponse& response) {
    return response.status == 405 ||
           (response.status == 404 && !Answer::parse(response.body).string("missing"));
}

Keys batchEnd(Keys next, Keys end) {
    return next + static_cast<std::ptrdiff_t>(std::min<std::size_t>(BATCH_MAX, end - next));
}

// The links of one batch, or nothing when the drive has no batch request.
std::optional<std::vector<std::string>> batchLinks(Keys first, Keys last, std::int64_t days,
                                                   TransferControl* control) {
    const auto count = static_cast<std::size_t>(last - first);
    const HttpResponse response = askForLinks(first, last, days, control);
    if (noBatches(response)) return std::nullopt;
    const Answer answer = readAnswer(response.status, response.body);
    auto urls = answer.strings("urls");
    if (!urls || urls->size() != count) {
        // The first key the answer holds no link for; the batch's first when it cannot tell.
        const std::size_t lacking = urls && urls->size() < count ? urls->size() : 0;
        throw APIError(
            std::string(NO_LINK) + " for " + *(first + static_cast<std::ptrdiff_t>(lacking)), 0);
    }
    return urls;
}

// Which keys of one batch the drive holds, or nothing when it cannot tell them all in one
// answer: it has no batch request, or names only the first key it holds nothing under.
std::optional<std::vector<bool>> batchStored(Keys first, Keys last, TransferControl* control) {
    const HttpResponse response = askForLinks(first, last, CHECK_LINK_DAYS, control);
    if (noBatches(response)) return std::nullopt;
    if (response.status < 300)
        return std::vector<bool>(static_cast<std::size_t>(last - first), true);
    const auto missing =
        response.status == 404 ? Answer::parse(response.body).strings("missingKeys") : std::nullopt;
    if (!missing) {
        if (response.status == 404) return std::nullopt;
        readAnswer(response.status, response.body);  // throws
    }
    const std::set<std::string> absent(missing->begin(), missing->end());
    std::vector<bool> stored;
    for (auto key = first; key != last; ++key) stored.push_back(!absent.contains(*key));
    return stored;
}

bool storedKey(const std::string& key, TransferControl* control) {
    try {
        get("api/link", linkQuery(key, CHECK_LINK_DAYS), control);
        return true;
    } catch (const APIError& error) {
        if (error.status == 404) return false;
        throw;
    }
}

// What `one` gives for each key, in order, asked `batch` at a time (up to BATCH_MAX keys) while
// the drive answers batches; once it has none (`batch` gives nothing), one key at a time.
template <typename Result, typename Batch, typename One>
std::vector<Result> inBatches(const std::vector<std::string>& keys, const TransferControl* control,
                              Batch batch, One one) {
    std::vector<Result> results;
    results.reserve(keys.size());
    bool batches = true;
    for (auto next = keys.begin(); next != keys.end();) {
        stopWhenCancelled(control);
        if (batches) {
            const Keys last = batchEnd(next, keys.end());
            if (auto answers = batch(next, last)) {
                results.insert(results.end(), std::make_move_iterator(answers->begin()),
                               std::make_move_iterator(answers->end()));
                next = last;
                continue;
            }
            batches = false;
        }
        results.push_back(one(*next));
        ++next;
    }
    return results;
}

}  // namespace

Query linkQuery(const std::string& key, std::int64_t days) {
    return {{"key", key}, {"inline", "1"}, {"days", std::to_string(days)}};
}

std::string shareLink(const std::string& key, std::int64_t days) {
    auto url = get("api/link", linkQuery(key, days)).string("url");
    if (!url) throw std::runtime_error(NO_LINK);
    return std::move(*url);
}

std::vector<std::string> shareLinks(const std::vector<std::string>& keys, std::int64_t days,
                                    TransferControl* control) {
    return inBatches<std::string>(
        keys, control,
        [&](Keys first, Keys last) { return batchLinks(first, last, days, control); },
        [&](const std::string& key) {
            return linkOf(get("api/link", linkQuery(key, days), control), key);
        });
}

std::vector<bool> storedKeys(const std::vector<std::string>& keys, TransferControl* control) {
    return inBatches<bool>(
        keys, control, [&](Keys first, Keys last) { return batchStored(first, last, control); },
        [&](const std::string& key) { return storedKey(key, control); });
}

}  // namespace API
