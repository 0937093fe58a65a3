/*
 * Builds the drive's JSON and query requests and turns what comes back into an Answer or an
 * APIError. call goes through exchange and get through send; both pass the response to readAnswer,
 * while exchange hands it back unjudged.
 */
#include "api/request.h"

#include "api/address.h"
#include "api/api_error.h"
#include "api/http.h"
#include "api/session.h"
#include "api/shown_text.h"
#include "main/settings.h"

#include <algorithm>

namespace API {
namespace {

Answer send(const HttpRequest& request) {
    HttpResponse response = session().perform(request);
    return readAnswer(response.status, response.body);
}

}  // namespace

Answer readAnswer(std::int64_t status, std::string_view body) {
    Answer answer = Answer::parse(body);
    // A redirect the session did not follow, such as a 302 to another host, ends here as an error
    // too.
    if (status >= 300) {
        auto error = answer.string("error");
        throw APIError(error ? shownText(*error) : "HTTP " + std::to_string(status), status);
    }
    return answer;
}

std::size_t answerMaxFor(std::size_t entries) {
    // For 1000 entries the product is 16,384,000 bytes; for 0 entries ANSWER_MAX alone counts.
    return std::max(ANSWER_MAX, entries * ANSWER_ENTRY_MAX);
}

HttpResponse exchange(std::string_view path, const std::optional<nlohmann::json>& json,
                      std::size_t answerMax, TransferControl* control) {
    HttpRequest request;
    request.control = control;
    request.url = joinAddress(BASE(), path);
    request.answerMax = answerMax;
    std::string text;
    if (json) {
        text = json->dump();  // throws before anything is sent
        request.method = "POST";
        request.headers.push_back("Content-Type: application/json");
        request.body = text;
    }
    // The session follows redirects within the origin, so this may be the answer of a later hop.
    return session().perform(request);
}

Answer call(std::string_view path, const std::optional<nlohmann::json>& json, std::size_t answerMax,
            TransferControl* control) {
    HttpResponse response = exchange(path, json, answerMax, control);
    return readAnswer(response.status, response.body);
}

// Sets no answerMax, so HttpRequest's default cap applies.
Answer get(std::string_view path, const Query& query, TransferControl* control) {
    HttpRequest request;
    request.control = control;
    request.url = withQuery(joinAddress(BASE(), path), query);
    return send(request);
}

}  // namespace API
