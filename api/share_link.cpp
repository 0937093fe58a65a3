#include "api/share_link.h"

#include "api/api_error.h"
#include "api/transfer_control.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace API {
namespace {

void stopWhenCancelled(const TransferControl* control) {
    if (control && control->cancelled()) throw APIError(TRANSFER_CANCELLED, 0);
}

std::string linkOf(const Answer& answer, const std::string& key) {
    auto url = answer.string("url");
    if (!url) throw APIError(std::string(NO_LINK) + " for " + key, 0);
    return std::move(*url);
}

// The links of one batch, or nothing when the drive has no batch request. A drive that has one
// answers a key without an object with 404 naming it in "missing"; a 404 without that is the
// drive's answer for a request it does not know.
std::optional<std::vector<std::string>> batchLinks(std::vector<std::string>::const_iterator first,
                                                   std::vector<std::string>::const_iterator last,
                                                   std::int64_t days) {
    const auto count = static_cast<std::size_t>(last - first);
    nlohmann::json keys = nlohmann::json::array();
    for (auto key = first; key != last; ++key) keys.push_back(*key);
    const nlohmann::json request = {{"keys", std::move(keys)}, {"days", days}, {"inline", true}};
    const HttpResponse response = exchange("api/links", request, answerMaxFor(count));
    if (response.status == 405 ||
        (response.status == 404 && !Answer::parse(response.body).string("missing"))) {
        return std::nullopt;
    }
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
                                    const TransferControl* control) {
    std::vector<std::string> links;
    links.reserve(keys.size());
    bool batches = true;
    for (auto next = keys.begin(); next != keys.end();) {
        stopWhenCancelled(control);
        if (batches) {
            const auto last = next + static_cast<std::ptrdiff_t>(
                                         std::min<std::size_t>(BATCH_MAX, keys.end() - next));
            if (auto batch = batchLinks(next, last, days)) {
                for (std::string& url : *batch) links.push_back(std::move(url));
                next = last;
                continue;
            }
            batches = false;
        }
        links.push_back(linkOf(get("api/link", linkQuery(*next, days)), *next));
        ++next;
    }
    return links;
}

}  // namespace API
