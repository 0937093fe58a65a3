#include "cli/commands.h"

#include "api/api_error.h"
#include "api/request.h"
#include "api/session.h"
#include "api/sign_in.h"
#include "api/transfer_control.h"
#include "cli/drive_check.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/password_prompt.h"
#include "cli/stop_texts.h"
#include "cli/texts.h"
#include "cli/upload_drop.h"
#include "cli/upload_watcher.h"
#include "main/settings.h"
#include "platform/error_text.h"
#include "platform/password.h"
#include "platform/preferences.h"
#include "platform/quoted_name.h"
#include "recents/recents_store.h"
#include "upload/collect.h"
#include "upload/file_info.h"
#include "upload/run.h"
#include "upload/run_journal.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace cli {
namespace {

enum class SignIn { Done, GaveUp, Interrupted, Unreachable };

// Which of the keys the drive holds. The journal may not have said so yet: it writes a file's
// arrival only now and then. A drive that cannot answer holds nothing as far as is known.
std::vector<bool> storedOnDrive(const std::vector<std::string>& keys) {
    try {
        return Uploader::storedOnDrive(keys);
    } catch (const std::exception&) {
        return std::vector<bool>(keys.size(), false);
    }
}

// Asks on the terminal until the drive takes a password, as the desktop's prompt does: every
// refusal shows the error and asks again; end of input gives up, and so does a drive that
// cannot be reached (asking again would not help).
SignIn askUntilSignedIn(Console& console) {
    for (;;) {
        const auto typed = readPasswordFromTerminal(STDIN_FILENO, PASSWORD_PROMPT, console.err);
        if (interrupted()) return SignIn::Interrupted;
        if (!typed) return SignIn::GaveUp;
        try {
            API::signIn(platform::trimPassword(*typed));
            return SignIn::Done;
        } catch (const std::exception& error) {
            if (isUnreachable(error)) {
                requestFailed(error, console);
                return SignIn::Unreachable;
            }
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
        case SignIn::Unreachable:
            return EXIT_UNREACHABLE;
        default:
            return EXIT_SIGNED_OUT;
    }
}

// The drive took the password; the sign-in lasts only if the session could be saved. With
// `vezo login URL`, the drive is then kept as the user's own.
int signedIn(const Command& command, Console& console) {
    const API::Session& session = API::session();
    if (const auto failure = session.jarFailure()) {
        console.err << "✕ Signed in, but the session could not be saved in "
                    << session.options().cookieJar.string() << ": " << *failure << "\n";
        return EXIT_FAILED;
    }
    if (!command.keepDrive) {
        console.err << "✓ Signed in\n";
        return EXIT_OK;
    }
    platform::PreferenceStore preferences;
    try {
        saveAddress(preferences, BASE());
    } catch (const std::exception& error) {
        console.err << "✕ Signed in, but the drive's address could not be kept: "
                    << platform::errorText(error) << "\n";
        return EXIT_FAILED;
    }
    console.err << keptDriveText(BASE(), std::getenv("DRIVE_URL") != nullptr) << "\n";
    return EXIT_OK;
}

// A signal stopped the upload: nothing is kept in the recent list; the journal, when there is
// one, lets the same command go on.
int stopped(Console& console, const Uploader::RunJournal& journal) {
    console.err << stopText(stopSignal(), journal.resumable()) << "\n";
    return stopExitStatus(stopSignal());
}

std::string keyPrefix(const Uploader::Collected& collected) {
    return DROP_PREFIX + (collected.folderName ? *collected.folderName + "/" : "");
}

}  // namespace

DriveAddress commandAddress(const Command& command, const platform::PreferenceStore& preferences) {
    std::optional<std::string> option;
    if (command.drive) {
        // Typed by a person: "drive.example.org" names https://drive.example.org/. What cannot be
        // an address is refused as typed.
        option = typedAddress(*command.drive).value_or(*command.drive);
    }
    return chooseAddress(addressChoices(option ? option->c_str() : nullptr,
                                        std::getenv("DRIVE_URL"), preferences, SYSTEM_ADDRESS_FILE),
                         defaultBase());
}

int uploadCommand(const Command& command, Console& console) {
    const std::optional<Drop> drop = prepareDrop(command, console);
    if (!drop) return EXIT_FAILED;
    const Uploader::Collected& collected = drop->collected;
    if (collected.items.empty()) {
        console.err << Uploader::NOTHING_TO_UPLOAD << "\n";
        return EXIT_FAILED;
    }

    // A stop while the drive is asked comes at once, however long the drive takes to answer.
    DriveState session = DriveState::Unreachable;
    {
        TransferControl asking;
        const UploadWatcher watcher(asking, {}, false, console.err);
        try {
            session = checkSession(console, &asking);
        } catch (const std::exception&) {
            if (!interrupted()) throw;
        }
    }
    if (interrupted()) {
        console.err << stopText(stopSignal(), false) << "\n";
        return stopExitStatus(stopSignal());
    }
    if (session == DriveState::Unreachable) return EXIT_UNREACHABLE;
    if (session == DriveState::SignedOut) {
        if (!console.inIsTerminal) {
            console.err << NOT_SIGNED_IN_HINT << "\n";
            return EXIT_SIGNED_OUT;
        }
        const SignIn outcome = askUntilSignedIn(console);
        if (outcome != SignIn::Done) return exitFor(outcome);
    }

    UploadWatcher::Totals totals{static_cast<std::int64_t>(collected.items.size()),
                                 Uploader::totalBytes(collected.items)};

    const Uploader::OpenedJournal opened =
        Uploader::openJournal(drop->named, collected.items, keyPrefix(collected), command.resume,
                              platform::systemClock(), [&console](const std::string& reason) {
                                  console.err << journalNotSavedText(reason) << "\n";
                              });
    if (opened.busy) console.err << JOURNAL_BUSY << "\n";
    if (opened.unlocked) console.err << journalNotLockedText(*opened.unlocked) << "\n";
    if (opened.damaged) {
        console.err << damagedJournalText(opened.damaged->string(), opened.journal->kept()) << "\n";
    }
    Uploader::RunJournal& journal = *opened.journal;
    TransferControl control;
    Uploader::RunOptions options;
    options.multipart.control = &control;
    options.journal = &journal;
    ArrivingLinks links(command.json);
    options.linksOut = [&links](std::vector<Recent>& batch) { links.add(batch); };
    std::optional<Uploader::RunOutcome> outcome;
    try {
        UploadWatcher watcher(control, totals, console.errIsTerminal, console.err);
        outcome.emplace(Uploader::runKeepingLinks(
            collected.items, opened.prefix,
            [&watcher](std::int64_t done, std::int64_t) { watcher.fileDone(done); }, options));
    } catch (const std::exception& error) {
        if (interrupted()) return stopped(console, journal);
        console.err << failureText(error) << "\n";
        return failureExitCode(error);
    }
    // A signal that came as the last link arrived still means: keep nothing.
    if (interrupted()) return stopped(console, journal);

    if (outcome->failure) {
        // Whatever failed, the files that were stored get their links.
        if (!links.empty()) putOutLinks(links, console);
        console.err << failureText(*outcome->failure) << "\n";
        return outcome->unreachable ? EXIT_UNREACHABLE : failureExitCode(*outcome->failure);
    }
    // The journal goes only once the links are out: a kill before then leaves the next run
    // to give them.
    const int status = reportUpload(links, *drop, console);
    journal.remove();
    return status;
}

int loginCommand(const Command& command, Console& console) {
    if (command.passwordStdin) {
        const std::string typed = readPasswordLine(console.in);
        // Ctrl-C while reading ends the read early: what was read is not the password.
        if (interrupted()) return stopExitStatus(stopSignal());
        try {
            API::signIn(platform::trimPassword(typed));
        } catch (const std::exception& error) {
            if (interrupted()) return stopExitStatus(stopSignal());
            if (isUnreachable(error)) return requestFailed(error, console);
            console.err << "✕ " << platform::errorText(error) << "\n";
            return EXIT_SIGNED_OUT;
        }
        return signedIn(command, console);
    }
    if (!console.inIsTerminal) {
        console.err << "✕ No terminal to ask on. Pipe the password to: vezo login "
                       "--password-stdin\n";
        return EXIT_SIGNED_OUT;
    }
    const SignIn outcome = askUntilSignedIn(console);
    if (outcome == SignIn::Done) return signedIn(command, console);
    return exitFor(outcome);
}

int logoutCommand(Console& console) {
    try {
        API::call("api/logout", nlohmann::json::object());
    } catch (const std::exception& error) {
        // The drive refuses to end a session it does not know: there is none to end.
        if (failureExitCode(error) == EXIT_SIGNED_OUT) {
            console.err << API::SIGNED_OUT << "\n";
            return EXIT_OK;
        }
        const int status = requestFailed(error, console);
        console.err << API::NOT_SIGNED_OUT << "\n";
        return status;
    }
    console.err << API::SIGNED_OUT << "\n";
    return EXIT_OK;
}

int recentCommand(const Command& command, Console& console) {
    platform::PreferenceStore store;
    std::optional<DecodedRecents> decoded;
    try {
        decoded = readStoredRecents(store);
    } catch (const std::exception& error) {
        console.err << recentsUnreadableText(platform::errorText(error)) << "\n";
        return EXIT_FAILED;
    }
    if (decoded && decoded->unreadable) {
        console.err << recentsUnreadableText(
                           platform::quotedName((store.folder() / RECENTS_KEY).string()) +
                           ": it is not a list of links")
                    << "\n";
        return EXIT_FAILED;
    }
    if (decoded) warnOfDamagedRecents(*decoded, "", console);
    const std::vector<Recent> recents = decoded ? decoded->list : std::vector<Recent>{};
    const double now = platform::systemClock().now();
    if (command.json) {
        console.out << linksJson(recents, now);
    } else if (console.outIsTerminal) {
        if (!recents.empty()) console.out << recentTable(recents, now);
    } else {
        // Scripts read one tab-separated line per link, as they always have.
        for (const Recent& recent : recents) console.out << recentLine(recent, now) << "\n";
    }
    console.out << std::flush;
    return EXIT_OK;
}

int statusCommand(const Command& command, Console& console) {
    const DriveState state = checkSession(console);
    if (command.json) {
        console.out << statusJson(driveAddress(), state);
    } else {
        console.out << statusText(driveAddress(), state);
        for (const Uploader::JournalData& journal : Uploader::unfinishedJournals()) {
            std::size_t stored = 0;
            std::vector<std::string> asked;
            for (const Uploader::JournalFile& file : journal.files) {
                if (file.stored) {
                    ++stored;
                } else if (file.key && state == DriveState::SignedIn) {
                    asked.push_back(*file.key);
                }
            }
            for (bool onDrive : storedOnDrive(asked)) stored += onDrive;
            console.out << unfinishedUploadText(stored, journal.files.size(), journal.prefix)
                        << "\n";
        }
    }
    console.out << std::flush;
    return state == DriveState::Unreachable ? EXIT_UNREACHABLE : EXIT_OK;
}

}  // namespace cli
