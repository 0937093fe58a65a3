/*
 * Keeps a record of an upload run, so that a later run of the same paths can go on from it.
 * Changes to a file's entry go through change(), which updates the compact copy in memory with
 * keep() and queues a line that save() appends to the journal file or folds into a whole rewrite.
 * The private helpers expect mutex_ to be held once the journal is in use, and the public methods
 * take it. openJournal() decides whether a run resumes a journal, begins a new one or keeps its
 * own in memory, and which run token it gets.
 */
#include "upload/run_journal.h"

#include "platform/atomic_file.h"
#include "platform/error_text.h"
#include "platform/hex.h"
#include "platform/preferences.h"
#include "platform/xdg.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace Uploader {

// With file_ left empty, change() still updates the entries but makes no lines, and save() returns
// early. run_ is copied in the initializer list because the body moves `start` away.
RunJournal::RunJournal(Start start, const platform::Clock& clock, bool byName)
    : run_(start.data.run), clock_(clock), byName_(byName) {
    this->start(std::move(start));
}

RunJournal::RunJournal(std::filesystem::path file, Start start, const platform::Clock& clock,
                       std::unique_ptr<platform::FileLock> lock, SaveFailed saveFailed, bool byName)
    : file_(std::move(file)),
      run_(start.data.run),
      clock_(clock),
      lock_(std::move(lock)),
      saveFailed_(std::move(saveFailed)),
      byName_(byName) {
    this->start(std::move(start));
    // Copies a kill left behind half-written beside the journal.
    std::error_code error;
    // The trailing dot keeps the journal itself out of the match: only longer names that begin
    // with the journal's name and a dot are removed.
    const std::string stale = file_->filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(file_->parent_path(), error)) {
        if (entry.path().filename().string().starts_with(stale)) {
            std::filesystem::remove(entry.path(), error);
        }
    }
    std::lock_guard guard(mutex_);
    // log_ is still null here, so this writes the whole journal even though no change is waiting.
    save();
}

RunJournal::~RunJournal() {
    std::lock_guard guard(mutex_);
    // Changes passed as `soon` may still be waiting for their interval. After remove() nothing is
    // waiting, so the deleted file is not written again.
    if (!unsaved_.empty()) save();
}

std::optional<JournalData> RunJournal::load(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    return readJournal([&in](std::string& line, bool& ended) {
        if (!std::getline(in, line)) return false;
        // getline reaches the end of the file only when the last line lacks its newline. For
        // "ab\ncd" it gives "ab" with ended true, then "cd" with ended false, which lets the
        // reader tell a line that was cut short.
        ended = !in.eof();
        return true;
    });
}

bool RunJournal::resumable() const {
    std::lock_guard guard(mutex_);
    return file_ && !failed_;
}

JournalData RunJournal::data() const {
    std::lock_guard guard(mutex_);
    JournalData data{run_, prefix_, {}};
    data.files.reserve(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) data.files.push_back(entryAt(i));
    return data;
}

JournalFile RunJournal::entry(std::size_t index) const {
    std::lock_guard guard(mutex_);
    return entryAt(index);
}

std::optional<std::string> RunJournal::key(std::size_t index) const {
    std::lock_guard guard(mutex_);
    return entryAt(index).key;
}

void RunJournal::restart(std::size_t index) {
    std::lock_guard guard(mutex_);
    const JournalFile file = entryAt(index);
    JournalChange restarted{JournalChange::Kind::Entry, index};
    // Only the two names are carried over; the key, stamp, stored flag and upload of the old entry
    // are dropped.
    restarted.entry = unplanned(file.path, file.relPath);
    change(restarted);
}

void RunJournal::planned(const std::vector<std::pair<std::size_t, std::string>>& keys) {
    std::lock_guard guard(mutex_);
    JournalChange signedKey{JournalChange::Kind::Signed};
    signedKey.signedAt = clock_.now();
    for (const auto& [index, key] : keys) {
        signedKey.file = index;
        signedKey.key = key;
        change(signedKey, true);
    }
    // The loop's changes may wait for the interval, so this writes the ones still queued before
    // the caller goes on with the keys.
    save();
}

void RunJournal::uploadStarted(std::size_t index, const std::string& key,
                               const API::FileIdentity& read, JournalUpload upload) {
    std::lock_guard guard(mutex_);
    JournalChange started{JournalChange::Kind::Entry, index};
    started.entry = entryAt(index);
    started.entry.key = key;
    // The stamp is marked whole because multipart() offers an upload for continuing only when it
    // is. It holds the identity of the file as it was read for this upload.
    started.entry.stamp = {read, true};
    started.entry.signedAt = upload.started;
    started.entry.upload = std::move(upload);
    change(started);
}

