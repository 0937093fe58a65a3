#pragma once

#include "recents/recent.h"

#include <cstdint>
#include <exception>
#include <string>

// Every text `vezo` shows, and its exit codes: pure, so they are tested as tables.
namespace cli {

inline constexpr int EXIT_OK = 0;
// The upload or a drive request failed, or there was nothing to upload.
inline constexpr int EXIT_FAILED = 1;
// The command line or DRIVE_URL cannot be used.
inline constexpr int EXIT_USAGE = 2;
// Not signed in: no terminal to ask on, the password was refused, or the session ended.
inline constexpr int EXIT_SIGNED_OUT = 3;
// Stopped by Ctrl-C (128 + SIGINT, as shells report it).
inline constexpr int EXIT_INTERRUPTED = 130;

std::string helpText();
std::string versionText();

inline const std::string NOTHING_TO_UPLOAD = "Nothing to upload";
inline const std::string SIGNED_OUT = "Signed out";
inline const std::string CANCELLED = "✕ Cancelled";
inline const std::string PASSWORD_PROMPT = "Drive password: ";
inline const std::string NOT_SIGNED_IN_HINT =
    "✕ Not signed in. Sign in first with: vezo login --password-stdin";

// What a failed command shows: "Signed out — try again" for an ended session (status 401),
// else "✕ " and the error's text.
std::string failureText(const std::exception& error);
// The exit status of a failed command, from its error.
int failureExitCode(const std::exception& error);

// A refused password: the error's text, with a hint when nothing was typed.
std::string signInFailedText(const std::exception& error, bool fieldWasEmpty);

// The closing line of a successful upload on a terminal.
std::string uploadedText(std::int64_t links);

// `vezo status`: the drive's address and the session.
std::string statusText(const std::string& base, bool signedIn);

// One line of `vezo recent`: the link, a tab, the object's name.
std::string recentLine(const Recent& recent);

// The text form of an error: an APIError's message, else what() of the exception.
std::string errorText(const std::exception& error);

// The password as the desktop takes it: white space and line breaks removed at both ends.
std::string trimPassword(const std::string& typed);

}  // namespace cli
