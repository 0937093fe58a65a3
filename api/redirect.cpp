/*
 * Decides whether a redirect answer may be followed and rewrites the request for it.
 * Session::perform asks isRedirect, then sameOrigin, and calls redirect only when both agree.
 */
#include "api/redirect.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace API {
namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<Origin> originOf(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return std::nullopt;
    std::optional<Origin> origin;
    char* parts[3] = {nullptr, nullptr, nullptr};
    // CURLU_DEFAULT_PORT fills in a missing port, so an https address without one and the same
    // address with :443 both give "443" and compare equal.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &parts[0], 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &parts[1], 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &parts[2], CURLU_DEFAULT_PORT) == CURLUE_OK) {
        origin = Origin{lowered(parts[0]), lowered(parts[1]), parts[2]};
    }
    // Parts not reached after a failed step are still null, which curl_free ignores.
    for (char* part : parts) curl_free(part);
    curl_url_cleanup(parsed);
    return origin;
}

bool sameOrigin(const std::string& from, const std::string& to) {
    auto a = originOf(from);
    auto b = originOf(to);
    // Two addresses that cannot be parsed do not match each other.
    return a && b && *a == *b;
}

bool isRedirect(std::int64_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void redirect(HttpRequest& request, std::int64_t status, const std::string& location) {
    request.url = location;
    // A PUT answered with 301 stays a PUT with its body; answered with 303 it becomes a GET.
    if (status != 303 && !((status == 301 || status == 302) && request.method == "POST")) return;
    request.method = "GET";
    request.body.reset();
    request.bodyFile.reset();
    request.bodyRange.reset();
    std::erase_if(request.headers, [](const std::string& line) {
        return ::strncasecmp(line.c_str(), "content-type:", 13) == 0;
    });
}

}  // namespace API