void RunJournal::partStored(std::size_t index, std::size_t part, const std::string& etag) {
    std::lock_guard guard(mutex_);
    const Kept& kept = kept_.at(index);
    // A part is dropped when the file has no upload or its index is out of range: with three
    // etags, parts 0 to 2 are taken and 3 is ignored.
    if (!kept.apart || !kept.apart->upload || part >= kept.apart->upload->etags.size()) return;
    JournalChange stored{JournalChange::Kind::Part, index};
    stored.part = part;
    stored.etag = etag;
    change(stored);
}

void RunJournal::stored(std::size_t index, const std::string& key) {
    std::lock_guard guard(mutex_);
    JournalChange stored{JournalChange::Kind::Stored, index};
    stored.key = key;
    change(stored, true);
}

// Takes no lock of its own, since entry() locks mutex_ itself. The callbacks it returns hold
// `this`, so the journal must outlive them.
MultipartJournal RunJournal::multipart(std::size_t index, Resume resume) {
    MultipartJournal out;
    out.run = run_;
    out.kept = kept();
    out.byName = byName_;
    const JournalFile entry = this->entry(index);
    // If the key, the upload or a whole stamp is missing, out.resume stays empty and there is
    // nothing to continue from.
    if (resume == Resume::Continue && entry.key && entry.upload && entry.stamp.whole) {
        out.resume = StartedMultipart{*entry.key,         entry.upload->uploadId,
                                      entry.upload->urls, entry.upload->etags,
                                      entry.stamp.file,   API::digestNamed(entry.upload->digest)};
    }
    // The etags begin as one empty string per part address, which gives partStored() the range it
    // checks against.
    out.started = [this, index](const StartedMultipart& started) {
        uploadStarted(
            index, started.key, started.file,
            {started.uploadId, started.urls, std::vector<std::string>(started.urls.size()),
             clock_.now(), API::digestName(started.digest)});
    };
    out.partStored = [this, index](std::size_t part, const std::string& etag) {
        partStored(index, part, etag);
    };
    return out;
}

void RunJournal::remove() {
    std::lock_guard guard(mutex_);
    // Keeps a change that arrives later from creating the file again. The lock file goes last, so
    // the journal is gone before the lock is given up.
    removed_ = true;
    log_.reset();
    unsaved_.clear();
    if (!file_) return;
    std::error_code ignored;
    std::filesystem::remove(*file_, ignored);
    if (lock_) lock_->removeFile();
}

void RunJournal::start(Start start) {
    // prefix_ and items_ must be set before the first keep(), which compares keys and names with
    // them.
    prefix_ = std::move(start.data.prefix);
    items_ = start.items;
    if (start.planned) {
        std::vector<JournalFile>& files = start.data.files;
        kept_.resize(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) keep(i, std::move(files[i]));
    } else {
        kept_.resize(items_->size());
        for (std::size_t i = 0; i < items_->size(); ++i) {
            keep(i, unplanned((*items_)[i].file(), (*items_)[i].relPath()));
        }
    }
}

// Names lie either in names_ as path, NUL, relPath, NUL, or in the item itself. For "/a/b" and "b"
// stored at offset 0, the path starts at 0 and relPath at 0 + 4 + 1 = 5. Pointers into names_ go
// stale when it grows, so they must not be kept across a keep().
std::pair<const char*, const char*> RunJournal::namesOf(std::size_t index) const {
    const Kept& kept = kept_.at(index);
    if (kept.names != ITEM_NAMES) {
        const char* path = names_.c_str() + kept.names;
        return {path, path + std::strlen(path) + 1};
    }
    if (!items_ || index >= items_->size()) return {nullptr, nullptr};
    const Item& item = (*items_)[index];
    return {item.file().c_str(), item.relPath().data()};
}

// Rebuilds the full entry from its compact form. keep() must have filled the slot before, or there
// may be no names to read.
JournalFile RunJournal::entryAt(std::size_t index) const {
    const Kept& kept = kept_.at(index);
    JournalFile file;
    const auto [path, relPath] = namesOf(index);
    file.path = path;
    file.relPath = relPath;
    file.stamp = {kept.file, kept.whole};
    // A usual key is not stored but put together again: prefix "a/" and relPath "b.txt" give
    // "a/b.txt".
    if (kept.keyIs == KeyIs::Usual) file.key = prefix_ + file.relPath;
    if (kept.keyIs == KeyIs::Own) file.key = kept.apart->key;
    file.signedAt = kept.signedAt;
    file.stored = kept.stored;
    if (kept.apart) file.upload = kept.apart->upload;
    return file;
}

