#include "api/share_link.h"

#include "api/request.h"

#include <stdexcept>

namespace API {

std::string shareLink(const std::string& key, std::int64_t days) {
    const Answer answer =
        get("api/link", {{"key", key}, {"inline", "1"}, {"days", std::to_string(days)}});
    auto url = answer.string("url");
    if (!url) throw std::runtime_error("The server sent no link");
    return std::move(*url);
}

}  // namespace API
