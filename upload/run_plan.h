#pragma once

#include "upload/journal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a run does with each of its files, decided before anything is signed or sent, and the
// summary it ends with: pure decisions, carried out by the run (run.cpp).
namespace Uploader {

// One file as the run finds it at its start.
struct FileFacts {
    std::string_view relPath;  // the item's, which outlives the plan
    std::int64_t size = 0;     // 0 when it cannot be read
    // What the journal says of it, the drive asked already (resumeOf, then afterCheck).
    Resume resume = Resume::Afresh;
};

struct RunPlan {
    // Already on the drive: only their links are wanted.
    std::vector<std::size_t> stored;
    // Sent first, each as a multipart upload: they take longest, and each holds one slot however
    // many parts it sends at once.
    std::vector<std::size_t> multipart;
    // The files sent in one PUT each, in signing batches of at most `batchMax`: the first is
    // signed before anything is sent, each next one once the files of the one before are on
    // their way, so that the signed addresses held at once stay few however large the drop.
    std::vector<std::vector<std::size_t>> batches;
    // Per file: whether it may be handed by its name alone a key the drive holds for the run
    // (when the journal allows that at all). Never for a name that two files of the run share,
    // as the drive compares names (in their NFC form): one could be handed the other's key.
    std::vector<bool> byName;
};

// Indexes into `files`, each in item order.
RunPlan planRun(const std::vector<FileFacts>& files, std::int64_t multipartMin,
                std::size_t batchMax);

// The files whose keys the drive is asked about before anything is sent: those that may have
// arrived as the run before this one stopped.
std::vector<std::size_t> filesToAsk(const std::vector<Resume>& resumes);

// What the journal's decision becomes once the drive has said whether it holds the file's key.
Resume afterCheck(Resume resume, bool onDrive);

// The message a run whose files failed ends with (failures in the order they were recorded),
// or none when none failed.
std::optional<std::string> failureSummary(const std::vector<std::string>& failures,
                                          std::size_t total);

}  // namespace Uploader