void RunJournal::keep(std::size_t index, JournalFile file) {
    Kept& kept = kept_.at(index);
    const auto [path, relPath] = namesOf(index);
    // An entry whose names are unchanged keeps its place, so repeated changes to one file do not
    // make names_ grow.
    if (!path || file.path != path || file.relPath != relPath) {
        const bool item = items_ && index < items_->size() &&
                          file.path == (*items_)[index].file() &&
                          file.relPath == (*items_)[index].relPath();
        // ITEM_NAMES marks names held by the items, so an offset into names_ must stay below it.
        if (!item && names_.size() >= ITEM_NAMES) throw std::length_error("journal names");
        kept.names = item ? ITEM_NAMES : static_cast<std::uint32_t>(names_.size());
        if (!item) names_.append(file.path).append(1, '\0').append(file.relPath).append(1, '\0');
    }
    kept.file = file.stamp.file;
    kept.whole = file.stamp.whole;
    kept.signedAt = file.signedAt;
    kept.stored = file.stored;
    kept.keyIs = KeyIs::None;
    if (file.key) {
        // The size check rules out an overlap: with prefix "ab" and relPath "bc", the key "abc"
        // starts and ends rightly but has 3 bytes instead of 4, and would be rebuilt as "abbc".
        const bool usual = file.key->size() == prefix_.size() + file.relPath.size() &&
                           file.key->starts_with(prefix_) && file.key->ends_with(file.relPath);
        kept.keyIs = usual ? KeyIs::Usual : KeyIs::Own;
    }
    // Only files with an unusual key or a multipart upload pay for this extra block; it is
    // released once neither is left.
    if (kept.keyIs == KeyIs::Own || file.upload) {
        kept.apart = std::make_unique<Kept::Apart>();
        if (kept.keyIs == KeyIs::Own) kept.apart->key = std::move(*file.key);
        kept.apart->upload = std::move(file.upload);
    } else {
        kept.apart.reset();
    }
}

void RunJournal::change(const JournalChange& change, bool soon) {
    if (change.file >= kept_.size()) return;
    JournalFile file = entryAt(change.file);
    // A change that applyChange() turns down leaves the entry as it was and adds no line.
    if (!applyChange(file, change)) return;
    keep(change.file, std::move(file));
    // A journal kept nowhere, or no more, writes nothing: it makes no lines either.
    if (!file_ || removed_) return;
    unsaved_ += changeLine(change);
    // A file stored is written for at most a tenth of the run.
    if (!soon || clock_.now() - savedAt_ >= std::max(SAVE_SECONDS, 10 * saveTook_)) save();
}

void RunJournal::save() {
    savedAt_ = clock_.now();
    if (removed_ || !file_ || (log_ && unsaved_.empty())) return;
    try {
        // Appending goes on until the added lines would outgrow both COMPACT_BYTES and the last
        // whole copy. A large journal is thus rewritten only after about its own size in changes,
        // which keeps rewrites rare and the file bounded.
        if (log_ && appended_ + unsaved_.size() <= std::max(COMPACT_BYTES, wholeBytes_)) {
            try {
                log_->append(unsaved_);
                appended_ += unsaved_.size();
            } catch (const std::exception&) {
                // Written whole instead, which replaces the part of the lines that got there.
                log_.reset();
            }
        } else {
            log_.reset();
        }
        if (!log_) writeWhole();
    } catch (const std::exception& error) {
        // The run goes on; only its resuming is lost, which is said once. What the journal
        // holds is written whole at the next write.
        if (!failed_ && saveFailed_) saveFailed_(platform::errorText(error));
        failed_ = true;
    }
    // The lines can go even after a failure: kept_ already holds their changes, and log_ is null
    // then, so the next write is a whole one.
    unsaved_.clear();
    saveTook_ = clock_.now() - savedAt_;
}

void RunJournal::writeWhole() {
    platform::ensurePrivateDir(file_->parent_path());
    std::size_t bytes = 0;
    platform::writeFileAtomically(*file_, [this, &bytes](const platform::WritePiece& write) {
        writeJournal(
            run_, prefix_, kept_.size(), [this](std::size_t i) { return entryAt(i); },
            [&](std::string_view line) {
                write(line);
                bytes += line.size();
            });
    });
    wholeBytes_ = bytes;
    appended_ = 0;
    // Opened only after the file has been replaced, so that appended lines land in the new copy.
    // save() has dropped the earlier log by now.
    log_ = std::make_unique<platform::AppendFile>(*file_);
}

