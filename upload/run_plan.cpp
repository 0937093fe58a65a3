#include "upload/run_plan.h"

#include "platform/utf8.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace Uploader {
namespace {

// Per file, whether no other file of the run has its name. The drive keys a file by its name's
// NFC form: names that differ only in how their accents are written ("é" as one code point or as
// "e" and U+0301) are one name there. Only the names that are not their own NFC form (never an
// ASCII one) get a normalized copy: a run of a hundred thousand files would otherwise hold every
// name twice more while it plans.
std::vector<bool> sharedNames(const std::vector<FileFacts>& files) {
    std::vector<std::pair<std::size_t, std::string>> normalized;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto form = platform::otherNfc(files[i].relPath)) {
            normalized.emplace_back(i, std::move(*form));
        }
    }
    std::vector<std::string_view> names;
    names.reserve(files.size());
    for (const FileFacts& file : files) names.push_back(file.relPath);
    for (const auto& [i, form] : normalized) names[i] = form;
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    std::vector<bool> alone(files.size(), true);
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (names[order[k]] == names[order[k - 1]]) alone[order[k]] = alone[order[k - 1]] = false;
    }
    return alone;
}

}  // namespace

RunPlan planRun(const std::vector<FileFacts>& files, std::int64_t multipartMin,
                std::size_t batchMax) {
    RunPlan plan;
    plan.byName = sharedNames(files);
    const std::size_t batchSize = std::max<std::size_t>(batchMax, 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileFacts& file = files[i];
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
