/*
 * Turns raw requests into checked values, and failures into JSON answers. The checks refuse by
 * throwing DriveError, which guarded turns into a response, so handlers that use them have to run
 * inside it. For a JSON POST the order is origin, session, body, then the handler, whose return
 * value becomes the 200 answer. Nothing here keeps state of its own: sessions and accepted origins
 * come from the DriveContext.
 */
#include "drive/routes/route_util.h"

#include "drive/common/drive_error.h"
#include "drive/common/limits.h"

#include <algorithm>

namespace drive {
namespace {

// Parameters, trailing spaces and case do not count: "Application/JSON ; charset=utf-8" is cut at
// the semicolon, trimmed and lowered to "application/json".
bool declaredJson(const Request& req) {
    std::string type = req.get_header_value("Content-Type");
    std::string media = type.substr(0, type.find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    for (char& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return media == "application/json";
}

// Gives nothing for a missing length or one with a non-digit. That is no refusal: readJsonBody
// still counts the bytes as they come.
std::optional<std::uint64_t> declaredLength(const Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    std::string text = req.get_header_value("Content-Length");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > UINT64_MAX / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

void answerJson(Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

// Only DriveError is answered here; any other exception passes on to the caller. "code" is added
// only when the error has one.
void guarded(Response& res, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const DriveError& error) {
        nlohmann::json answer = {{"error", error.what()}};
        if (!error.code.empty()) answer["code"] = error.code;
        answerJson(res, error.status, answer);
    }
}

nlohmann::json readJsonBody(const Request& req, RequestBody& body, std::size_t limit) {
    if (!declaredJson(req)) throw DriveError(415, "Send the request as JSON");
    // A declared length over the limit is refused before any of the body is read here.
    if (auto length = declaredLength(req); length && *length > limit) {
        throw DriveError(413, "The request is too large");
    }
    std::string text;
    bool tooLarge = false;
    bool complete = body.read([&](const char* data, std::size_t size) {
        // Checked before appending, so the text held never grows past the limit, whatever length
        // was declared.
        if (text.size() + size > limit) {
            tooLarge = true;
            return false;
        }
        text.append(data, size);
        return true;
    });
    // Tested before completeness, because the callback stops the read itself when the limit is
    // passed, and that should answer 413 rather than 400.
    if (tooLarge) throw DriveError(413, "The request is too large");
    if (!complete) throw DriveError(400, "The request ended early");
    // With exceptions turned off, bad JSON comes back as a discarded value, which gets the same
    // 400 as a valid array or number.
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
    // The parser keeps non-negative numbers as unsigned, so one above INT64_MAX has to be refused
    // before the conversion to a signed value. A number written 1.0 is a float and is refused too.
    if (it == body.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
        throw DriveError(400, std::string("Send \"") + name + "\" as a whole number");
    }
    return it->get<std::int64_t>();
}

std::vector<std::string> cookiesNamed(const Request& req, const std::string& name) {
    std::vector<std::string> values;
    // A request may carry several Cookie headers, and one name may occur more than once; all
    // values are kept in order so that callers can try each.
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        for (std::string& value : cookieValues(req.get_header_value("Cookie", i), name)) {
            values.push_back(std::move(value));
        }
    }
    return values;
}

std::optional<std::string> sessionOf(const Request& req, const DriveContext& drive) {
    // The head's limits bound how many there are; a token the drive never signed costs no
    // lookup.
    for (std::string& token : cookiesNamed(req, drive.cookie.name)) {
        if (drive.sessions->valid(token)) return std::move(token);
    }
    return std::nullopt;
}

std::string requireSession(const Request& req, const DriveContext& drive) {
    auto token = sessionOf(req, drive);
    if (!token) throw DriveError(401, "Sign in first");
    return *token;
}

void requireOwnOrigin(const Request& req, const DriveContext& drive) {
    // Programs send no Origin; browsers always do on a POST.
    if (req.has_header("Origin") &&
        std::find(drive.ownOrigins.begin(), drive.ownOrigins.end(),
                  req.get_header_value("Origin")) == drive.ownOrigins.end()) {
        throw DriveError(403, "Requests from other sites are refused");
    }
}

void postJsonRoute(
    Router& server, const char* path, DriveContext& drive,
    std::function<nlohmann::json(const nlohmann::json& body, const std::string& session)> handler) {
    // The route keeps the handler by value but the drive by reference, so the drive must outlive
    // the router's use of it.
    server.Post(path, [&drive, handler = std::move(handler)](const Request& req, Response& res,
                                                             RequestBody& body) {
        guarded(res, [&] {
            requireOwnOrigin(req, drive);
            // The handler is given the session's id, not the token from the cookie. Origin and
            // session are checked before the body is read, so a refused request is never parsed.
            const std::string session = sessionId(requireSession(req, drive));
            answerJson(res, 200, handler(readJsonBody(req, body, JSON_BODY_MAX), session));
        });
    });
}

}  // namespace drive
