#pragma once

#include <cstdint>
#include <exception>
#include <string>

// The API client's error: a message shown to the user unchanged, and the HTTP status of the
// failed answer (0 when there was none). Status 401 means the drive session has ended.
class APIError : public std::exception {
  public:
    APIError(std::string message, std::int64_t status)
        : message(std::move(message)), status(status) {}

    // The text form: the message alone, as what() gives it too (the error texts rely on that).
    std::string description() const { return message; }
    const char* what() const noexcept override { return message.c_str(); }

    const std::string message;
    const std::int64_t status;
};

namespace API {

// A request that got no answer: the drive or its store could not be reached, refused the
// connection, broke it off, or stopped answering. Its status is 0.
class Unreachable : public APIError {
  public:
    explicit Unreachable(std::string message) : APIError(std::move(message), 0) {}
};

}  // namespace API
