#pragma once

#include "upload/journal.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace Uploader {

// One run's journal on disk, rewritten atomically so that a kill at any moment leaves a whole
// state. Every change is written at once but a file stored, which a run of many small files
// makes many of: that one waits until a change comes SAVE_SECONDS (or ten times as long as the
// last write took, when longer) after the last write, or the journal is destroyed. A kill can lose
// the last of them, and the next run then asks the drive about those files. Safe from any thread. A
// journal that cannot be written costs the run nothing but its resuming: write failures are kept
// quiet and the run goes on.
class RunJournal {
  public:
    static constexpr double SAVE_SECONDS = 0.25;

    // Writes the journal at once.
    RunJournal(std::filesystem::path file, JournalData data);
    // Writes what is not yet written, unless the journal was removed.
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // $XDG_STATE_HOME/nubela-vezo, where the journals are kept.
    static std::filesystem::path folder();
    // The journal kept at `file`, if it can be read.
    static std::optional<JournalData> load(const std::filesystem::path& file);

    JournalData data() const;
    const std::string& run() const { return run_; }

    // The file is to be sent afresh: what was planned for it is forgotten.
    void restart(std::size_t index);
    // The keys the drive signed for these files (by index), at `now`.
    void planned(const std::vector<std::pair<std::size_t, std::string>>& keys, double now);
    void uploadStarted(std::size_t index, const std::string& key, JournalUpload upload);
    void partStored(std::size_t index, std::size_t part, const std::string& etag);
    void stored(std::size_t index, const std::string& key);

    // The run has ended well: the journal goes.
    void remove();

  private:
    void save();      // the lock is held
    void saveSoon();  // the lock is held

    const std::filesystem::path file_;
    const std::string run_;
    mutable std::mutex mutex_;
    JournalData data_;
    bool removed_ = false;
    bool unsaved_ = false;
    std::chrono::steady_clock::time_point savedAt_;
    std::chrono::steady_clock::duration saveTook_{};
};

// A new run token: 32 random hexadecimal digits.
std::string newRunToken();

}  // namespace Uploader
