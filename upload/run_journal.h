#pragma once

#include "api/multipart.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/preferences.h"
#include "upload/journal.h"
#include "upload/journal_log.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Uploader {

// One run's journal. Kept on disk as a log (journal_log.h): written whole at first, then each
// change appended, so that a kill at any moment leaves a whole state and a write costs what
// changed. The log is written whole again once what was appended outgrows the whole (and
// COMPACT_BYTES), so that it never holds much more than the journal. Every change is written at
// once but a file stored, which a run of many small files makes many of: those wait until a
// change comes SAVE_SECONDS (or ten times as long as the last write took, when longer) after the
// last write, by the clock passed in, or the journal is destroyed. A kill can lose the last of
// them, and the next run then asks the drive about those files.
//
// A journal kept nowhere (resuming is off, another run keeps the file, or it cannot be used)
// takes every call the same way and writes nothing; a file signed again within the run keeps its
// key by the run token, and its multipart uploads are aborted when they fail, as a run without a
// journal has them.
//
// Safe from any thread. A journal that cannot be written costs the run nothing but its
// resuming: the run goes on, and the first write that fails is reported.
class RunJournal {
  public:
    static constexpr double SAVE_SECONDS = 0.25;
    static constexpr std::size_t COMPACT_BYTES = 1 << 20;
    // Called once, with the reason, when a write of the journal first fails: from the thread
    // that changed it, under the journal's lock, so it must not call the journal.
    using SaveFailed = std::function<void(const std::string& reason)>;

    // What a journal starts from: the entries of a journal (continued() makes an earlier run's
    // this run's), or the items of a new run with nothing planned yet (as freshJournal() has
    // them), which spares the run a whole second copy of its entries at its start. Entries named
    // as the items at the same place are kept under the items' names, not a copy of them: the
    // items must then outlive the journal.
    struct Start {
        Start(JournalData data) : data(std::move(data)) {}  // NOLINT: implicit by design
        Start(JournalData data, const std::vector<Item>& items)
            : data(std::move(data)), items(&items), planned(true) {}
        Start(const std::vector<Item>& items, std::string prefix, std::string run)
            : data{std::move(run), std::move(prefix), {}}, items(&items) {}

        JournalData data;
        const std::vector<Item>* items = nullptr;
        bool planned = items == nullptr;  // the files are data.files, else the items unplanned
    };

    // A journal kept nowhere. `byName`: see byName().
    RunJournal(Start start, const platform::Clock& clock, bool byName = false);
    // A journal kept at `file`, written at once. `lock`, when given, is held as long as the
    // journal lives, and its file goes with the journal's. `byName`: see byName().
    RunJournal(std::filesystem::path file, Start start, const platform::Clock& clock,
               std::unique_ptr<platform::FileLock> lock = nullptr, SaveFailed saveFailed = {},
               bool byName = false);
    // Writes what is not yet written, unless the journal was removed.
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // The journal kept at `file`, if it can be read.
    static std::optional<JournalData> load(const std::filesystem::path& file);

    // Whether the journal is kept on disk.
    bool kept() const { return file_.has_value(); }
    // Whether a later run can go on from it: it is kept, and every write of it succeeded.
    bool resumable() const;
    JournalData data() const;
    // The entry of one file: what a run asks of the journal file by file, without a copy of the
    // whole.
    JournalFile entry(std::size_t index) const;
    // The key planned for the file, if one is.
    std::optional<std::string> key(std::size_t index) const;
    // Whether an earlier run of the same token may have been given keys that this journal does
    // not know of (it stopped before it wrote them down, or lost its journal): the drive then
    // hands them out again by name to files that have no key planned.
    bool byName() const { return byName_; }
    // The token sent with the run's signing requests.
    const std::string& run() const { return run_; }

    // The file is to be sent afresh: what was planned for it is forgotten.
    void restart(std::size_t index);
    // The keys the drive signed for these files (by index), now.
    void planned(const std::vector<std::pair<std::size_t, std::string>>& keys);
    // The upload's parts are read from the file as it is `read`.
    void uploadStarted(std::size_t index, const std::string& key, const API::FileIdentity& read,
                       JournalUpload upload);
    void partStored(std::size_t index, std::size_t part, const std::string& etag);
    void stored(std::size_t index, const std::string& key);
    // How the multipart upload of the file is kept track of, and the upload it continues when
    // `resume` says so. The journal must outlive the upload.
    MultipartJournal multipart(std::size_t index, Resume resume);

    // The run has ended well: the journal goes, and its lock file with it.
    void remove();

