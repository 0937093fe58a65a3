#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The command line of `vezo`, parsed into what to do. Pure: no I/O.
namespace cli {

enum class CommandKind { Upload, Login, Logout, Recent, Renew, Status, Help, Version };

struct Command {
    CommandKind kind = CommandKind::Help;
    // upload: the paths as typed, in order; renew: the names of the links to renew.
    std::vector<std::string> paths;
    bool passwordStdin = false;  // login: read the password from standard input
    bool json = false;           // upload, recent, status: write JSON on standard output
    // upload: a file naming more paths ("-" for standard input), one a line or, with
    // `nullSeparated`, ended by NUL bytes.
    std::optional<std::string> filesFrom;
    bool nullSeparated = false;
    // help: the command asked about; none for the whole program.
    std::optional<CommandKind> helpTopic;
    bool resume = true;  // upload: keep a journal and go on from an earlier run
    // The drive to use for this command, as typed: --drive URL, or the URL of `vezo login URL`.
    std::optional<std::string> drive;
    // login URL: keep the drive as the user's setting once signed in.
    bool keepDrive = false;
};

// A command line that cannot be run; `message` is one line for the user.
struct UsageError {
    std::string message;
};

// `args` excludes the program name.
std::variant<Command, UsageError> parseArguments(const std::vector<std::string>& args);

// The name a command is typed as: "upload", "login", …
std::string commandName(CommandKind kind);

// The path a dropped location would have: absolute, with "." and ".." resolved and no trailing
// slash, so that a folder typed as "photos/" or "." is named by its real last component.
std::filesystem::path dropPath(const std::string& typed, const std::filesystem::path& cwd);

}  // namespace cli
