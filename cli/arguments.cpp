#include "cli/arguments.h"

namespace cli {
namespace {

UsageError unknownOption(const std::string& command, const std::string& option) {
    return {"vezo " + command + ": unknown option \"" + option + "\""};
}

std::variant<Command, UsageError> noArguments(CommandKind kind, const std::string& name,
                                              const std::vector<std::string>& rest) {
    if (!rest.empty()) {
        if (rest.front().rfind("-", 0) == 0) return unknownOption(name, rest.front());
        return UsageError{"vezo " + name + " takes no arguments"};
    }
    return Command{kind, {}, false};
}

}  // namespace

std::variant<Command, UsageError> parseArguments(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError{"vezo: no command given"};
    const std::string& name = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());

    if (name == "--help" || name == "-h" || name == "help") {
        return Command{CommandKind::Help, {}, false};
    }
    if (name == "--version" || name == "-V") return noArguments(CommandKind::Version, name, rest);
    if (name == "logout") return noArguments(CommandKind::Logout, name, rest);
    if (name == "recent") return noArguments(CommandKind::Recent, name, rest);
    if (name == "status") return noArguments(CommandKind::Status, name, rest);

    if (name == "login") {
        Command command{CommandKind::Login, {}, false};
        for (const std::string& arg : rest) {
            if (arg == "--password-stdin") {
                command.passwordStdin = true;
            } else if (arg.rfind("-", 0) == 0) {
                return unknownOption(name, arg);
            } else {
                return UsageError{"vezo login takes no arguments besides --password-stdin"};
            }
        }
        return command;
    }

    if (name == "upload") {
        Command command{CommandKind::Upload, {}, false};
        bool options = true;
        for (const std::string& arg : rest) {
            if (options && arg == "--") {
                options = false;
            } else if (options && arg == "--no-resume") {
                command.resume = false;
            } else if (options && arg.size() > 1 && arg[0] == '-') {
                return unknownOption(name, arg);
            } else {
                command.paths.push_back(arg);
            }
        }
        if (command.paths.empty())
            return UsageError{"vezo upload: name at least one file or folder"};
        return command;
    }

    if (name.rfind("-", 0) == 0) return UsageError{"vezo: unknown option \"" + name + "\""};
    return UsageError{"vezo: unknown command \"" + name + "\""};
}

std::filesystem::path dropPath(const std::string& typed, const std::filesystem::path& cwd) {
    std::filesystem::path path(typed);
    if (path.empty()) return path;  // names nothing, and so collects nothing
    if (path.is_relative()) path = cwd / path;
    path = path.lexically_normal();
    // "photos/" normalizes to "photos/" with an empty last component; "/" stays "/".
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

}  // namespace cli
