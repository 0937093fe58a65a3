/*
 * Pins down the exact wording that vezo shows people, and the exit status that goes with each
 * failure. Errors are built by hand and handed to the text functions, so no drive or network is
 * needed. Times are passed in as arguments, which lets the tests stand exactly on the second a
 * link expires. Because whole strings are compared, any change of wording, spacing or column width
 * has to be made here as well.
 */
#include "cli/texts.h"

#include "api/api_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>
#include <tuple>

namespace {

TEST(Texts, FailuresShowTheErrorAndPickTheExitStatus) {
    struct Case {
        // An exception_ptr keeps the error's real type; storing std::exception by value would
        // slice it and lose the status.
        std::exception_ptr error;
        std::string text;
        int exit;
    };
    // The status decides, not the message: the second error mentions 403 in its text but carries
    // 0, so it is an ordinary failure. A 401 replaces the error's own message with the advice to
    // try again.
    const Case cases[] = {
        {std::make_exception_ptr(APIError("Wrong password", 401)), "Signed out — try again",
         cli::EXIT_SIGNED_OUT},
        {std::make_exception_ptr(APIError("1 of 5 failed. First: a.txt: R2 refused it (403)", 0)),
         "✕ 1 of 5 failed. First: a.txt: R2 refused it (403)", cli::EXIT_FAILED},
        {std::make_exception_ptr(APIError("HTTP 500", 500)), "✕ HTTP 500", cli::EXIT_FAILED},
        {std::make_exception_ptr(std::runtime_error("disk gone")), "✕ disk gone", cli::EXIT_FAILED},
        {std::make_exception_ptr(API::Unreachable("The request timed out.")),
         "✕ The request timed out.", cli::EXIT_UNREACHABLE},
        {std::make_exception_ptr(APIError("The file changed while it was being sent.", 0)),
         "✕ The file changed while it was being sent.", cli::EXIT_FAILED},
    };
    for (const Case& c : cases) {
        try {
            // Rethrowing gives the functions a plain std::exception reference, so they must find
            // the real type themselves at run time.
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(cli::failureText(error), c.text);
            EXPECT_EQ(cli::failureExitCode(error), c.exit) << c.text;
        }
    }
}

// During sign-in a 401 keeps its own message, unlike in failureText, which would say "Signed out".
// The flag only adds the hint about the empty box.
TEST(Texts, RefusedPasswordsHintAtAnEmptyBox) {
    const APIError refused("Wrong password", 401);
    EXPECT_EQ(cli::signInFailedText(refused, false), "✕ Wrong password");
    EXPECT_EQ(cli::signInFailedText(refused, true), "✕ Wrong password — the box was empty.");
}

TEST(Texts, TheClosingLineCountsFilesAndLinksApart) {
    // The link count is named only when it differs from the file count and is not zero. In the
    // mixed cases the closing words follow the links, not the files: 3 files with 1 link gives "It
    // lasts".
    const std::tuple<std::int64_t, std::int64_t, std::string> cases[] = {
        {1, 1, "✓ Uploaded. The link lasts 7 days"},
        {3, 3, "✓ Uploaded 3 files. The links last 7 days"},
        {3, 0, "✓ Uploaded 3 files. The drive gave no links"},
        {1, 0, "✓ Uploaded 1 file. The drive gave no links"},
        {3, 2, "✓ Uploaded 3 files, 2 links. They last 7 days"},
        {3, 1, "✓ Uploaded 3 files, 1 link. It lasts 7 days"},
    };
    for (const auto& [files, links, text] : cases) EXPECT_EQ(cli::uploadedText(files, links), text);
}

TEST(Texts, ResultsAndListsReadAsWritten) {
    using cli::DriveState;
    EXPECT_EQ(
        cli::statusText({"http://127.0.0.1:8423/", AddressSource::builtIn}, DriveState::SignedIn),
        "Drive: http://127.0.0.1:8423/ (from the built-in default)\nSigned in\n");
    EXPECT_EQ(cli::statusText({"https://d.example", AddressSource::setting}, DriveState::SignedOut),
              "Drive: https://d.example (from your setting)\nNot signed in\n");
    EXPECT_EQ(
        cli::statusText({"https://d.example", AddressSource::environment}, DriveState::Unreachable),
        "Drive: https://d.example (from DRIVE_URL)\nNot reachable\n");
    EXPECT_EQ(cli::keptDriveText("https://d.example/", false),
              "✓ Signed in to https://d.example/\nvezo and the tray use this drive from now on "
              "(the tray from its next start)");

    // Made 2024-01-01 00:00:00 UTC: the link ends 7 days later, to the second.
    const Recent made{"Vezo/a b.txt", "http://d/s/1", 725760000};
    // A link made at this Unix time ends 604800 seconds later. One second before that the line
    // says "expires", and at that very second "expired", the same boundary as in the JSON output.
    const double end = 1704067200 + 7 * 86400;
    EXPECT_EQ(cli::recentLine(made, end - 1),
              "http://d/s/1\tVezo/a b.txt\texpires 2024-01-08T00:00:00Z");
    EXPECT_EQ(cli::recentLine(made, end),
              "http://d/s/1\tVezo/a b.txt\texpired 2024-01-08T00:00:00Z");

    // On a terminal: name, expiry, then the link last, whole.
    const std::string longName = "Vezo/" + std::string(60, 'x') + ".pdf";
    const Recent other{longName, "http://d/s/2", 725760000 + 3 * 86400};
    const auto blanks = [](std::size_t n) { return std::string(n, ' '); };
    // The name column is 40 characters wide here. The 69-character name is cut in the middle to 19
    // characters, the ellipsis and the last 20, which keeps its extension visible. The ellipsis
    // takes three bytes but one column, so padding by bytes would misalign the rows. The second
    // link has 3 days and 1 hour left and shows "in 3 days".
    EXPECT_EQ(cli::recentTable({made, other}, end - 3600),
              "NAME" + blanks(36) + "  EXPIRES" + blanks(2) + "  LINK\n" + "Vezo/a b.txt" +
                  blanks(28) + "  in 1 hour  http://d/s/1\n" + "Vezo/" + std::string(14, 'x') +
                  "…" + std::string(16, 'x') + ".pdf  in 3 days  http://d/s/2\n");
    // Columns shrink to their longest entry: 12 characters for this name and 7 for "expired", with
    // two blanks between columns.
    EXPECT_EQ(cli::recentTable({made}, end),
              "NAME          EXPIRES  LINK\nVezo/a b.txt  expired  http://d/s/1\n");

    EXPECT_EQ(cli::skippedText("gone", Uploader::SkipReason::Missing),
              "vezo: not uploaded: \"gone\": no such file or folder");
    EXPECT_EQ(cli::skippedText(".env", Uploader::SkipReason::Hidden),
              "vezo: not uploaded: \".env\": hidden (its name begins with \".\")");
    EXPECT_EQ(cli::skippedText("/dev/null", Uploader::SkipReason::NotAFileOrFolder),
              "vezo: not uploaded: \"/dev/null\": not a regular file or folder");
    // The original name is shown with the bad byte spelled out as \xFF, so the message itself
    // stays valid UTF-8.
    EXPECT_EQ(cli::renamedText("a\xff.txt", "a\uFFFD.txt"),
              "vezo: \"a\\xFF.txt\" is not valid UTF-8; stored as \"a\uFFFD.txt\"");
    EXPECT_EQ(cli::unreachableText("http://127.0.0.1:9/", APIError("Could not connect.", 0)),
              "✕ The drive at http://127.0.0.1:9/ could not be reached: Could not connect.");
}

TEST(Texts, LibraryErrorsAreToldInOurOwnWords) {
    // The library's own what() text varies between implementations, so the expected message holds
    // only the path and the system's reason, without the "rename" passed in.
    const std::filesystem::filesystem_error fileError(
        "rename", "/c/recents", std::make_error_code(std::errc::is_a_directory));
    EXPECT_EQ(cli::failureText(fileError), "✕ \"/c/recents\": Is a directory");
    try {
        (void)nlohmann::json("bad\xff").dump();
        // FAIL records the failure and returns from the test without throwing, so the catch below
        // can't swallow it.
        FAIL() << "nlohmann wrote invalid UTF-8";
    } catch (const std::exception& error) {
        EXPECT_EQ(cli::failureText(error), "✕ The data could not be read or written as JSON.");
    }
}

TEST(Texts, HelpDocumentsEveryExitStatus) {
    const std::string help = cli::helpText();
    // The leading blanks and the gap after each number match the layout of the table, so a digit
    // elsewhere in the help does not count. 130 is 128 plus 2, the number of SIGINT.
    for (const char* line :
         {"  0    success", "  1    ", "  2    ", "  3    ", "  4    ", "  130  "}) {
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }
    // Calling rfind with position 0 looks only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(cli::versionText().rfind("vezo ", 0), 0u);
    // Each command's help starts with its usage line, as help2man reads it.
    for (auto kind :
         {cli::CommandKind::Upload, cli::CommandKind::Login, cli::CommandKind::Logout,
          cli::CommandKind::Recent, cli::CommandKind::Renew, cli::CommandKind::Status}) {
        EXPECT_EQ(cli::commandHelpText(kind).rfind("Usage: vezo " + cli::commandName(kind), 0), 0u);
    }
}

}  // namespace
