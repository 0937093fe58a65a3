#pragma once

#include "cli/arguments.h"
#include "main/drive_address.h"
#include "recents/recent.h"
#include "recents/recents_store.h"
#include "upload/collect.h"

#include <cstdint>
#include <exception>
#include <string>

// Every text `vezo` shows, and its exit codes: pure, so they are tested as tables.
namespace cli {

inline constexpr int EXIT_OK = 0;
// A drive request failed, a file was not uploaded or a path not found, or a link not renewed.
inline constexpr int EXIT_FAILED = 1;
// The command line or DRIVE_URL cannot be used.
inline constexpr int EXIT_USAGE = 2;
// Not signed in: no terminal to ask on, the password was refused, or the session ended.
inline constexpr int EXIT_SIGNED_OUT = 3;
// The drive could not be reached: no connection, no such host, no secure connection, no answer
// in time.
inline constexpr int EXIT_UNREACHABLE = 4;
// Stopped by Ctrl-C (128 + SIGINT, as shells report it).
inline constexpr int EXIT_INTERRUPTED = 130;

std::string helpText();
// The help of one command, e.g. for "vezo upload --help".
std::string commandHelpText(CommandKind kind);
std::string versionText();

inline const std::string NOTHING_TO_RENEW = "No link has expired";
inline const std::string JOURNAL_BUSY =
    "vezo: another upload of the same files is going on; this one cannot be resumed if it stops";
// The journal of an earlier run of the same paths could not be read: where it is kept (or,
// when it could not be moved aside, where it still is) and what this run does instead.
std::string damagedJournalText(const std::string& keptAt, bool movedAside);
// The first write of the run's journal failed.
std::string journalNotSavedText(const std::string& reason);
// The lock that keeps two runs of the same paths from one journal could not be made: the run
// keeps no journal.
std::string journalNotLockedText(const std::string& reason);
inline const std::string PASSWORD_PROMPT = "Drive password: ";
inline const std::string NOT_SIGNED_IN_HINT =
    "✕ Not signed in. Sign in first with: vezo login --password-stdin";

// What a failed command shows: "Signed out — try again" for an ended session (status 401),
// else "✕ " and the error's text.
std::string failureText(const std::exception& error);
// The exit status of a failed command, from its error.
int failureExitCode(const std::exception& error);

// A drive that gave no answer at all: its address and what the connection ran into.
std::string unreachableText(const std::string& base, const std::exception& error);

// A refused password: the error's text, with a hint when nothing was typed.
std::string signInFailedText(const std::exception& error, bool fieldWasEmpty);

// A path named on the command line that gave nothing to upload, and why.
std::string skippedText(const std::string& typed, Uploader::SkipReason reason);
// A name that is not valid UTF-8, and the name it is stored under instead.
std::string renamedText(const std::string& original, const std::string& stored);
// The links were printed but could not be kept in the recent list.
std::string recentsNotSavedText(const std::exception& error);
// The stored recent list is damaged: some records (or all) could not be read. `keptAt`: where the
// list as it was is kept, once a change has been written over it.
std::string recentsDamagedText(const DecodedRecents& decoded, const std::string& keptAt);
// `vezo recent` found a stored list it cannot read, for the reason given.
std::string recentsUnreadableText(const std::string& reason);

// The closing line of a successful upload on a terminal: how many files were stored and, when the
// drive named fewer objects, how many links came back.
std::string uploadedText(std::int64_t files, std::int64_t links);

// What `vezo status` and every command found out about the drive.
enum class DriveState { SignedIn, SignedOut, Unreachable };

// `vezo status`: the drive's address, where it came from, and the session.
std::string statusText(const DriveAddress& drive, DriveState state);

// `vezo login URL` signed in and kept the drive; `driveUrlSet`: DRIVE_URL is set here, and goes
// first while it is.
std::string keptDriveText(const std::string& url, bool driveUrlSet);

// When a link made at `recent.when` stops working, in seconds since the Unix epoch.
double expiresAt(const Recent& recent);

// One line of `vezo recent`: the link, a tab, the object's name, a tab, and "expires" or
// "expired" with the time, against the current Unix time `now`.
std::string recentLine(const Recent& recent, double now);

// `vezo recent` on a terminal: a table a person reads, one record a line under a header: the
// name (shortened in the middle past 40 characters), when the link expires ("in 6 days",
// "expired"), then the link, whole, last.
std::string recentTable(const std::vector<Recent>& recents, double now);

}  // namespace cli
