#pragma once

#include "main/settings.h"
#include "platform/clock.h"

#include <cstdint>
#include <filesystem>
#include <string>

class TransferControl;

// How a file of a given size is cut into parts.
struct PartPlan {
    std::int64_t partSize;
    std::int64_t partCount;
};

PartPlan planParts(std::int64_t fileSize, std::int64_t partMin = PART_MIN);

// The shipped values are the settings'; tests lower the part size and fix the clock.
struct MultipartOptions {
    std::int64_t partMin = PART_MIN;
    std::int64_t partParallel = PART_PARALLEL;
    std::int64_t partRetries = PART_RETRIES;
    const platform::Clock* clock = &platform::systemClock();
    TransferControl* control = nullptr;  // bytes sent and cancellation; none when null
};

namespace API {

// Sends a large file as a multipart upload and returns the object key the drive chose.
std::string putMultipart(const std::filesystem::path& file, const std::string& prefix,
                         const std::string& relPath, const std::string& contentType,
                         const MultipartOptions& options = {});

}  // namespace API
