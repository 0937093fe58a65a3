/*
 * Builds the texts and exit codes of the command line from plain values and exceptions; nothing
 * here prints, so callers choose the stream. The help, version and status texts end in a line
 * feed, while the one-line messages leave it to the caller. Errors are sorted by their dynamic
 * type, and the failure text and failure status share one test for an ended session, so they
 * cannot disagree about it. The link lifetime in the texts and the computed expiry both come from
 * LINK_DAYS.
 */
#include "cli/texts.h"

#include "api/api_error.h"
#include "api/sign_in.h"
#include "main/settings.h"
#include "platform/error_text.h"
#include "platform/iso_time.h"
#include "platform/quoted_name.h"

namespace cli {
namespace {

// Written by hand, so it must be kept in step with the EXIT_ constants and with stopExitStatus(),
// which gives 128 plus the signal's number: SIGHUP is 1, hence 129. As a std::string at namespace
// scope it is built during start-up, so helpText() must not be called from another file's static
// initializer.
const std::string EXIT_STATUSES =
    "Exit status:\n"
    "  0    success\n"
    "  1    a drive request or a file failed, a path named was not uploaded, a link was\n"
    "       not renewed, or there was nothing to upload\n"
    "  2    bad command line or DRIVE_URL\n"
    "  3    not signed in (no terminal to ask on, password refused, session ended)\n"
    "  4    the drive could not be reached\n"
    "  129  stopped by SIGHUP\n"
    "  130  stopped by Ctrl-C\n"
    "  143  stopped by SIGTERM\n";

// Gives the lifetime as a std::string, which also lets the string literals around it be joined
// with "+".
std::string days() { return std::to_string(LINK_DAYS); }

// Casting a pointer gives null for an error of another type instead of throwing, so anything that
// is not an APIError counts as not signed out. Only status 401 counts; a 403 does not.
bool isSignedOut(const std::exception& error) {
    const auto* api = dynamic_cast<const APIError*>(&error);
    return api && api->status == 401;
}

// Gives only the reason; skippedText() puts the path before it. The default covers the remaining
// reasons, so a newly added SkipReason would get its wording without a compiler warning.
std::string reasonText(Uploader::SkipReason reason) {
    switch (reason) {
        case Uploader::SkipReason::Missing:
            return "no such file or folder";
        case Uploader::SkipReason::Hidden:
            return "hidden (its name begins with \".\")";
        default:
            return "not a regular file or folder";
    }
}

}  // namespace

// Adjacent literals are merged by the compiler; only the pieces around days() and EXIT_STATUSES
// are joined at run time. A line feed missing from one literal therefore runs two lines of help
// together.
std::string helpText() {
    return "Usage: vezo COMMAND [OPTION]... [ARGUMENT]...\n"
           "\n"
           "Uploads files to your drive and prints their share links (valid " +
           days() +
           " days).\n"
           "\n"
           "Commands:\n"
           "  upload [--no-resume] PATH...\n"
           "                            upload files and folders; prints one link per line;\n"
           "                            an interrupted upload of the same paths goes on where\n"
           "                            it stopped unless --no-resume is given\n"
           "  login [--password-stdin]  sign in to the drive (asks for the password, or reads\n"
           "                            one line from standard input)\n"
           "  logout                    sign out\n"
           "  recent                    list the recent links, newest first, with their expiry\n"
           "  renew [NAME]...           get fresh links for the expired (or the named) recent "
           "links\n"
           "  status                    show the drive's address and whether signed in\n"
           "  help COMMAND              show the options of one command\n"
           "\n"
           "Options:\n"
           "  -h, --help                show this help (after a command: that command's help)\n"
           "  -V, --version             show the version\n"
           "\n"
           "The drive's address comes from DRIVE_URL. The session and the recent links are\n"
           "shared with the desktop program (under XDG_DATA_HOME and XDG_CONFIG_HOME).\n"
           "Ctrl-C, SIGTERM and SIGHUP stop an upload cleanly; a second one quits at once.\n"
           "\n" +
           EXIT_STATUSES;
}

// Gives the help for one command, without the table of exit statuses that ends helpText(). Options
// named here are plain text, so a change in the argument parser has to be repeated by hand.
std::string commandHelpText(CommandKind kind) {
    switch (kind) {
        case CommandKind::Upload:
            return "Usage: vezo upload [OPTION]... [--] PATH...\n"
                   "\n"
                   "Uploads the files and folders (hidden files left out; several items go into a\n"
                   "folder named by the date and time), prints one link per line in name order "
                   "and\n"
                   "adds the links to the recent list. Paths that cannot be uploaded are named on\n"
                   "standard error; the others are uploaded and the exit status is 1.\n"
                   "\n"
                   "Options:\n"
                   "  --files-from FILE  also upload the paths listed in FILE, one a line\n"
                   "                     (\"-\" reads them from standard input)\n"
                   "  --null             the paths in FILE end with NUL bytes, as find -print0\n"
                   "                     writes them\n"
                   "  --json             print the links as a JSON array of objects with "
                   "\"name\",\n"
                   "                     \"url\" and \"expires\" (ISO 8601, UTC)\n"
                   "  --no-resume        start afresh: do not go on from an interrupted upload\n"
                   "                     of the same paths, and keep no journal of this one\n"
                   "  -h, --help         show this help\n";
        case CommandKind::Login:
            return "Usage: vezo login [--password-stdin]\n"
                   "\n"
                   "Signs in to the drive, asking for the password on the terminal with echo off\n"
                   "(again after a refusal).\n"
                   "\n"
                   "Options:\n"
                   "  --password-stdin  read the password from the first line of standard input\n"
                   "  -h, --help        show this help\n";
        case CommandKind::Logout:
            return "Usage: vezo logout\n"
                   "\n"
                   "Signs out: the drive ends the session. Fails when the drive cannot be "
                   "reached.\n"
                   "\n"
                   "Options:\n"
                   "  -h, --help  show this help\n";
        case CommandKind::Recent:
            return "Usage: vezo recent [--json]\n"
                   "\n"
                   "Lists the recent links, newest first: the link, a tab, the name on the drive, "
                   "a\n"
                   "tab, and \"expires\" or \"expired\" with the time (ISO 8601, UTC).\n"
                   "\n"
                   "Options:\n"
                   "  --json      print a JSON array of objects with \"name\", \"url\", "
                   "\"expires\"\n"
                   "              and \"expired\"\n"
                   "  -h, --help  show this help\n";
        // Unlike the other commands' help, this one is put together at run time, because it states
        // the link lifetime.
        case CommandKind::Renew:
            return "Usage: vezo renew [--] [NAME]...\n"
                   "\n"
                   "Asks the drive for fresh links (valid " +
                   days() +
                   " days) for the recent links that have expired,\n"
                   "or for those with the names given (as \"vezo recent\" shows them), prints "
                   "them\n"
                   "and puts them in the recent list in place of the old ones.\n"
                   "\n"
                   "Options:\n"
                   "  -h, --help  show this help\n";
        case CommandKind::Status:
            return "Usage: vezo status [--json]\n"
                   "\n"
                   "Shows the drive's address and whether the session is signed in. Exits with 4\n"
                   "when the drive cannot be reached.\n"
                   "\n"
                   "Options:\n"
                   "  --json      print a JSON object with \"drive\" (the address), \"signedIn\"\n"
                   "              and \"reachable\" (true or false)\n"
                   "  -h, --help  show this help\n";
        // Kinds without a page of their own, such as Help and Version, get the general help.
        default:
            return helpText();
    }
}

// The first operand is made a std::string because two C strings cannot be added.
std::string versionText() { return std::string("vezo ") + VEZO_VERSION + "\n"; }

// The signed-out test comes first, so a 401 shows the fixed sentence rather than the text the
// error carries.
std::string failureText(const std::exception& error) {
    if (isSignedOut(error)) return API::SIGNED_OUT_TRY_AGAIN;
    return "✕ " + platform::errorText(error);
}

// Tests for no answer first, then for an ended session; whatever is left is a plain failure. An
// Unreachable gives 4, an APIError with status 401 gives 3, and one with status 500 gives 1.
int failureExitCode(const std::exception& error) {
    if (dynamic_cast<const API::Unreachable*>(&error)) return EXIT_UNREACHABLE;
    return isSignedOut(error) ? EXIT_SIGNED_OUT : EXIT_FAILED;
}

// Names the address as well as the cause, so that a mistyped DRIVE_URL shows in the message
// itself.
std::string unreachableText(const std::string& base, const std::exception& error) {
    return "✕ The drive at " + base + " could not be reached: " + platform::errorText(error);
}

// The flag changes the text in two places. When the journal was moved aside, the text says "kept
// as" and ends after "stored again". When it was not, the text says "left at" and adds that this
// run cannot be resumed either.
std::string damagedJournalText(const std::string& keptAt, bool movedAside) {
    return "vezo: cannot continue the earlier upload of these paths: its journal cannot be read (" +
           std::string(movedAside ? "kept as " : "left at ") + platform::quotedName(keptAt) +
           "). Uploading them afresh: files it stored already are stored again" +
           (movedAside ? "" : ", and this upload cannot be resumed if it stops");
}

// The upload itself goes on without its journal, so the text speaks only of what is lost:
// resuming.
std::string journalNotSavedText(const std::string& reason) {
    return "vezo: the journal of this upload cannot be saved (" + reason +
           "); this upload cannot be resumed if it stops";
}

// The caller passes whether anything was typed, because the error alone does not tell an empty
// password from a wrong one.
std::string signInFailedText(const std::exception& error, bool fieldWasEmpty) {
    return "✕ " + platform::errorText(error) + (fieldWasEmpty ? " — the box was empty." : "");
}

// Shows the path as the user gave it, not the resolved one, so it can be matched with the command
// line or the list.
std::string skippedText(const std::string& typed, Uploader::SkipReason reason) {
    return "vezo: not uploaded: " + platform::quotedName(typed) + ": " + reasonText(reason);
}

// Needs the name from before the repair, so the caller must build this text before it overwrites
// the item's name.
std::string renamedText(const std::string& original, const std::string& stored) {
    return "vezo: " + platform::quotedName(original) + " is not valid UTF-8; stored as " +
           platform::quotedName(stored);
}

// Only a warning: by the time the list is saved, the links have been printed.
std::string recentsNotSavedText(const std::exception& error) {
    return "vezo: warning: the links were not added to the recent list: " +
           platform::errorText(error);
}

// An unreadable list is reported as a whole and its count is ignored; otherwise the count of
// entries passed over is given. With one such entry and no kept copy the text reads "vezo:
// warning: 1 entry of the recent list could not be read and is left out".
std::string recentsDamagedText(const DecodedRecents& decoded, const std::string& keptAt) {
    std::string text = "vezo: warning: ";
    if (decoded.unreadable) {
        text += "the recent list could not be read";
    } else {
        // The count decides both the noun and the verb, so 2 gives "2 entries" and "are".
        text += std::to_string(decoded.passedOver) +
                (decoded.passedOver == 1 ? " entry" : " entries") +
                " of the recent list could not be read and " +
                (decoded.passedOver == 1 ? "is" : "are") + " left out";
    }
    // An empty path means there is no copy to point to, as when saving the new links failed, so
    // none is claimed.
    if (!keptAt.empty()) text += "; the list as it was is kept in " + platform::quotedName(keptAt);
    return text;
}

// The counts can differ, since a folder may come back as one link: 12 files and 1 link give "✓
// Uploaded 12 files, 1 link. It lasts", followed by the lifetime. The cases are tested from the
// most specific on, and the last one handles any other pair.
std::string uploadedText(std::int64_t files, std::int64_t links) {
    if (files == 1 && links == 1) return "✓ Uploaded. The link lasts " + days() + " days";
    std::string text = "✓ Uploaded " + std::to_string(files) + (files == 1 ? " file" : " files");
    // One file with one link has returned above, so the fixed plural fits equal counts of two or
    // more.
    if (links == files) return text + ". The links last " + days() + " days";
    // Without links there is no lifetime to state; 3 files give "✓ Uploaded 3 files. The drive
    // gave no links".
    if (links == 0) return text + ". The drive gave no links";
    return text + ", " + std::to_string(links) + (links == 1 ? " link" : " links") + ". " +
           (links == 1 ? "It lasts " : "They last ") + days() + " days";
}

// Puts the address and the session on separate lines. Any state other than the two signed-in
// answers reads as "Not reachable", so a new DriveState needs its own branch here.
std::string statusText(const std::string& base, DriveState state) {
    const char* session = state == DriveState::SignedIn    ? "Signed in"
                          : state == DriveState::SignedOut ? "Not signed in"
                                                           : "Not reachable";
    return "Drive: " + base + "\n" + session + "\n";
}

// The stored time counts from a reference date rather than from 1970, so the offset is added
// before the result can be compared with Unix time. Each day adds 86400 seconds: a lifetime of 7
// days would add 604800.
double expiresAt(const Recent& recent) {
    return recent.when + REFERENCE_DATE_OFFSET + static_cast<double>(LINK_DAYS) * 86400;
}

// Both `expires` and `now` must be Unix times. The moment of expiry itself already counts as
// expired: with an expiry of 1000, a `now` of 999 gives "expires" and 1000 gives "expired".
std::string recentLine(const Recent& recent, double now) {
    const double expires = expiresAt(recent);
    return recent.url + "\t" + recent.name + "\t" + (expires <= now ? "expired " : "expires ") +
           platform::isoTime(expires);
}

}  // namespace cli
