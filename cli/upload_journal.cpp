#include "cli/upload_journal.h"

namespace cli {

UploadJournal openUploadJournal(const std::vector<Item>& items, const std::string& prefix,
                                bool resume) {
    if (!resume) return {nullptr, prefix, false};
    using Uploader::RunJournal;
    const auto file = RunJournal::folder() / Uploader::journalName(items);
    auto earlier = RunJournal::load(file);
    if (earlier && Uploader::sameFiles(*earlier, items)) {
        std::string kept = earlier->prefix;
        return {std::make_unique<RunJournal>(file, std::move(*earlier)), kept, true};
    }
    return {std::make_unique<RunJournal>(
                file, Uploader::freshJournal(items, prefix, Uploader::newRunToken())),
            prefix, false};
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
