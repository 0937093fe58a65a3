#include "cli/commands.h"

#include "api/api_error.h"
#include "api/session.h"
#include "api/sign_in.h"
#include "api/transfer_control.h"
#include "cli/interrupt.h"
#include "cli/password_prompt.h"
#include "cli/stop_texts.h"
#include "cli/texts.h"
#include "cli/upload_journal.h"
#include "cli/upload_watcher.h"
#include "main/settings.h"
#include "platform/preferences.h"
#include "recents/recents_store.h"
#include "upload/collect.h"
#include "upload/file_info.h"
#include "upload/run.h"

#include <unistd.h>

#include <algorithm>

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
            return stopExitStatus(stopSignal());
        default:
            return EXIT_SIGNED_OUT;
    }
}

// The drive took the password; the sign-in lasts only if the session could be saved.
int signedIn(Console& console) {
    const API::Session& session = API::session();
    if (const auto failure = session.jarFailure()) {
        console.err << "✕ Signed in, but the session could not be saved in "
                    << session.options().cookieJar.string() << ": " << *failure << "\n";
        return EXIT_FAILED;
    }
    console.err << "✓ Signed in\n";
    return EXIT_OK;
}

// A signal stopped the upload: nothing is kept in the recent list; the journal, when there is
// one, lets the same command go on.
int stopped(Console& console, const UploadJournal& journal) {
    console.err << stopText(stopSignal(), journal.journal != nullptr) << "\n";
    return stopExitStatus(stopSignal());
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

    UploadJournal journal =
        openUploadJournal(collected.items, keyPrefix(collected), command.resume);
    TransferControl control;
    Uploader::RunOptions options;
    options.multipart.control = &control;
    options.journal = journal.journal.get();
    std::optional<Uploader::RunOutcome> outcome;
    try {
        UploadWatcher watcher(control, totals, console.errIsTerminal, console.err);
        outcome.emplace(Uploader::runKeepingLinks(
            collected.items, journal.prefix,
            [&watcher](std::int64_t done, std::int64_t) { watcher.fileDone(done); }, options));
    } catch (const std::exception& error) {
        if (interrupted()) return stopped(console, journal);
        console.err << failureText(error) << "\n";
        return failureExitCode(error);
    }
    // A signal that came as the last link arrived still means: keep nothing.
    if (interrupted()) return stopped(console, journal);

    // Whatever failed, the files that were stored get their links.
    for (const Recent& link : outcome->links) console.out << link.url << "\n";
    console.out << std::flush;
    int status = EXIT_OK;
    if (!outcome->links.empty()) {
        try {
            platform::PreferenceStore store;
            saveRecents(store, addRecents(outcome->links, loadRecents(store)));
        } catch (const std::exception& error) {
            console.err << "✕ The links were not added to the recent list: " << errorText(error)
                        << "\n";
            status = EXIT_FAILED;
        }
    }
    if (outcome->failure) {
        console.err << failureText(*outcome->failure) << "\n";
        return failureExitCode(*outcome->failure);
    }
    if (journal.journal) journal.journal->remove();
    if (status == EXIT_OK && console.errIsTerminal)
        console.err << uploadedText(static_cast<std::int64_t>(outcome->links.size())) << "\n";
    return status;
}

int loginCommand(const Command& command, Console& console) {
    if (command.passwordStdin) {
        const std::string typed = readPasswordLine(console.in);
        // Ctrl-C while reading ends the read early: what was read is not the password.
        if (interrupted()) return stopExitStatus(stopSignal());
        try {
            API::signIn(trimPassword(typed));
        } catch (const std::exception& error) {
            console.err << "✕ " << errorText(error) << "\n";
            return interrupted() ? stopExitStatus(stopSignal()) : EXIT_SIGNED_OUT;
        }
        return signedIn(console);
    }
    if (!console.inIsTerminal) {
        console.err << "✕ No terminal to ask on. Pipe the password to: vezo login "
                       "--password-stdin\n";
        return EXIT_SIGNED_OUT;
    }
    const SignIn outcome = askUntilSignedIn(console);
    if (outcome == SignIn::Done) return signedIn(console);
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
    console.out << statusText(BASE(), API::signedIn());
    for (const Uploader::JournalData& journal : unfinishedUploads()) {
        const auto stored = std::count_if(journal.files.begin(), journal.files.end(),
                                          [](const auto& file) { return file.stored; });
        console.out << unfinishedUploadText(static_cast<std::size_t>(stored), journal.files.size(),
                                            journal.prefix)
                    << "\n";
    }
    console.out << std::flush;
    return EXIT_OK;
}

}  // namespace cli
