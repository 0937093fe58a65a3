#include "upload/run_plan.h"

#include "platform/utf8.h"

#include <algorithm>
#include <map>

namespace Uploader {

RunPlan planRun(const std::vector<FileFacts>& files, std::int64_t multipartMin,
                std::size_t batchMax) {
    RunPlan plan;
    // The drive keys a file by its name's NFC form: names that differ only in how their accents
    // are written ("é" as one code point or as "e" and U+0301) are one name there.
    std::vector<std::string> names;
    names.reserve(files.size());
    std::map<std::string, int> uses;
    for (const FileFacts& file : files) ++uses[names.emplace_back(platform::nfc(file.relPath))];
    const std::size_t batchSize = std::max<std::size_t>(batchMax, 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileFacts& file = files[i];
        plan.byName.push_back(uses[names[i]] == 1);
        if (file.resume == Resume::Stored) {
            plan.stored.push_back(i);
        } else if (file.size >= multipartMin) {
            plan.multipart.push_back(i);
        } else {
            if (plan.batches.empty() || plan.batches.back().size() == batchSize) {
                plan.batches.emplace_back();
            }
            plan.batches.back().push_back(i);
        }
    }
    return plan;
}

std::vector<std::size_t> filesToAsk(const std::vector<Resume>& resumes) {
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < resumes.size(); ++i) {
        if (resumes[i] == Resume::Check || resumes[i] == Resume::Continue) asked.push_back(i);
    }
    return asked;
}

Resume afterCheck(Resume resume, bool onDrive) {
    const bool asked = resume == Resume::Check || resume == Resume::Continue;
    return asked && onDrive ? Resume::Stored : resume;
}

std::optional<std::string> failureSummary(const std::vector<std::string>& failures,
                                          std::size_t total) {
    if (failures.empty()) return std::nullopt;
    return std::to_string(failures.size()) + " of " + std::to_string(total) +
           " failed. First: " + failures.front();
}

}  // namespace Uploader
