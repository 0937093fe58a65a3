/*
 * Gives route handlers one way to read a body, check a request and report failure. RequestBody
 * records how far the body was read, moving from Unread through Started to Read. When a handler
 * throws a DriveError, guarded writes the JSON answer and then settle uses that state to decide
 * whether the connection can carry another request. postJsonRoute combines these pieces with the
 * origin and session checks.
 */
#include "drive/http/http_util.h"

#include "drive/drive_error.h"
#include "drive/limits.h"

namespace drive {
namespace {

bool hasBody(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

// "Application/JSON ; charset=utf-8" is cut at the semicolon, loses its trailing blank and is
// lowercased, so it matches.
bool declaredJson(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    std::string media = type.substr(0, type.find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    for (char& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return media == "application/json";
}

std::optional<std::uint64_t> declaredLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    return req.get_header_value<std::uint64_t>("Content-Length");
}

}  // namespace

RequestBody::RequestBody(const httplib::Request& req, const httplib::ContentReader* reader)
    : req_(req), reader_(reader && hasBody(req) ? reader : nullptr) {
    // With no body, nothing is left on the connection, so settle has nothing to do.
    if (!reader_) state_ = State::Read;
}

bool RequestBody::read(const httplib::ContentReceiver& receiver) {
    // A request without a body reads as an empty one.
    if (!reader_) return true;
    if (state_ != State::Unread) return false;
    // Set before the reader runs, so a read that stops midway stays Started and cannot be
    // repeated.
    state_ = State::Started;
    bool finished = (*reader_)(receiver);
    if (finished) state_ = State::Read;
    return finished;
}

void RequestBody::settle(httplib::Response& res) {
    if (state_ == State::Read) return;
    auto length = declaredLength(req_);
    // Only an untouched body of known, small length is drained; a chunked or partly read one, or a
    // drain cut short, ends in the close below.
    if (state_ == State::Unread && length && *length <= DISCARD_BODY_MAX &&
        read([](const char*, std::size_t) { return true; })) {
        return;
    }
    res.set_header("Connection", "close");
}

void answerJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

void guarded(httplib::Response& res, RequestBody& body, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const DriveError& error) {
        answerJson(res, error.status, {{"error", error.what()}});
        body.settle(res);
    }
}

nlohmann::json readJsonBody(const httplib::Request& req, RequestBody& body, std::size_t limit) {
    if (!declaredJson(req)) throw DriveError(415, "Send the request as JSON");
    // Refusing a declared oversize here leaves the body Unread for settle. The receiver still
    // counts bytes, since a chunked body declares no length.
    if (auto length = declaredLength(req); length && *length > limit) {
        throw DriveError(413, "The request is too large");
    }
    std::string text;
    bool tooLarge = false;
    bool complete = body.read([&](const char* data, std::size_t size) {
        if (text.size() + size > limit) {
            tooLarge = true;
            return false;
        }
        text.append(data, size);
        return true;
    });
    // Checked first because the receiver's refusal also makes read return false, which would
    // otherwise pass for an early end.
    if (tooLarge) throw DriveError(413, "The request is too large");
    if (!complete) throw DriveError(400, "The request ended early");
    // With exceptions off, malformed or empty text yields a discarded value instead of throwing.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        throw DriveError(400, "The request is not a JSON object");
    }
    return json;
}

std::string stringMember(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) {
        throw DriveError(400, std::string("Send \"") + name + "\" as a string");
    }
    return it->get<std::string>();
}

std::int64_t integerMember(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    // Integers above INT64_MAX are held unsigned and would not fit the result: 9223372036854775808
    // is refused. So is 1.0, which parses as a float.
    if (it == body.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
        throw DriveError(400, std::string("Send \"") + name + "\" as a whole number");
    }
    return it->get<std::int64_t>();
}

std::optional<std::string> sessionOf(const httplib::Request& req, const DriveContext& drive) {
    // Several Cookie headers may arrive; a stale token in one does not hide a live one in the
    // next.
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        auto token = cookieValue(req.get_header_value("Cookie", i), drive.cookie.name);
        if (token && drive.sessions->valid(*token)) return token;
    }
    return std::nullopt;
}

std::string requireSession(const httplib::Request& req, const DriveContext& drive) {
    auto token = sessionOf(req, drive);
    if (!token) throw DriveError(401, "Sign in first");
    return *token;
}

void requireOwnOrigin(const httplib::Request& req, const DriveContext& drive) {
    // Programs send no Origin; browsers always do on a POST.
    if (req.has_header("Origin") && req.get_header_value("Origin") != drive.publicOrigin) {
        throw DriveError(403, "Requests from other sites are refused");
    }
}

void postJsonRoute(httplib::Server& server, const char* path, DriveContext& drive,
                   std::function<nlohmann::json(const nlohmann::json&)> handler) {
    // The route keeps a reference to drive, which must therefore outlive it.
    server.Post(path, [&drive, handler = std::move(handler)](const httplib::Request& req,
                                                             httplib::Response& res,
                                                             const httplib::ContentReader& reader) {
        RequestBody body(req, &reader);
        guarded(res, body, [&] {
            // Both checks precede the read, so a refused request's body is never parsed.
            requireOwnOrigin(req, drive);
            requireSession(req, drive);
            answerJson(res, 200, handler(readJsonBody(req, body, JSON_BODY_MAX)));
        });
    });
}

}  // namespace drive