  private:
    // Whose key an entry holds.
    enum class KeyIs : std::uint8_t {
        None,   // none planned
        Usual,  // the prefix and the relative path: not kept
        Own,    // `key`
    };
    static constexpr std::uint32_t ITEM_NAMES = -1;
    // One file's entry in memory.
    struct Kept {
        API::FileIdentity file{0, 0, -1, 0, 0};
        double signedAt = 0;
        // Where its path starts in names_, its relative path after it; ITEM_NAMES for the item's.
        // Of 32 bits: names_ holds only the names of files not named as their items.
        std::uint32_t names = ITEM_NAMES;
        // What few entries have, held apart: a hundred thousand entries would otherwise hold room
        // for it.
        struct Apart {
            std::string key;  // when KeyIs::Own
            std::optional<JournalUpload> upload;
        };
        std::unique_ptr<Apart> apart;
        KeyIs keyIs = KeyIs::None;
        bool whole = true;
        bool stored = false;
    };

    void start(Start start);
    JournalFile entryAt(std::size_t index) const;  // the lock is held
    // The file's path and relative path; none when it has none yet.
    std::pair<const char*, const char*> namesOf(std::size_t index) const;
    void keep(std::size_t index, JournalFile file);  // the lock is held
    // Changes the entry and writes the change: at once, or with `soon` once due (see above).
    // The lock is held.
    void change(const JournalChange& change, bool soon = false);
    void save();        // what waits, and the whole journal when due; the lock is held
    void writeWhole();  // the lock is held; throws

    const std::optional<std::filesystem::path> file_;
    const std::string run_;
    const platform::Clock& clock_;
    const std::unique_ptr<platform::FileLock> lock_;
    const SaveFailed saveFailed_;
    const bool byName_ = false;
    mutable std::mutex mutex_;
    bool failed_ = false;
    std::string prefix_;
    const std::vector<Item>* items_ = nullptr;
    // The path and relative path of each file not named as its item, each ended by a NUL.
    std::string names_;
    std::vector<Kept> kept_;
    // Open on the file once written whole; none when the next write must be whole again.
    std::unique_ptr<platform::AppendFile> log_;
    std::size_t wholeBytes_ = 0;  // of the last whole write
    std::size_t appended_ = 0;    // since then
    std::string unsaved_;         // the lines of the changes not yet written
    bool removed_ = false;
    double savedAt_ = 0;
    double saveTook_ = 0;
};

// A new run token: 32 random hexadecimal digits.
std::string newRunToken();

// The run token of every upload of these dropped paths from this installation: the random mark
// the installation keeps in `store` (made on first use), then the paths' hash. A run that lost
// its journal is handed back by name the keys the drive holds for that token. A fresh random
// token when the mark cannot be kept.
std::string setToken(const std::vector<std::filesystem::path>& dropped,
                     platform::PreferenceStore& store);

// $XDG_STATE_HOME/nubela-vezo, where the journals are kept.
std::filesystem::path journalFolder();

// The journal a run of the items keeps.
struct OpenedJournal {
    // Never null: kept nowhere without resuming, while another run keeps it, or when it cannot
    // be used.
    std::unique_ptr<RunJournal> journal;
    std::string prefix;    // the journal's, when it goes on from an earlier run
    bool resumed = false;  // an earlier run of these paths is continued
    bool busy = false;     // another run of the same paths keeps the journal
    // The earlier run's journal could not be read, so that run cannot be continued: where it
    // is kept aside, or where it still is when it could not be moved (the run then keeps its
    // own journal nowhere, so as not to write over it).
    std::optional<std::filesystem::path> damaged;
    // Why the journal's lock could not be made: the run then keeps its journal nowhere.
    std::optional<std::string> unlocked;
};

// With `resume`, the journal of an earlier run of the same dropped paths when there is one (its
// prefix then replaces `prefix`; continued() makes it this run's), else a new one under the
// paths' token (setToken), kept under a lock so that two runs of the same paths at once never
// write one journal. Kept nowhere while another run holds the lock (under a fresh token, so that
// neither is handed the other's keys), or when the lock cannot be made or an unreadable journal
// cannot be moved aside: then under the paths' token all the same, so that the files an earlier
// run was given keys for and never stored keep their names. Without `resume`, a journal kept
// nowhere under a fresh token.
OpenedJournal openJournal(const std::vector<std::filesystem::path>& dropped,
                          const std::vector<Item>& items, const std::string& prefix, bool resume,
                          const platform::Clock& clock, RunJournal::SaveFailed saveFailed = {});

// The journals of earlier runs that did not end well and that running the same upload again
// goes on from: those that hold a stored file or a file still there.
std::vector<JournalData> unfinishedJournals();

}  // namespace Uploader
