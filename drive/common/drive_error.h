#pragma once

#include <stdexcept>
#include <string>

namespace drive {

// A request the drive refuses or cannot carry out: the HTTP status to answer with and a short
// text for the answer's "error".
class DriveError : public std::runtime_error {
  public:
    DriveError(int status, const std::string& message)
        : std::runtime_error(message), status(status) {}

    const int status;
};

}  // namespace drive
