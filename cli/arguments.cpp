/*
 * Turns the words typed after the program's name into either a Command or a UsageError, and prints
 * nothing itself. parseArguments settles help and version first, then looks the first word up in
 * the command table and hands the rest to a CommandParser. That parser reads the words from left
 * to right, and checks what depends on several of them only once all are read. Apart from this,
 * dropPath makes a typed path absolute and tidy by its text alone, without looking at the disk.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace cli {
namespace {

// Read in both directions, from word to kind and from kind to word. Keep the count equal to the
// rows: with fewer rows the spare entries would hold null names, which commandNamed would compare
// with.
const std::array<std::pair<CommandKind, const char*>, 6> COMMANDS = {{
    {CommandKind::Upload, "upload"},
    {CommandKind::Login, "login"},
    {CommandKind::Logout, "logout"},
    {CommandKind::Recent, "recent"},
    {CommandKind::Renew, "renew"},
    {CommandKind::Status, "status"},
}};

std::optional<CommandKind> commandNamed(const std::string& name) {
    for (const auto& [kind, typed] : COMMANDS) {
        if (name == typed) return kind;
    }
    return std::nullopt;
}

bool isHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// A lone "-" and an empty word are not options; they go on as ordinary arguments.
bool looksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Whether a word given to `vezo login` can be an address rather than a password typed in the
// wrong place: it holds ".", ":" or "/", or it is "localhost", the one host name people type
// without any of them.
bool mayBeAddress(const std::string& word) {
    if (word.find_first_of(".:/") != std::string::npos) return true;
    static const std::string LOCALHOST = "localhost";
    // The sizes are compared first because std::equal reads as many characters from LOCALHOST as
    // the word has, and would run past its end for a longer word. "LocalHost" matches.
    return word.size() == LOCALHOST.size() &&
           std::equal(word.begin(), word.end(), LOCALHOST.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

UsageError unknownOption(const std::string& command, const std::string& option) {
    return {"vezo " + command + ": unknown option \"" + option + "\""};
}

// Reads the options one command accepts and collects its other arguments, in order. "--" ends
// the options; "--help" anywhere before it asks for the command's help.
class CommandParser {
  public:
    CommandParser(CommandKind kind, const std::vector<std::string>& rest)
        : name_(commandName(kind)), rest_(rest) {
        command_.kind = kind;
    }

    std::variant<Command, UsageError> parse() {
        bool options = true;
        for (at_ = 0; at_ < rest_.size(); ++at_) {
            const std::string& arg = rest_[at_];
            // Only the first "--" is dropped: `upload -- -a --` yields the paths "-a" and "--".
            // For a command without operands it falls through to option() and is refused as
            // unknown.
            if (options && arg == "--" && takesOperands()) {
                options = false;
            } else if (options && isHelp(arg)) {
                // A fresh Command leaves behind the options read so far, and returning here skips
                // finish(), so `vezo upload --help` does not complain of missing files. A wrong
                // option before the help word still wins, as it returns first.
                Command help;
                help.helpTopic = command_.kind;
                return help;
            } else if (options && looksLikeOption(arg)) {
                // May move at_ on to the option's value, so that the loop does not read the value
                // again as an argument.
                if (auto error = option(arg)) return *error;
            } else {
                command_.paths.push_back(arg);
            }
        }
        return finish();
    }

  private:
    bool takesOperands() const {
        return command_.kind == CommandKind::Upload || command_.kind == CommandKind::Renew;
    }

    bool accepts(const char* option) const {
        // Every command that talks to the drive can be pointed at another one.
        if (std::string(option) == "--drive") return command_.kind != CommandKind::Recent;
        switch (command_.kind) {
            case CommandKind::Upload:
                // Upload takes whatever option() knows except this one, so an option added there
                // for another command must be excluded here.
                return std::string(option) != "--password-stdin";
            case CommandKind::Recent:
            case CommandKind::Status:
                return std::string(option) == "--json";
            case CommandKind::Login:
                return std::string(option) == "--password-stdin";
            default:
                return false;
        }
    }

    // Returns nothing on success. An option that exists but does not suit the command reaches the
    // last branch and gets the same error as a misspelt one. When an option with a value is
    // repeated, the last value stays.
    std::optional<UsageError> option(const std::string& arg) {
        static const std::string filesFrom = "--files-from";
        static const std::string drive = "--drive";
        if (arg == "--json" && accepts("--json")) {
            command_.json = true;
        } else if (arg == "--password-stdin" && accepts("--password-stdin")) {
            command_.passwordStdin = true;
        } else if (arg == "--no-resume" && accepts("--no-resume")) {
            command_.resume = false;
        } else if (arg == "--null" && accepts("--null")) {
            command_.nullSeparated = true;
        } else if (arg == filesFrom && accepts("--files-from")) {
            // Only a missing word is an error. The next word is taken whatever it looks like, so
            // `--files-from --json` names a file called "--json".
            if (at_ + 1 == rest_.size())
                return UsageError{"vezo " + name_ + ": " + arg + " needs a file"};
            command_.filesFrom = rest_[++at_];
        } else if (arg.rfind(filesFrom + "=", 0) == 0 && accepts("--files-from")) {
            command_.filesFrom = arg.substr(filesFrom.size() + 1);
        } else if (arg == drive && accepts("--drive")) {
            if (at_ + 1 == rest_.size())
                return UsageError{"vezo " + name_ + ": " + arg + " needs the drive's address"};
            command_.drive = rest_[++at_];
        } else if (arg.rfind(drive + "=", 0) == 0 && accepts("--drive")) {
            command_.drive = arg.substr(drive.size() + 1);
        } else {
            return unknownOption(name_, arg);
        }
        return std::nullopt;
    }

    // Waiting for the end makes the order of options irrelevant: --null may stand before or after
    // --files-from.
    std::variant<Command, UsageError> finish() const {
        const CommandKind kind = command_.kind;
        if (kind == CommandKind::Upload) {
            if (command_.nullSeparated && !command_.filesFrom) {
                return UsageError{"vezo upload: --null goes with --files-from"};
            }
            if (command_.paths.empty() && !command_.filesFrom) {
                return UsageError{"vezo upload: name at least one file or folder"};
            }
        } else if (kind == CommandKind::Login && !command_.paths.empty()) {
            // A word that cannot be an address may be a password typed in the wrong place: it
            // is never repeated back.
            const std::string& given = command_.paths.front();
            // Refuses a second word, a word next to --drive, and a word such as "hunter2" that has
            // no address mark; "nas:8080" passes. A bare `vezo login` does not get here.
            if (command_.paths.size() > 1 || command_.drive || !mayBeAddress(given)) {
                return UsageError{
                    "vezo login takes one drive address, such as https://drive.example.org/ "
                    "(never the password)"};
            }
            // `vezo login URL`: that drive from now on, for vezo and the tray.
            Command login = command_;
            login.drive = login.paths.front();
            login.keepDrive = true;
            login.paths.clear();
            return login;
        } else if (!takesOperands() && !command_.paths.empty()) {
            return UsageError{"vezo " + name_ + " takes no arguments"};
        }
        return command_;
    }

    std::string name_;
    // A reference, not a copy: the vector must outlive the parser, as the local one in
    // parseArguments does.
    const std::vector<std::string>& rest_;
    std::size_t at_ = 0;
    Command command_;
};

}  // namespace

std::string commandName(CommandKind kind) {
    for (const auto& [each, typed] : COMMANDS) {
        if (each == kind) return typed;
    }
    return kind == CommandKind::Version ? "--version" : "help";
}

std::variant<Command, UsageError> parseArguments(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError{"vezo: no command given"};
    const std::string& name = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());

    if (isHelp(name) || name == "help") {
        Command help;
        if (rest.empty()) return help;
        if (rest.size() > 1) return UsageError{"vezo help: name one command"};
        // Looks in the table only, so `vezo help help` and `vezo help --version` name unknown
        // commands.
        help.helpTopic = commandNamed(rest.front());
        if (!help.helpTopic)
            return UsageError{"vezo help: unknown command \"" + rest.front() + "\""};
        return help;
    }
    if (name == "--version" || name == "-V") {
        if (!rest.empty()) return UsageError{"vezo " + name + " takes no arguments"};
        Command version;
        version.kind = CommandKind::Version;
        return version;
    }
    if (const auto kind = commandNamed(name)) return CommandParser(*kind, rest).parse();
    if (name.rfind("-", 0) == 0) return UsageError{"vezo: unknown option \"" + name + "\""};
    return UsageError{"vezo: unknown command \"" + name + "\""};
}

// With cwd "/home/a", "../b/./c/" becomes "/home/b/c". As ".." is resolved in the text, a symbolic
// link before it is not followed, and the path need not exist.
std::filesystem::path dropPath(const std::string& typed, const std::filesystem::path& cwd) {
    std::filesystem::path path(typed);
    if (path.empty()) return path;  // names nothing, and so collects nothing
    if (path.is_relative()) path = cwd / path;
    // Has to come before the test for a trailing slash, since it can create one: "." in "/home/a"
    // becomes "/home/a/" here, and "/home/a" below.
    path = path.lexically_normal();
    // "photos/" normalizes to "photos/" with an empty last component; "/" stays "/".
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

}  // namespace cli
