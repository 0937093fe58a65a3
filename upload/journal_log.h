#pragma once

#include "upload/journal.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The journal's form on disk: a log of JSON objects, one a line.
//
//   {"run":…,"prefix":…,"files":N}                          the run, and how many files it has
//   {"change":"entry","file":I,"path":…,"relPath":…,…}      file I's whole entry
//   {"change":"signed","file":I,"key":…,"signedAt":…}
//   {"change":"part","file":I,"part":P,"etag":…}
//   {"change":"stored","file":I,"key":…}
//
// A run writes the header and every file's entry at once (a temporary file renamed into place),
// then appends one line per change, so that a write costs the change and not the whole journal;
// a later line about a file wins over an earlier one. A kill in the middle of an append leaves a
// last line without its end, or one that does not parse: that line alone is lost. Any other line
// that cannot be read makes the journal unreadable. Journals of earlier versions were one JSON
// object holding every entry; they are read as well.
namespace Uploader {

// One change to one file's entry.
struct JournalChange {
    enum class Kind {
        Entry,   // the entry is `entry` (what it was is forgotten)
        Signed,  // the drive handed out `key` at `signedAt`
        Part,    // the upload's part `part` is stored, with `etag`
        Stored,  // stored under `key`: the upload's parts are the object now
    };
    explicit JournalChange(Kind kind = Kind::Entry, std::size_t file = 0)
        : kind(kind), file(file) {}

    Kind kind;
    std::size_t file;
    JournalFile entry;
    std::string key;
    double signedAt = 0;
    std::size_t part = 0;
    std::string etag;
};

// Applies the change to the file's entry (the change's `file` names it: it is not checked); false,
// leaving the entry as it was, for a part of an upload the entry does not have.
bool applyChange(JournalFile& entry, const JournalChange& change);

// The change as one line of the log, its end included.
std::string changeLine(const JournalChange& change);

// Hands `write` the lines of the whole journal of `files` files, one at a time: the header, then
// each file's entry as `entry` gives it. A local path need not be UTF-8: its bad bytes are
// written as U+FFFD, so such a file is not found again by the next run and is sent afresh (under
// the key held for the run).
void writeJournal(const std::string& run, const std::string& prefix, std::size_t files,
                  const std::function<JournalFile(std::size_t)>& entry,
                  const std::function<void(std::string_view)>& write);
// The same, as one text.
std::string journalText(const JournalData& journal);

// Puts the next line in `line`, without its end, and whether it had one in `ended`; false after
// the last.
using NextLine = std::function<bool(std::string& line, bool& ended)>;
// Nothing for lines that are not a journal.
std::optional<JournalData> readJournal(const NextLine& next);
std::optional<JournalData> parseJournal(std::string_view text);

}  // namespace Uploader
