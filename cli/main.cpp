// `vezo`: the command line on the same engine, session and recent links as the desktop program.

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/texts.h"
#include "main/settings.h"
#include "platform/memory.h"
#include "platform/preferences.h"

#include <curl/curl.h>

#include <unistd.h>
#include <cstdlib>
#include <iostream>

// Settles everything that can end in a usage error before libcurl and the signal handler are set
// up, then runs one command and returns its exit status.
int main(int argc, char** argv) {
    platform::useOneMallocArena();
    using namespace cli;
    const auto parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        std::cerr << usage->message << "\nRun \"vezo --help\" for usage.\n";
        return EXIT_USAGE;
    }
    const Command& command = std::get<Command>(parsed);
    // Help and version are answered before the drive's address is read, so they work even when
    // DRIVE_URL is unusable.
    if (command.kind == CommandKind::Help) {
        std::cout << (command.helpTopic ? commandHelpText(*command.helpTopic) : helpText());
        return EXIT_OK;
    }
    if (command.kind == CommandKind::Version) {
        std::cout << versionText();
        return EXIT_OK;
    }

    try {
        // Must come before the commands run; an unusable address ends here with status 2.
        fixSettings(commandAddress(command, platform::PreferenceStore()));
    } catch (const SettingsError& error) {
        std::cerr << "vezo: " << error.what() << "\n";
        return EXIT_USAGE;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    installInterruptHandler();

    // The flags are positional and of one type: input, errors, then output. Swapping the last two
    // would still compile. With "vezo upload a > links.txt" on a terminal, errors stay a terminal
    // while output is not.
    Console console{std::cin,
                    std::cout,
                    std::cerr,
                    isatty(STDIN_FILENO) == 1,
                    isatty(STDERR_FILENO) == 1,
                    isatty(STDOUT_FILENO) == 1};
    // Stays EXIT_FAILED when no case below matches or a command throws before returning.
    int status = EXIT_FAILED;
    try {
        switch (command.kind) {
            case CommandKind::Upload:
                status = uploadCommand(command, console);
                break;
            case CommandKind::Login:
                status = loginCommand(command, console);
                break;
            case CommandKind::Logout:
                status = logoutCommand(console);
                break;
            case CommandKind::Recent:
                status = recentCommand(command, console);
                break;
            case CommandKind::Renew:
                status = renewCommand(command, console);
                break;
            case CommandKind::Status:
                status = statusCommand(command, console);
                break;
            default:
                break;
        }
    } catch (const std::exception& error) {
        // Text and status come from the same error: a 401 gives the signed-out text and status 3.
        std::cerr << failureText(error) << "\n";
        status = failureExitCode(error);
    }
    std::cout.flush();
    return status;
}
