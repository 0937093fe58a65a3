#pragma once

#include <exception>
#include <string>

// The text both programs show for a failure.
namespace platform {

// The text form of an error: its what() (an APIError's what() is its message), except for the
// errors of the libraries the programs use, which get a sentence of our own: a file system
// error names the quoted path and the system's reason, a JSON error and a failed allocation say
// what happened in plain words.
std::string errorText(const std::exception& error);

// The same for anything thrown; "Unknown error" for what is no std::exception.
std::string errorText(const std::exception_ptr& error);

}  // namespace platform
