#pragma once

#include "api/multipart.h"
#include "main/settings.h"
#include "recents/recent.h"
#include "upload/item.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TransferControl;

namespace Uploader {

// Called once per finished file (failed ones included) with the count so far and the total,
// from the worker thread that finished it.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

struct RunOptions {
    std::int64_t parallel = PARALLEL;
    std::int64_t multipartMin = MULTIPART_MIN;
    MultipartOptions multipart;  // its control, when set, also governs the direct transfers
};

// Uploads the items under the key prefix `into` and returns one share link per stored object,
// sorted by key. Blocks until done; throws APIError (or a file-system error) on failure.
std::vector<Recent> run(const std::vector<Item>& items, const std::string& into,
                        const Progress& progress, const RunOptions& options = {});

}  // namespace Uploader
