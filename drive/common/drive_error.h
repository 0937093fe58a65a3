#pragma once

#include <stdexcept>
#include <string>

namespace drive {

// A request the drive refuses or cannot carry out: the HTTP status to answer with, a short text
// for the answer's "error", and for a refusal a client acts on by itself, a "code" that says
// which (the names S3 stores give theirs, such as "BadDigest").
class DriveError : public std::runtime_error {
  public:
    DriveError(int status, const std::string& message, std::string code = "")
        : std::runtime_error(message), status(status), code(std::move(code)) {}

    const int status;
    const std::string code;
};

}  // namespace drive
