#include "cli/commands.h"

#include "api/api_error.h"
#include "api/sign_in.h"
#include "api/transfer_control.h"
#include "cli/interrupt.h"
#include "cli/password_prompt.h"
#include "cli/texts.h"
#include "cli/upload_watcher.h"
#include "main/settings.h"
#include "platform/preferences.h"
#include "recents/recents_store.h"
#include "upload/collect.h"
#include "upload/file_info.h"
#include "upload/run.h"

#include <unistd.h>

namespace cli {
namespace {

enum class SignIn { Done, GaveUp, Interrupted };

// Asks on the terminal until the drive takes a password, as the desktop's prompt does: every
// refusal shows the error and asks again; end of input gives up.
SignIn askUntilSignedIn(Console& console) {
    for (;;) {
        const auto typed = readPasswordFromTerminal(STDIN_FILENO, PASSWORD_PROMPT, console.err);
        if (interrupted()) return SignIn::Interrupted;
        if (!typed) return SignIn::GaveUp;
        try {
            API::signIn(trimPassword(*typed));
            return SignIn::Done;
        } catch (const std::exception& error) {
            console.err << signInFailedText(error, typed->empty()) << "\n";
        }
    }
}

int exitFor(SignIn outcome) {
    switch (outcome) {
        case SignIn::Done:
            return EXIT_OK;
        case SignIn::Interrupted:
            return EXIT_INTERRUPTED;
        default:
            return EXIT_SIGNED_OUT;
    }
}

std::string keyPrefix(const Uploader::Collected& collected) {
    return DROP_PREFIX + (collected.folderName ? *collected.folderName + "/" : "");
}

}  // namespace

int uploadCommand(const Command& command, Console& console) {
    std::vector<std::filesystem::path> urls;
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    for (const std::string& typed : command.paths) urls.push_back(dropPath(typed, cwd));

    const Uploader::Collected collected = Uploader::collect(urls);
    if (collected.items.empty()) {
        console.err << NOTHING_TO_UPLOAD << "\n";
        return EXIT_FAILED;
    }

    if (!API::signedIn()) {
        if (!console.inIsTerminal) {
            console.err << NOT_SIGNED_IN_HINT << "\n";
            return EXIT_SIGNED_OUT;
        }
        const SignIn outcome = askUntilSignedIn(console);
        if (outcome != SignIn::Done) return exitFor(outcome);
    }

    UploadWatcher::Totals totals{static_cast<std::int64_t>(collected.items.size()),
                                 Uploader::totalBytes(collected.items)};

    TransferControl control;
    Uploader::RunOptions options;
    options.multipart.control = &control;
    std::vector<Recent> links;
    try {
        UploadWatcher watcher(control, totals, console.errIsTerminal, console.err);
        links = Uploader::run(
            collected.items, keyPrefix(collected),
            [&watcher](std::int64_t done, std::int64_t) { watcher.fileDone(done); }, options);
    } catch (const std::exception& error) {
        if (interrupted()) {
            console.err << CANCELLED << "\n";
            return EXIT_INTERRUPTED;
        }
        console.err << failureText(error) << "\n";
        return failureExitCode(error);
    }
    // A Ctrl-C that came as the last link arrived still means: keep nothing.
    if (interrupted()) {
        console.err << CANCELLED << "\n";
        return EXIT_INTERRUPTED;
    }

    for (const Recent& link : links) console.out << link.url << "\n";
    console.out << std::flush;
    try {
        platform::PreferenceStore store;
        storeRecents(store, links);
    } catch (const std::exception& error) {
        console.err << "✕ The links were not added to the recent list: " << errorText(error)
                    << "\n";
        return EXIT_FAILED;
    }
    if (console.errIsTerminal)
        console.err << uploadedText(static_cast<std::int64_t>(links.size())) << "\n";
    return EXIT_OK;
}

int loginCommand(const Command& command, Console& console) {
    if (command.passwordStdin) {
        const std::string typed = readPasswordLine(console.in);
        // Ctrl-C while reading ends the read early: what was read is not the password.
        if (interrupted()) return EXIT_INTERRUPTED;
        try {
            API::signIn(trimPassword(typed));
        } catch (const std::exception& error) {
            console.err << "✕ " << errorText(error) << "\n";
            return interrupted() ? EXIT_INTERRUPTED : EXIT_SIGNED_OUT;
        }
        console.err << "✓ Signed in\n";
        return EXIT_OK;
    }
    if (!console.inIsTerminal) {
        console.err << "✕ No terminal to ask on. Pipe the password to: vezo login "
                       "--password-stdin\n";
        return EXIT_SIGNED_OUT;
    }
    const SignIn outcome = askUntilSignedIn(console);
    if (outcome == SignIn::Done) console.err << "✓ Signed in\n";
    return exitFor(outcome);
}

int logoutCommand(Console& console) {
    API::signOut();
    console.err << SIGNED_OUT << "\n";
    return EXIT_OK;
}

int recentCommand(Console& console) {
    platform::PreferenceStore store;
    for (const Recent& recent : loadRecents(store)) console.out << recentLine(recent) << "\n";
    console.out << std::flush;
    return EXIT_OK;
}

int statusCommand(Console& console) {
    console.out << statusText(BASE(), API::signedIn()) << std::flush;
    return EXIT_OK;
}

}  // namespace cli
