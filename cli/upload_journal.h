#pragma once

#include "platform/file_lock.h"
#include "upload/item.h"
#include "upload/run_journal.h"

#include <memory>
#include <string>
#include <vector>

// The journal of one `vezo upload`: found again when the same files are uploaded again, made
// new otherwise. A run keeps it under a lock, so that two runs of the same files at once never
// write one journal.
namespace cli {

struct UploadJournal {
    std::unique_ptr<platform::FileLock> lock;  // held as long as the journal is kept
    // None with --no-resume, or while another run of the same files keeps it.
    std::unique_ptr<Uploader::RunJournal> journal;
    std::string prefix;    // the journal's, when it goes on from an earlier run
    bool resumed = false;  // an earlier run of these files is continued
    bool busy = false;     // another run of the same files keeps the journal
};

// With `resume`, the journal of an earlier run of the same files when there is one (its prefix
// then replaces `prefix`), else a new one; none while another run keeps it. Without, no journal
// at all.
UploadJournal openUploadJournal(const std::vector<Item>& items, const std::string& prefix,
                                bool resume);

// The run has ended well: its journal goes, and its lock file with it.
void finishUploadJournal(UploadJournal& journal);

// The earlier runs that did not end well, as `vezo status` lists them.
std::vector<Uploader::JournalData> unfinishedUploads();

}  // namespace cli
