/*
 * Finds or starts the journal that lets an interrupted upload go on. openUploadJournal takes the
 * lock before it reads the journal, and the caller keeps the returned object for the whole run.
 * finishUploadJournal belongs at the end of a successful run only: a journal left in place is what
 * a later run resumes and what unfinishedUploads reports.
 */
#include "cli/upload_journal.h"

#include "platform/xdg.h"

namespace cli {

UploadJournal openUploadJournal(const std::vector<Item>& items, const std::string& prefix,
                                bool resume) {
    UploadJournal opened{nullptr, nullptr, prefix, false, false};
    if (!resume) return opened;
    using Uploader::RunJournal;
    // The name is derived from the items, which is how a later run of the same files finds this
    // journal. The lock file sits beside it with the extension .lock.
    const auto file = RunJournal::folder() / Uploader::journalName(items);
    try {
        platform::ensurePrivateDir(file.parent_path());
        opened.lock = std::make_unique<platform::FileLock>(
            std::filesystem::path(file).replace_extension(".lock"), platform::FileLock::Wait::No);
    } catch (const std::filesystem::filesystem_error&) {
        // No journal can be written there either: the run goes on, only its resuming is lost.
    }
    // A lock object that is not held means another run has it. A null lock means the lock file
    // could not be made, and the run passes on to the code below.
    if (opened.lock && !opened.lock->held()) {
        opened.lock.reset();
        opened.busy = true;
        return opened;
    }
    auto earlier = RunJournal::load(file);
    // A matching name is not enough: the recorded files are compared too, and a journal that
    // differs is replaced by a fresh one.
    if (earlier && Uploader::sameFiles(*earlier, items)) {
        // The prefix is copied before *earlier is moved into the new RunJournal.
        opened.prefix = earlier->prefix;
        opened.resumed = true;
        opened.journal = std::make_unique<RunJournal>(file, std::move(*earlier));
        return opened;
    }
    opened.journal = std::make_unique<RunJournal>(
        file, Uploader::freshJournal(items, prefix, Uploader::newRunToken()));
    return opened;
}

void finishUploadJournal(UploadJournal& journal) {
    // The journal goes first, while the lock is still held, so that no other run can pick it up in
    // between. Either pointer may be null.
    if (journal.journal) journal.journal->remove();
    if (journal.lock) journal.lock->removeFile();
}

std::vector<Uploader::JournalData> unfinishedUploads() {
    std::vector<Uploader::JournalData> found;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(Uploader::RunJournal::folder(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("upload-") || !name.ends_with(".json")) continue;
        if (auto journal = Uploader::RunJournal::load(entry.path())) {
            found.push_back(std::move(*journal));
        }
    }
    return found;
}

}  // namespace cli
