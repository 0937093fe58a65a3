#pragma once

#include "upload/item.h"
#include "upload/run_journal.h"

#include <memory>
#include <string>
#include <vector>

// The journal of one `vezo upload`: found again when the same files are uploaded again, made
// new otherwise.
namespace cli {

struct UploadJournal {
    std::unique_ptr<Uploader::RunJournal> journal;  // none with --no-resume
    std::string prefix;    // the journal's, when it goes on from an earlier run
    bool resumed = false;  // an earlier run of these files is continued
};

// With `resume`, the journal of an earlier run of the same files when there is one (its prefix
// then replaces `prefix`), else a new one. Without, no journal at all.
UploadJournal openUploadJournal(const std::vector<Item>& items, const std::string& prefix,
                                bool resume);

// The earlier runs that did not end well, as `vezo status` lists them.
std::vector<Uploader::JournalData> unfinishedUploads();

}  // namespace cli
