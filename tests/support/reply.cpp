/*
 * Builds answers for the test server: the static makers each start from a default Reply, and the
 * chained setters change one in place and return it.
 */
#include "tests/support/reply.h"

Reply Reply::json(int status, const nlohmann::json& body) {
    return text(status, body.dump(), "application/json");
}

Reply Reply::text(int status, std::string body, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", std::move(contentType));
    return reply;
}

Reply Reply::empty(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

Reply Reply::cut(std::size_t bytes, std::size_t total) {
    // A cut has to leave at least one byte unsent: cut(64, 64) makes a 65-byte body that stops
    // after 64.
    if (total <= bytes) total = bytes + 1;
    Reply reply = text(200, std::string(total, 'x'));
    reply.cutAfter = bytes;
    return reply;
}

Reply Reply::hangingUp() {
    Reply reply;
    reply.hangUp = true;
    return reply;
}

Reply Reply::held(Reply answer) {
    answer.hold = true;
    return answer;
}

// Appends, so a second header of the same name stands beside the first.
Reply& Reply::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}
