#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the test server answers to one request, faults included.
struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Waits this long before answering (cut short when the server stops).
    std::chrono::milliseconds delay{0};
    // Holds the answer until HttpServer::release() or the server stops.
    bool hold = false;
    // Sends the head with the whole body's Content-Length, then closes the connection after this
    // many body bytes (fewer than the body has).
    std::optional<std::size_t> cutAfter;
    // Sends the body one byte at a time, pausing this long before each: a slow answer that keeps
    // moving.
    std::chrono::milliseconds trickle{0};
    // Closes the connection without answering at all. libcurl sends a request again, once, when
    // a connection it reused closes without a byte of answer; script two of these to be sure the
    // client sees one.
    bool hangUp = false;

    static Reply json(int status, const nlohmann::json& body);
    static Reply text(int status, std::string body, std::string contentType = "text/plain");
    static Reply empty(int status);
    // A 200 whose body stops after `bytes` of its `total`.
    static Reply cut(std::size_t bytes = 0, std::size_t total = 64);
    static Reply hangingUp();
    static Reply held(Reply answer = empty(200));

    Reply& withHeader(std::string name, std::string value);
    Reply& after(std::chrono::milliseconds wait);
};
