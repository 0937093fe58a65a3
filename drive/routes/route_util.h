#pragma once

#include "drive/routes/context.h"

#include <nlohmann/json.hpp>
#include "drive/http/router.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Pieces every handler of the drive's HTTP routes uses: request bodies, JSON answers and
// errors, the session check and the origin check.
namespace drive {

void answerJson(Response& res, int status, const nlohmann::json& body);

// Runs a handler; a DriveError it throws becomes a JSON {"error"} answer with its status.
void guarded(Response& res, const std::function<void()>& handler);

// Reads the body as a JSON object of at most `limit` bytes. Throws DriveError: 415 when it is not
// declared as JSON, 413 when too large, 400 when it is not a JSON object.
nlohmann::json readJsonBody(const Request& req, RequestBody& body, std::size_t limit);

// The value of a member of the type the reader asks for; throws DriveError 400 naming the member
// when it is missing or of another type.
std::string stringMember(const nlohmann::json& body, const char* name);
std::int64_t integerMember(const nlohmann::json& body, const char* name);

// Every value of the cookie the request carries under the name, through all its Cookie headers.
std::vector<std::string> cookiesNamed(const Request& req, const std::string& name);

// The session token of the request's cookie, when it names a live session. Every session cookie
// is tried, so one set by another page of the site signs no one out.
std::optional<std::string> sessionOf(const Request& req, const DriveContext& drive);
// Throws DriveError 401 without a live session.
std::string requireSession(const Request& req, const DriveContext& drive);
// Throws DriveError 403 when a browser sends the request from a page of another origin.
void requireOwnOrigin(const Request& req, const DriveContext& drive);

// A route for POSTs of a JSON object by a signed-in client from anywhere but another site's page;
// the handler gets the body and the sessionId of the sign-in, and its answer is sent as JSON with
// status 200.
void postJsonRoute(
    Router& server, const char* path, DriveContext& drive,
    std::function<nlohmann::json(const nlohmann::json& body, const std::string& session)> handler);

}  // namespace drive
