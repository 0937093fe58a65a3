#pragma once

#include "api/file_identity.h"
#include "upload/item.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The journal of one upload run: what was planned and what is done, so that running the same
// upload again after a crash, a kill or a failure goes on from there. Its data, its file name, and
// the decisions taken from it; its form on disk is in journal_log.h, and RunJournal
// (run_journal.h) keeps it there.
namespace Uploader {

// At most how long the drive's addresses last: a signed file's (drives sign whole files for an
// hour, or for a day before) and a part's. A journal entry older than its address is started
// afresh; a younger one is asked about first, since its file may have been stored.
inline constexpr double FILE_ADDRESS_SECONDS = 24 * 3600.0;
inline constexpr double PART_ADDRESS_SECONDS = 2 * 24 * 3600.0;

// A local file as the run took it: its whole identity (device, inode, size, modification and
// change time), which a copy of other bytes with the same size and modification time does not
// share. Journals of earlier versions kept the size and modification time alone (`whole` false):
// they still tell a stored file, but never let a multipart upload go on, whose stored parts such
// a copy would splice with its own.
struct FileStamp {
    API::FileIdentity file{0, 0, -1, 0, 0};  // size -1 when the file cannot be read
    bool whole = true;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::filesystem::path& file);
// Whether the file as it is `now` is the one the stamp was `taken` of.
bool sameFile(const FileStamp& taken, const FileStamp& now);

// A multipart upload opened on the drive.
struct JournalUpload {
    std::string uploadId;
    std::vector<std::string> urls;   // the part addresses, in part order
    std::vector<std::string> etags;  // one per part: "" until the part is stored
    double started = 0;              // Unix seconds
    std::string digest;              // what the store verifies of each part: API::digestName

    bool operator==(const JournalUpload&) const = default;
};

struct JournalFile {
    std::string path;  // the local file, absolute
    std::string relPath;
    FileStamp stamp;
    std::optional<std::string> key;  // the key the drive handed out for it
    double signedAt = 0;             // when it did, Unix seconds
    bool stored = false;
    std::optional<JournalUpload> upload;

    bool operator==(const JournalFile&) const = default;
};

struct JournalData {
    // Sent with every signing request of the run: the drive hands a key held for the same token
    // out again.
    std::string run;
    std::string prefix;
    std::vector<JournalFile> files;  // in item order

    bool operator==(const JournalData&) const = default;
};

// An entry for the file with nothing planned yet.
JournalFile unplanned(std::string_view path, std::string_view relPath);

// A new journal for the items: nothing planned yet.
JournalData freshJournal(const std::vector<Item>& items, const std::string& prefix,
                         const std::string& run);

// The journal of an earlier run of the same paths, made the journal of a run of these items:
// an entry of the same file under the same name is kept, whatever its place; an item it has no
// entry for is planned afresh, and its entries for files no longer among the items go. Two
// entries that name one key cannot both be right, so both are planned afresh. Whether a kept
// file changed is decided file by file.
JournalData continued(JournalData earlier, const std::vector<Item>& items);

// What a run does with one file of its journal.
enum class Resume {
    Afresh,    // send it as a new file
    Stored,    // it is on the drive: only its link is wanted
    Check,     // it may have arrived: ask the drive, and send it under its key when it has not
    Continue,  // ask the drive as for Check, then send the parts its upload still lacks
};

// `stamp` is the file as it is now; `now` in Unix seconds.
Resume resumeOf(const JournalFile& entry, const FileStamp& stamp, double now);

// The journal's file name for a run of the paths dropped (or named on the command line), in
// their order: the same for the same paths, whatever the files in them now.
std::string journalName(const std::vector<std::filesystem::path>& dropped);
// Whether a file name is one journalName() gives.
bool isJournalName(std::string_view name);
// Where a journal that cannot be read is kept aside: beside it, under a name no run reads.
std::string damagedJournalName(const std::string& name);

}  // namespace Uploader
