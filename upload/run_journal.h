#pragma once

#include "api/multipart.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "upload/journal.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Uploader {

// One run's journal. Kept on disk, it is rewritten atomically so that a kill at any moment
// leaves a whole state. Every change is written at once but a file stored, which a run of many
// small files makes many of: that one waits until a change comes SAVE_SECONDS or more after the
// last write (by the clock passed in), or the journal is destroyed. A kill can lose the last of
// them, and the next run then asks the drive about those files.
//
// A journal kept nowhere (resuming is off, or another run keeps the file) takes every call the
// same way and writes nothing; its run token is empty, so the drive never hears of it, and its
// multipart uploads are aborted when they fail, as a run without a journal has them.
//
// Safe from any thread. A journal that cannot be written costs the run nothing but its
// resuming: write failures are kept quiet and the run goes on.
class RunJournal {
  public:
    static constexpr double SAVE_SECONDS = 0.25;

    // A journal kept nowhere.
    RunJournal(JournalData data, const platform::Clock& clock);
    // A journal kept at `file`, written at once. `lock`, when given, is held as long as the
    // journal lives, and its file goes with the journal's.
    RunJournal(std::filesystem::path file, JournalData data, const platform::Clock& clock,
               std::unique_ptr<platform::FileLock> lock = nullptr);
    // Writes what is not yet written, unless the journal was removed.
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // The journal kept at `file`, if it can be read.
    static std::optional<JournalData> load(const std::filesystem::path& file);

    // Whether the journal is kept on disk, so that a later run can go on from it.
    bool kept() const { return file_.has_value(); }
    JournalData data() const;
    // The token sent with the run's signing requests; empty for a journal kept nowhere.
    const std::string& run() const { return run_; }

    // The file is to be sent afresh: what was planned for it is forgotten.
    void restart(std::size_t index);
    // The keys the drive signed for these files (by index), now.
    void planned(const std::vector<std::pair<std::size_t, std::string>>& keys);
    void uploadStarted(std::size_t index, const std::string& key, JournalUpload upload);
    void partStored(std::size_t index, std::size_t part, const std::string& etag);
    void stored(std::size_t index, const std::string& key);
    // How the multipart upload of the file is kept track of, and the upload it continues when
    // `resume` says so. The journal must outlive the upload.
    MultipartJournal multipart(std::size_t index, Resume resume);

    // The run has ended well: the journal goes, and its lock file with it.
    void remove();

  private:
    void save();      // the lock is held
    void saveSoon();  // the lock is held

    const std::optional<std::filesystem::path> file_;
    const std::string run_;
    const platform::Clock& clock_;
    const std::unique_ptr<platform::FileLock> lock_;
    mutable std::mutex mutex_;
    JournalData data_;
    bool removed_ = false;
    bool unsaved_ = false;
    double savedAt_ = 0;
};

// A new run token: 32 random hexadecimal digits.
std::string newRunToken();

// $XDG_STATE_HOME/nubela-vezo, where the journals are kept.
std::filesystem::path journalFolder();

// The journal a run of the items keeps.
struct OpenedJournal {
    // Never null: kept nowhere without resuming or while another run keeps it.
    std::unique_ptr<RunJournal> journal;
    std::string prefix;    // the journal's, when it goes on from an earlier run
    bool resumed = false;  // an earlier run of these files is continued
    bool busy = false;     // another run of the same files keeps the journal
};

// With `resume`, the journal of an earlier run of the same files when there is one (its prefix
// then replaces `prefix`), else a new one, kept under a lock so that two runs of the same files
// at once never write one journal; kept nowhere while another run holds it. Without `resume`,
// a journal kept nowhere.
OpenedJournal openJournal(const std::vector<Item>& items, const std::string& prefix, bool resume,
                          const platform::Clock& clock);

// The journals of earlier runs that did not end well.
std::vector<JournalData> unfinishedJournals();

}  // namespace Uploader
