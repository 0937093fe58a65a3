#include "cli/texts.h"

#include "api/api_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Texts, FailuresShowTheErrorAndPickTheExitStatus) {
    struct Case {
        std::exception_ptr error;
        std::string text;
        int exit;
    };
    const Case cases[] = {
        {std::make_exception_ptr(APIError("Wrong password", 401)), "Signed out — try again",
         cli::EXIT_SIGNED_OUT},
        {std::make_exception_ptr(APIError("1 of 5 failed. First: a.txt: R2 refused it (403)", 0)),
         "✕ 1 of 5 failed. First: a.txt: R2 refused it (403)", cli::EXIT_FAILED},
        {std::make_exception_ptr(APIError("HTTP 500", 500)), "✕ HTTP 500", cli::EXIT_FAILED},
        {std::make_exception_ptr(std::runtime_error("disk gone")), "✕ disk gone", cli::EXIT_FAILED},
    };
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(cli::failureText(error), c.text);
            EXPECT_EQ(cli::failureExitCode(error), c.exit) << c.text;
        }
    }
}

TEST(Texts, RefusedPasswordsHintAtAnEmptyBox) {
    const APIError refused("Wrong password", 401);
    EXPECT_EQ(cli::signInFailedText(refused, false), "✕ Wrong password");
    EXPECT_EQ(cli::signInFailedText(refused, true), "✕ Wrong password — the box was empty.");
}

TEST(Texts, PasswordsLoseBlanksAndLineBreaksAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"secret", "secret"},
        {"secret\n", "secret"},
        {" \tse cret \r\n", "se cret"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [typed, password] : cases) EXPECT_EQ(cli::trimPassword(typed), password);
}

TEST(Texts, ResultsAndListsReadAsWritten) {
    EXPECT_EQ(cli::uploadedText(1), "✓ Uploaded. The link lasts 7 days");
    EXPECT_EQ(cli::uploadedText(3), "✓ Uploaded 3 files. The links last 7 days");
    EXPECT_EQ(cli::uploadedText(0), "✓ Uploaded 0 files. The links last 7 days");
    EXPECT_EQ(cli::statusText("http://127.0.0.1:8423/", true),
              "Drive: http://127.0.0.1:8423/\nSigned in\n");
    EXPECT_EQ(cli::statusText("https://d.example", false),
              "Drive: https://d.example\nNot signed in\n");
    EXPECT_EQ(cli::recentLine({"Vezo/a b.txt", "http://d/s/1", 1.5}), "http://d/s/1\tVezo/a b.txt");
}

TEST(Texts, HelpDocumentsEveryExitStatus) {
    const std::string help = cli::helpText();
    for (const char* line : {"  0    success", "  1    ", "  2    ", "  3    ", "  130  "}) {
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(cli::versionText().rfind("vezo ", 0), 0u);
}

}  // namespace
