#include "upload/run_journal.h"

#include "platform/atomic_file.h"
#include "platform/hex.h"
#include "platform/xdg.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace Uploader {

RunJournal::RunJournal(std::filesystem::path file, JournalData data)
    : file_(std::move(file)), run_(data.run), data_(std::move(data)) {
    // Copies a kill left behind half-written beside the journal.
    std::error_code error;
    const std::string stale = file_.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(stale)) {
            std::filesystem::remove(entry.path(), error);
        }
    }
    std::lock_guard lock(mutex_);
    save();
}

RunJournal::~RunJournal() {
    std::lock_guard lock(mutex_);
    if (unsaved_) save();
}

std::filesystem::path RunJournal::folder() { return platform::stateHome() / platform::APP_FOLDER; }

std::optional<JournalData> RunJournal::load(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parseJournal(text.str());
}

JournalData RunJournal::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void RunJournal::restart(std::size_t index) {
    std::lock_guard lock(mutex_);
    JournalFile& file = data_.files.at(index);
    file = unplanned(file.path, file.relPath);
    save();
}

void RunJournal::planned(const std::vector<std::pair<std::size_t, std::string>>& keys, double now) {
    std::lock_guard lock(mutex_);
    for (const auto& [index, key] : keys) {
        JournalFile& file = data_.files.at(index);
        file.key = key;
        file.signedAt = now;
    }
    save();
}

void RunJournal::uploadStarted(std::size_t index, const std::string& key, JournalUpload upload) {
    std::lock_guard lock(mutex_);
    JournalFile& file = data_.files.at(index);
    file.key = key;
    file.signedAt = upload.started;
    file.upload = std::move(upload);
    save();
}

void RunJournal::partStored(std::size_t index, std::size_t part, const std::string& etag) {
    std::lock_guard lock(mutex_);
    JournalFile& file = data_.files.at(index);
    if (!file.upload || part >= file.upload->etags.size()) return;
    file.upload->etags[part] = etag;
    save();
}

void RunJournal::stored(std::size_t index, const std::string& key) {
    std::lock_guard lock(mutex_);
    JournalFile& file = data_.files.at(index);
    file.key = key;
    file.stored = true;
    file.upload.reset();  // its parts are the object now
    saveSoon();
}

void RunJournal::remove() {
    std::lock_guard lock(mutex_);
    removed_ = true;
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

void RunJournal::saveSoon() {
    const auto now = std::chrono::steady_clock::now();
    // A journal of many files takes a while to write, and the run's files wait for it: it is
    // written for at most a tenth of the run.
    const auto wait = std::max<std::chrono::steady_clock::duration>(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(SAVE_SECONDS)),
        10 * saveTook_);
    if (now - savedAt_ >= wait) {
        save();
    } else {
        unsaved_ = true;
    }
}

void RunJournal::save() {
    savedAt_ = std::chrono::steady_clock::now();
    unsaved_ = false;
    if (removed_) return;
    try {
        platform::ensurePrivateDir(file_.parent_path());
        platform::writeFileAtomically(file_, journalText(data_));
    } catch (const std::exception&) {
        // The run goes on; only its resuming is lost.
    }
    saveTook_ = std::chrono::steady_clock::now() - savedAt_;
}

std::string newRunToken() {
    std::random_device random;
    std::string bytes(16, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return platform::hex(bytes);
}

}  // namespace Uploader
