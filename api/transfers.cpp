#include "api/transfers.h"

#include "api/answer.h"
#include "api/api_error.h"
#include "api/http.h"
#include "api/session.h"
#include "api/shown_text.h"
#include "api/transfer_control.h"

namespace API {
namespace {

[[noreturn]] void refuse(const HttpResponse& response, TransferControl* control,
                         const std::string& message, std::int64_t status) {
    if (control) control->addSent(-response.counted);  // a failed transfer counts no bytes
    throw APIError(message, status);
}

// The reason a store gives in the body of a refusal, made safe to show: the drive's own store
// answers {"error": "…"}, an S3 store <Error><Message>…</Message></Error>. Empty when it gives
// none.
std::string refusalReason(const std::string& body) {
    constexpr std::size_t MAX_REASON = 200;
    std::string reason;
    if (auto error = Answer::parse(body).string("error")) {
        reason = *error;
    } else if (auto start = body.find("<Message>"); start != std::string::npos) {
        start += std::string_view("<Message>").size();
        reason = body.substr(start, body.find("</Message>", start) - start);
    }
    reason = shownText(reason.substr(0, MAX_REASON));
    return reason;
}

// Whether the store refused the body because it does not match its digest: S3 stores answer
// <Code>BadDigest</Code>, the drive's own store {"code": "BadDigest"}.
bool refusedDigest(const HttpResponse& response) {
    if (response.status != 400) return false;
    return Answer::parse(response.body).string("code") == "BadDigest" ||
           response.body.find("<Code>BadDigest</Code>") != std::string::npos;
}

// One PUT to a signed address. An answer of 300 and more fails with `refusal` followed by the
// status in parentheses and the store's reason, when it gives one.
HttpResponse send(HttpRequest request, TransferControl* control, const std::string& refusal) {
    request.method = "PUT";
    request.control = control;
    HttpResponse response = session().perform(request);
    if (refusedDigest(response)) refuse(response, control, BODY_DAMAGED, response.status);
    if (response.status >= 300) {
        const std::string reason = refusalReason(response.body);
        refuse(response, control,
               refusal + " (" + std::to_string(response.status) + ")" +
                   (reason.empty() ? "" : ": " + reason),
               response.status);
    }
    return response;
}

}  // namespace

void put(const std::filesystem::path& file, const std::string& to, const std::string& contentType,
         TransferControl* control, BodyDigest digest) {
    // The type may come from the drive's answer; a line break in it would add request headers.
    if (contentType.find_first_of("\r\n") != std::string::npos) {
        throw APIError("The content type is not valid.", 0);
    }
    HttpRequest request;
    request.url = to;
    request.headers.push_back("Content-Type: " + contentType);
    request.bodyFile = file;
    request.digest = digest;
    send(std::move(request), control, "R2 refused it");
}

std::string putPart(const std::filesystem::path& file, const FileRange& range,
                    const std::string& to, TransferControl* control, bool askFirst,
                    BodyDigest digest) {
    HttpRequest request;
    request.url = to;
    request.askFirst = askFirst;
    request.bodyFile = file;
    request.bodyRange = range;
    request.digest = digest;
    HttpResponse response = send(std::move(request), control, "R2 refused a part");
    auto etag = response.header("ETag");
    if (!etag) refuse(response, control, "R2 sent no ETag", 0);
    return *etag;
}

}  // namespace API
