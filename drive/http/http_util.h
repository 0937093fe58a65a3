#pragma once

#include "drive/routes/context.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Pieces every handler of the drive's HTTP routes uses: request bodies, JSON answers and
// errors, the session check and the origin check.
namespace drive {

// A request's body, read at most once. It remembers how far it was read, so that an answer
// given before the end knows what is left on the connection.
class RequestBody {
  public:
    // `reader` is null for a request that cannot carry a body.
    RequestBody(const httplib::Request& req, const httplib::ContentReader* reader);

    // Passes the body to the receiver piece by piece; false when the receiver stopped or the
    // client went away before the end.
    bool read(const httplib::ContentReceiver& receiver);
    bool complete() const { return state_ == State::Read; }

    // After an answer given before the end: drops a small unread body so the connection can
    // carry the next request; else asks for the connection to be closed after the answer.
    void settle(httplib::Response& res);

  private:
    enum class State { Unread, Started, Read };

    const httplib::Request& req_;
    const httplib::ContentReader* reader_;
    State state_ = State::Unread;
};

void answerJson(httplib::Response& res, int status, const nlohmann::json& body);

// Runs a handler; a DriveError it throws becomes a JSON {"error"} answer with its status.
void guarded(httplib::Response& res, RequestBody& body, const std::function<void()>& handler);

// Reads the body as a JSON object of at most `limit` bytes. Throws DriveError: 415 when it is not
// declared as JSON, 413 when too large, 400 when it is not a JSON object.
nlohmann::json readJsonBody(const httplib::Request& req, RequestBody& body, std::size_t limit);

// The value of a member of the type the reader asks for; throws DriveError 400 naming the member
// when it is missing or of another type.
std::string stringMember(const nlohmann::json& body, const char* name);
std::int64_t integerMember(const nlohmann::json& body, const char* name);

// The session token of the request's cookie, when it names a live session.
std::optional<std::string> sessionOf(const httplib::Request& req, const DriveContext& drive);
// Throws DriveError 401 without a live session.
std::string requireSession(const httplib::Request& req, const DriveContext& drive);
// Throws DriveError 403 when a browser sends the request from a page of another origin.
void requireOwnOrigin(const httplib::Request& req, const DriveContext& drive);

// A route for POSTs of a JSON object by a signed-in client from anywhere but another site's page;
// the handler's answer is sent as JSON with status 200.
void postJsonRoute(httplib::Server& server, const char* path, DriveContext& drive,
                   std::function<nlohmann::json(const nlohmann::json&)> handler);

}  // namespace drive
