#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

// The command line of `vezo`, parsed into what to do. Pure: no I/O.
namespace cli {

enum class CommandKind { Upload, Login, Logout, Recent, Status, Help, Version };

struct Command {
    CommandKind kind = CommandKind::Help;
    std::vector<std::string> paths;  // upload: as typed, in order
    bool passwordStdin = false;      // login: read the password from standard input
    bool resume = true;              // upload: keep a journal and go on from an earlier run
};

// A command line that cannot be run; `message` is one line for the user.
struct UsageError {
    std::string message;
};

// `args` excludes the program name.
std::variant<Command, UsageError> parseArguments(const std::vector<std::string>& args);

// The path a dropped location would have: absolute, with "." and ".." resolved and no trailing
// slash, so that a folder typed as "photos/" or "." is named by its real last component.
std::filesystem::path dropPath(const std::string& typed, const std::filesystem::path& cwd);

}  // namespace cli
