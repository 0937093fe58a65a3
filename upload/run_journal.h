#pragma once

#include "upload/journal.h"

#include <filesystem>
#include <mutex>

namespace Uploader {

// One run's journal on disk, rewritten atomically at every change so that a kill at any moment
// leaves the last state whole. Safe from any thread. A journal that cannot be written costs the
// run nothing but its resuming: write failures are kept quiet and the run goes on.
class RunJournal {
  public:
    // Writes the journal at once.
    RunJournal(std::filesystem::path file, JournalData data);

    // $XDG_STATE_HOME/nubela-vezo, where the journals are kept.
    static std::filesystem::path folder();
    // The journal kept at `file`, if it can be read.
    static std::optional<JournalData> load(const std::filesystem::path& file);

    JournalData data() const;
    const std::string& run() const { return run_; }

    // The file is to be sent afresh: what was planned for it is forgotten.
    void restart(std::size_t index);
    void planned(std::size_t index, const std::string& key, double now);
    void uploadStarted(std::size_t index, const std::string& key, JournalUpload upload);
    void partStored(std::size_t index, std::size_t part, const std::string& etag);
    void stored(std::size_t index, const std::string& key);

    // The run has ended well: the journal goes.
    void remove();

  private:
    void save();  // the lock is held

    const std::filesystem::path file_;
    const std::string run_;
    mutable std::mutex mutex_;
    JournalData data_;
    bool removed_ = false;
};

// A new run token: 32 random hexadecimal digits.
std::string newRunToken();

}  // namespace Uploader
