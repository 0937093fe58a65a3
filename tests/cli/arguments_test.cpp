#include "cli/arguments.h"

#include <gtest/gtest.h>

using cli::Command;
using cli::CommandKind;
using cli::UsageError;

namespace {

struct Parsed {
    std::vector<std::string> args;
    CommandKind kind;
    std::vector<std::string> paths;
    bool passwordStdin;
};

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
    };
    for (const Parsed& c : cases) {
        const auto result = cli::parseArguments(c.args);
        ASSERT_TRUE(std::holds_alternative<Command>(result)) << c.args.front();
        const Command& command = std::get<Command>(result);
        EXPECT_EQ(command.kind, c.kind) << c.args.front();
        EXPECT_EQ(command.paths, c.paths);
        EXPECT_EQ(command.passwordStdin, c.passwordStdin);
    }
}

TEST(Arguments, UnusableCommandLinesSayWhy) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "vezo: no command given"},
        {{"send"}, "vezo: unknown command \"send\""},
        {{"--verbose"}, "vezo: unknown option \"--verbose\""},
        {{"upload"}, "vezo upload: name at least one file or folder"},
        {{"upload", "--"}, "vezo upload: name at least one file or folder"},
        {{"upload", "--force", "a"}, "vezo upload: unknown option \"--force\""},
        {{"login", "--password"}, "vezo login: unknown option \"--password\""},
        {{"login", "secret"}, "vezo login takes no arguments besides --password-stdin"},
        {{"status", "now"}, "vezo status takes no arguments"},
        {{"recent", "-a"}, "vezo recent: unknown option \"-a\""},
        {{"--version", "x"}, "vezo --version takes no arguments"},
    };
    for (const auto& [args, message] : cases) {
        const auto result = cli::parseArguments(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << message;
        EXPECT_EQ(std::get<UsageError>(result).message, message);
    }
}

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
        EXPECT_EQ(std::get<Command>(result).resume, resume) << args[1];
    }
}

}  // namespace
