/*
 * Checks how the words after the program's name become either a Command or a UsageError, and how a
 * typed path becomes an absolute one. Nearly all tests walk a table of command lines through the
 * parser, which returns a variant holding one of the two. Error messages are compared whole, so a
 * change of wording in the parser needs the same change here. The tests share no state and can run
 * in any order.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

using cli::Command;
using cli::CommandKind;
using cli::UsageError;

namespace {

// One command line and what it must parse to; the fields not listed here, such as the drive or the
// help topic, have tests of their own.
struct Parsed {
    std::vector<std::string> args;
    CommandKind kind;
    std::vector<std::string> paths;
    bool passwordStdin;
};

// Paths stay as typed, with their spaces and trailing slashes, and a lone dash is a path. The
// first double dash ends the options and is dropped; a second one is a path, so upload -- -odd --
// names two.
TEST(Arguments, CommandsParse) {
    const Parsed cases[] = {
        {{"--help"}, CommandKind::Help, {}, false},
        {{"-h"}, CommandKind::Help, {}, false},
        {{"help", "upload"}, CommandKind::Help, {}, false},
        {{"--version"}, CommandKind::Version, {}, false},
        {{"login"}, CommandKind::Login, {}, false},
        {{"login", "--password-stdin"}, CommandKind::Login, {}, true},
        {{"logout"}, CommandKind::Logout, {}, false},
        {{"recent"}, CommandKind::Recent, {}, false},
        {{"status"}, CommandKind::Status, {}, false},
        {{"upload", "a.txt", "photos/", "b c"},
         CommandKind::Upload,
         {"a.txt", "photos/", "b c"},
         false},
        // After "--" a name that starts with a dash is a path.
        {{"upload", "--", "-odd", "--"}, CommandKind::Upload, {"-odd", "--"}, false},
        {{"upload", "-"}, CommandKind::Upload, {"-"}, false},
        {{"renew"}, CommandKind::Renew, {}, false},
        {{"renew", "Vezo/a.txt", "--", "-b"}, CommandKind::Renew, {"Vezo/a.txt", "-b"}, false},
        // "--help" after a command, before "--", asks for that command's help.
        {{"upload", "a", "--help"}, CommandKind::Help, {}, false},
        {{"upload", "--", "--help"}, CommandKind::Upload, {"--help"}, false},
    };
    for (const Parsed& c : cases) {
        const auto result = cli::parseArguments(c.args);
        // Asserted, not expected: std::get throws on the wrong alternative, so the case cannot go
        // on after a usage error.
        ASSERT_TRUE(std::holds_alternative<Command>(result)) << c.args.front();
        const Command& command = std::get<Command>(result);
        EXPECT_EQ(command.kind, c.kind) << c.args.front();
        EXPECT_EQ(command.paths, c.paths);
        EXPECT_EQ(command.passwordStdin, c.passwordStdin);
    }
}

TEST(Arguments, ScriptOptionsParse) {
    // The option takes the next word as its value even when that is a dash, and the parser passes
    // the dash on as text. The form with an equals sign, tried below, means the same.
    auto parsed = cli::parseArguments({"upload", "--json", "--files-from", "-", "--null", "x"});
    ASSERT_TRUE(std::holds_alternative<Command>(parsed));
    auto command = std::get<Command>(parsed);
    EXPECT_TRUE(command.json);
    EXPECT_EQ(command.filesFrom, "-");
    EXPECT_TRUE(command.nullSeparated);
    EXPECT_EQ(command.paths, std::vector<std::string>{"x"});

    parsed = cli::parseArguments({"upload", "--files-from=list.txt"});
    ASSERT_TRUE(std::holds_alternative<Command>(parsed));
    EXPECT_EQ(std::get<Command>(parsed).filesFrom, "list.txt");
    // A list of files stands in for paths: upload without either is a usage error.
    EXPECT_TRUE(std::get<Command>(parsed).paths.empty());

    for (const char* name : {"recent", "status"}) {
        parsed = cli::parseArguments({name, "--json"});
        ASSERT_TRUE(std::holds_alternative<Command>(parsed)) << name;
        EXPECT_TRUE(std::get<Command>(parsed).json);
    }
}

// `vezo login URL` keeps the drive; --drive points one command at a drive and keeps nothing.
TEST(Arguments, DriveAddressesParse) {
    // An argument to login counts as an address when it is a URL, has a dot, or is localhost in
    // any letter case, with or without a port. Bare words such as secret or localhosts are refused
    // in UnusableCommandLinesSayWhy, since they could be a password typed in the wrong place.
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> drive;
        // True just when the address is login's own argument; login with --drive leaves it false.
        bool keep;
    } cases[] = {
        {{"login", "drive.example.org"}, "drive.example.org", true},
        {{"login", "--password-stdin", "http://127.0.0.1:8423/"}, "http://127.0.0.1:8423/", true},
        {{"login", "localhost:8423"}, "localhost:8423", true},
        {{"login", "localhost"}, "localhost", true},
        {{"login", "LOCALHOST"}, "LOCALHOST", true},
        {{"login", "--drive", "https://d.example/"}, "https://d.example/", false},
        {{"upload", "--drive=https://d.example/", "a"}, "https://d.example/", false},
        {{"status", "--drive", "d.example"}, "d.example", false},
        {{"logout", "--drive", "d.example"}, "d.example", false},
        {{"renew", "--drive", "d.example", "Vezo/a"}, "d.example", false},
        {{"status"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto result = cli::parseArguments(c.args);
        ASSERT_TRUE(std::holds_alternative<Command>(result)) << c.args.back();
        const Command& command = std::get<Command>(result);
        EXPECT_EQ(command.drive, c.drive) << c.args.back();
        EXPECT_EQ(command.keepDrive, c.keep) << c.args.back();
        // An address taken as the drive must not turn up among the paths as well.
        EXPECT_TRUE(command.paths.empty() || command.kind == CommandKind::Upload ||
                    command.kind == CommandKind::Renew);
    }
}

// The kind is Help in both forms, and the command asked about goes into helpTopic, which is empty
// for general help. Options before --help do not get in its way.
TEST(Arguments, HelpNamesItsCommandEitherWay) {
    const std::pair<std::vector<std::string>, std::optional<CommandKind>> cases[] = {
        {{"help"}, std::nullopt},
        {{"--help"}, std::nullopt},
        {{"help", "upload"}, CommandKind::Upload},
        {{"upload", "--help"}, CommandKind::Upload},
        {{"login", "-h"}, CommandKind::Login},
        {{"logout", "--help"}, CommandKind::Logout},
        {{"help", "recent"}, CommandKind::Recent},
        {{"renew", "--help"}, CommandKind::Renew},
        {{"status", "--json", "--help"}, CommandKind::Status},
    };
    for (const auto& [args, topic] : cases) {
        const auto result = cli::parseArguments(args);
        ASSERT_TRUE(std::holds_alternative<Command>(result)) << args.front();
        EXPECT_EQ(std::get<Command>(result).kind, CommandKind::Help);
        EXPECT_EQ(std::get<Command>(result).helpTopic, topic) << args.front();
    }
}

// Once the command is known the message starts with its name, otherwise with vezo alone. An option
// valid for one command is still unknown to another: --json works for upload, recent and status
// but not for login, logout or renew.
TEST(Arguments, UnusableCommandLinesSayWhy) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "vezo: no command given"},
        {{"send"}, "vezo: unknown command \"send\""},
        {{"--verbose"}, "vezo: unknown option \"--verbose\""},
        {{"upload"}, "vezo upload: name at least one file or folder"},
        {{"upload", "--"}, "vezo upload: name at least one file or folder"},
        {{"upload", "--force", "a"}, "vezo upload: unknown option \"--force\""},
        {{"login", "--password"}, "vezo login: unknown option \"--password\""},
        {{"login", "secret"},
         "vezo login takes one drive address, such as https://drive.example.org/ (never the "
         "password)"},
        {{"login", "localhosts"},
         "vezo login takes one drive address, such as https://drive.example.org/ (never the "
         "password)"},
        {{"login", "a.example", "b.example"},
         "vezo login takes one drive address, such as https://drive.example.org/ (never the "
         "password)"},
        {{"login", "--drive"}, "vezo login: --drive needs the drive's address"},
        {{"recent", "--drive", "x.example"}, "vezo recent: unknown option \"--drive\""},
        {{"status", "now"}, "vezo status takes no arguments"},
        {{"recent", "-a"}, "vezo recent: unknown option \"-a\""},
        {{"--version", "x"}, "vezo --version takes no arguments"},
        {{"help", "send"}, "vezo help: unknown command \"send\""},
        {{"help", "upload", "login"}, "vezo help: name one command"},
        {{"upload", "--null", "a"}, "vezo upload: --null goes with --files-from"},
        {{"upload", "--files-from"}, "vezo upload: --files-from needs a file"},
        {{"recent", "--null"}, "vezo recent: unknown option \"--null\""},
        {{"logout", "--json"}, "vezo logout: unknown option \"--json\""},
        {{"renew", "--json"}, "vezo renew: unknown option \"--json\""},
        {{"login", "--json"}, "vezo login: unknown option \"--json\""},
    };
    for (const auto& [args, message] : cases) {
        const auto result = cli::parseArguments(args);
        // Labelled with the message because the first case has no words, and front() on an empty
        // vector is undefined.
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << message;
        EXPECT_EQ(std::get<UsageError>(result).message, message);
    }
}

// The result follows from the text alone, so the folders need not exist. From /home/u/work,
// ../x/./y// climbs to /home/u, drops the single dot and the trailing slashes, and gives
// /home/u/x/y. The trailing slash has to go because std::filesystem::path reports an empty
// filename for photos/. The root stays as it is, and an empty string stays empty instead of
// becoming the working folder.
TEST(Arguments, DropPathsAreAbsoluteAndNamedByTheirLastComponent) {
    const std::filesystem::path cwd = "/home/u/work";
    const std::pair<std::string, std::string> cases[] = {
        {"a.txt", "/home/u/work/a.txt"},
        {"photos/", "/home/u/work/photos"},
        {".", "/home/u/work"},
        {"./", "/home/u/work"},
        {"..", "/home/u"},
        {"../x/./y//", "/home/u/x/y"},
        {"/tmp/b", "/tmp/b"},
        {"/tmp/b/", "/tmp/b"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& [typed, expected] : cases) {
        EXPECT_EQ(cli::dropPath(typed, cwd).string(), expected) << typed;
    }
}

}  // namespace

namespace {

// The option works before or after the paths. Behind a double dash it is a file's name, so
// resuming stays on.
TEST(Arguments, UploadsResumeUnlessToldNotTo) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"upload", "a"}, true},
        {{"upload", "--no-resume", "a"}, false},
        {{"upload", "a", "--no-resume"}, false},
        {{"upload", "--", "--no-resume"}, true},
    };
    for (const auto& [args, resume] : cases) {
        const auto result = cli::parseArguments(args);
        ASSERT_TRUE(std::holds_alternative<Command>(result));
        // Every case has at least two words, so the second can label it.
        EXPECT_EQ(std::get<Command>(result).resume, resume) << args[1];
    }
}

}  // namespace
