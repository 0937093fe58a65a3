#include "api/share_link.h"

#include "api/api_error.h"
#include "api/request.h"

namespace API {

std::string shareLink(const std::string& key, std::int64_t days) {
    const Answer answer =
        get("api/link", {{"key", key}, {"inline", "1"}, {"days", std::to_string(days)}});
    auto url = answer.string("url");
    if (!url) throw APIError("The server sent no link", 0);
    return std::move(*url);
}

}  // namespace API