namespace {

// The installation's own mark in the preferences, which the tokens of its runs begin with.
constexpr const char* RUN_MARK_KEY = "run-mark";

// Accepts 16 bytes written as 32 lowercase hex digits. A mark of another form is replaced by
// setToken().
bool isRunMark(const std::string& mark) {
    return mark.size() == 32 && mark.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string newRunToken() {
    std::random_device random;
    std::string bytes(16, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return platform::hex(bytes);
}

std::filesystem::path journalFolder() { return platform::stateHome() / platform::APP_FOLDER; }

// Gives the same token for the same dropped paths as long as the stored mark lasts. If the
// preferences cannot be read or written, the token is random and will not match an earlier run's.
std::string setToken(const std::vector<std::filesystem::path>& dropped,
                     platform::PreferenceStore& store) {
    std::string mark;
    try {
        mark = store.data(RUN_MARK_KEY).value_or("");
        if (!isRunMark(mark)) {
            mark = newRunToken();
            store.set(RUN_MARK_KEY, mark);
        }
    } catch (const std::exception&) {
        return newRunToken();
    }
    const std::string name = journalName(dropped);
    // Takes the journal name up to its first dot, or all of it when there is none.
    return mark + "-" + name.substr(0, name.find('.'));
}

OpenedJournal openJournal(const std::vector<std::filesystem::path>& dropped,
                          const std::vector<Item>& items, const std::string& prefix, bool resume,
                          const platform::Clock& clock, RunJournal::SaveFailed saveFailed) {
    OpenedJournal opened{nullptr, prefix, false, false, std::nullopt, std::nullopt};
    // Moves `opened` out, so flags such as busy or damaged must be set before the call, and its
    // result returned at once.
    const auto keptNowhere = [&](const std::string& run, bool byName) {
        opened.journal =
            std::make_unique<RunJournal>(RunJournal::Start(items, prefix, run), clock, byName);
        return std::move(opened);
    };
    // The token of the paths: an earlier run of them may have lost its journal, or never got to
    // write it, and the token finds the keys the drive holds for that run, so that the files it
    // never stored keep their names.
    const auto pathsToken = [&] {
        platform::PreferenceStore preferences;
        return setToken(dropped, preferences);
    };
    if (!resume) return keptNowhere(newRunToken(), false);
    const auto file = journalFolder() / journalName(dropped);
    std::unique_ptr<platform::FileLock> lock;
    try {
        platform::ensurePrivateDir(file.parent_path());
        lock = std::make_unique<platform::FileLock>(
            std::filesystem::path(file).replace_extension(".lock"), platform::FileLock::Wait::No);
    } catch (const std::exception& error) {
        // Unlocked, two runs of the same paths would write one journal over the other. Two such
        // runs at once may each be handed by name a key the other holds: a key of the same file
        // of the same paths, which is then at worst sent twice.
        opened.unlocked = platform::errorText(error);
        return keptNowhere(pathsToken(), true);
    }
    if (!lock->held()) {
        opened.busy = true;
        // The run that holds the lock may be using the token of these paths, so this one gets a
        // random token and does not go by name.
        return keptNowhere(newRunToken(), false);
    }
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        if (auto earlier = RunJournal::load(file)) {
            // The earlier run's prefix wins over the argument, because the keys in its journal
            // were formed under it.
            opened.prefix = earlier->prefix;
            opened.resumed = true;
            opened.journal = std::make_unique<RunJournal>(
                file, RunJournal::Start(continued(std::move(*earlier), items), items), clock,
                std::move(lock), std::move(saveFailed), true);
            return opened;
        }
        // A journal that cannot be read is moved aside so that the new one does not overwrite it.
        // If the move fails, the file stays where it is and this run keeps its journal in memory.
        const auto aside = file.parent_path() / damagedJournalName(file.filename().string());
        std::filesystem::rename(file, aside, error);
        opened.damaged = error ? file : aside;
        if (error) return keptNowhere(pathsToken(), true);
    }
    opened.journal =
        std::make_unique<RunJournal>(file, RunJournal::Start(items, prefix, pathsToken()), clock,
                                     std::move(lock), std::move(saveFailed), true);
    return opened;
}

std::vector<JournalData> unfinishedJournals() {
    std::vector<JournalData> found;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of throwing.
    // No lock is taken, so the journal of a run still under way can be listed too.
    for (const auto& entry : std::filesystem::directory_iterator(journalFolder(), error)) {
        if (!isJournalName(entry.path().filename().string())) continue;
        auto journal = RunJournal::load(entry.path());
        if (!journal) continue;
        // A journal counts when at least one of its files was stored or is still found on disk.
        // The stored flag is tested first, which spares a look at the disk.
        const bool goesOn =
            std::any_of(journal->files.begin(), journal->files.end(), [](const JournalFile& file) {
                return file.stored || stampOf(file.path).file.size >= 0;
            });
        if (goesOn) found.push_back(std::move(*journal));
    }
    return found;
}

}  // namespace Uploader
