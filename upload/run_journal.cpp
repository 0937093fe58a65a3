#include "upload/run_journal.h"

#include "platform/atomic_file.h"
#include "platform/error_text.h"
#include "platform/hex.h"
#include "platform/preferences.h"
#include "platform/xdg.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace Uploader {

RunJournal::RunJournal(JournalData data, const platform::Clock& clock, bool byName)
    : run_(data.run), clock_(clock), byName_(byName), data_(std::move(data)) {}

RunJournal::RunJournal(std::filesystem::path file, JournalData data, const platform::Clock& clock,
                       std::unique_ptr<platform::FileLock> lock, SaveFailed saveFailed, bool byName)
    : file_(std::move(file)),
      run_(data.run),
      clock_(clock),
      lock_(std::move(lock)),
      saveFailed_(std::move(saveFailed)),
      byName_(byName),
      data_(std::move(data)) {
    // Copies a kill left behind half-written beside the journal.
    std::error_code error;
    const std::string stale = file_->filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(file_->parent_path(), error)) {
        if (entry.path().filename().string().starts_with(stale)) {
            std::filesystem::remove(entry.path(), error);
        }
    }
    std::lock_guard guard(mutex_);
    save();
}

RunJournal::~RunJournal() {
    std::lock_guard guard(mutex_);
    if (unsaved_) save();
}

std::optional<JournalData> RunJournal::load(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parseJournal(text.str());
}

bool RunJournal::resumable() const {
    std::lock_guard guard(mutex_);
    return file_ && !failed_;
}

JournalData RunJournal::data() const {
    std::lock_guard guard(mutex_);
    return data_;
}

std::optional<std::string> RunJournal::key(std::size_t index) const {
    std::lock_guard guard(mutex_);
    return data_.files.at(index).key;
}

void RunJournal::restart(std::size_t index) {
    std::lock_guard guard(mutex_);
    JournalFile& file = data_.files.at(index);
    file = unplanned(file.path, file.relPath);
    save();
}

void RunJournal::planned(const std::vector<std::pair<std::size_t, std::string>>& keys) {
    std::lock_guard guard(mutex_);
    const double now = clock_.now();
    for (const auto& [index, key] : keys) {
        JournalFile& file = data_.files.at(index);
        file.key = key;
        file.signedAt = now;
    }
    save();
}

void RunJournal::uploadStarted(std::size_t index, const std::string& key,
                               const API::FileIdentity& read, JournalUpload upload) {
    std::lock_guard guard(mutex_);
    JournalFile& file = data_.files.at(index);
    file.key = key;
    file.stamp = {read, true};
    file.signedAt = upload.started;
    file.upload = std::move(upload);
    save();
}

void RunJournal::partStored(std::size_t index, std::size_t part, const std::string& etag) {
    std::lock_guard guard(mutex_);
    JournalFile& file = data_.files.at(index);
    if (!file.upload || part >= file.upload->etags.size()) return;
    file.upload->etags[part] = etag;
    save();
}

void RunJournal::stored(std::size_t index, const std::string& key) {
    std::lock_guard guard(mutex_);
    JournalFile& file = data_.files.at(index);
    file.key = key;
    file.stored = true;
    file.upload.reset();  // its parts are the object now
    saveSoon();
}

MultipartJournal RunJournal::multipart(std::size_t index, Resume resume) {
    MultipartJournal out;
    out.run = run_;
    out.kept = kept();
    out.byName = byName_;
    const JournalFile entry = data().files.at(index);
    if (resume == Resume::Continue && entry.key && entry.upload && entry.stamp.whole) {
        out.resume = StartedMultipart{*entry.key, entry.upload->uploadId, entry.upload->urls,
                                      entry.upload->etags, entry.stamp.file};
    }
    out.started = [this, index](const StartedMultipart& started) {
        uploadStarted(index, started.key, started.file,
                      {started.uploadId, started.urls,
                       std::vector<std::string>(started.urls.size()), clock_.now()});
    };
    out.partStored = [this, index](std::size_t part, const std::string& etag) {
        partStored(index, part, etag);
    };
    return out;
}

void RunJournal::remove() {
    std::lock_guard guard(mutex_);
    removed_ = true;
    if (!file_) return;
    std::error_code ignored;
    std::filesystem::remove(*file_, ignored);
    if (lock_) lock_->removeFile();
}

void RunJournal::saveSoon() {
    // A journal of many files takes a while to write, and the run's files wait for it: it is
    // written for at most a tenth of the run.
    if (clock_.now() - savedAt_ >= std::max(SAVE_SECONDS, 10 * saveTook_)) {
        save();
    } else {
        unsaved_ = true;
    }
}

void RunJournal::save() {
    savedAt_ = clock_.now();
    unsaved_ = false;
    if (removed_ || !file_) return;
    try {
        platform::ensurePrivateDir(file_->parent_path());
        platform::writeFileAtomically(*file_, journalText(data_));
    } catch (const std::exception& error) {
        // The run goes on; only its resuming is lost, which is said once.
        if (!failed_ && saveFailed_) saveFailed_(platform::errorText(error));
        failed_ = true;
    }
    saveTook_ = clock_.now() - savedAt_;
}

namespace {

// The installation's own mark in the preferences, which the tokens of its runs begin with.
constexpr const char* RUN_MARK_KEY = "run-mark";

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
    return mark + "-" + name.substr(0, name.find('.'));
}

OpenedJournal openJournal(const std::vector<std::filesystem::path>& dropped,
                          const std::vector<Item>& items, const std::string& prefix, bool resume,
                          const platform::Clock& clock, RunJournal::SaveFailed saveFailed) {
    OpenedJournal opened{nullptr, prefix, false, false, std::nullopt, std::nullopt};
    const auto keptNowhere = [&](const std::string& run, bool byName) {
        opened.journal =
            std::make_unique<RunJournal>(freshJournal(items, prefix, run), clock, byName);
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
        return keptNowhere(newRunToken(), false);
    }
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        if (auto earlier = RunJournal::load(file)) {
            opened.prefix = earlier->prefix;
            opened.resumed = true;
            opened.journal =
                std::make_unique<RunJournal>(file, continued(std::move(*earlier), items), clock,
                                             std::move(lock), std::move(saveFailed), true);
            return opened;
        }
        const auto aside = file.parent_path() / damagedJournalName(file.filename().string());
        std::filesystem::rename(file, aside, error);
        opened.damaged = error ? file : aside;
        if (error) return keptNowhere(pathsToken(), true);
    }
    opened.journal =
        std::make_unique<RunJournal>(file, freshJournal(items, prefix, pathsToken()), clock,
                                     std::move(lock), std::move(saveFailed), true);
    return opened;
}

std::vector<JournalData> unfinishedJournals() {
    std::vector<JournalData> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(journalFolder(), error)) {
        if (!isJournalName(entry.path().filename().string())) continue;
        auto journal = RunJournal::load(entry.path());
        if (!journal) continue;
        const bool goesOn =
            std::any_of(journal->files.begin(), journal->files.end(), [](const JournalFile& file) {
                return file.stored || stampOf(file.path).file.size >= 0;
            });
        if (goesOn) found.push_back(std::move(*journal));
    }
    return found;
}

}  // namespace Uploader
