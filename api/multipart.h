#pragma once

#include "api/body_digest.h"
#include "api/file_identity.h"
#include "main/settings.h"
#include "platform/clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TransferControl;

// How a file of a given size is cut into parts.
struct PartPlan {
    std::int64_t partSize;
    std::int64_t partCount;
};

PartPlan planParts(std::int64_t fileSize, std::int64_t partMin = PART_MIN);

// How long an upload's start or completion once sent, or the abort of an upload after a cancel,
// is still waited for after the cancel: a drive answers each at once, and a run stops within
// about a second of a cancel however the drive fares.
inline constexpr double CANCEL_GRACE_SECONDS = 0.5;

// The shipped values are the settings'; tests lower the part size and fix the clock.
struct MultipartOptions {
    std::int64_t partMin = PART_MIN;
    std::int64_t partParallel = PART_PARALLEL;
    std::int64_t partRetries = PART_RETRIES;
    const platform::Clock* clock = &platform::systemClock();
    TransferControl* control = nullptr;  // bytes sent and cancellation; none when null
};

// A multipart upload opened on the drive, as far as it has gone.
struct StartedMultipart {
    std::string key;
    std::string uploadId;
    std::vector<std::string> urls;   // part addresses, in part order
    std::vector<std::string> etags;  // one per part: "" for a part not yet stored
    // The file as its parts are read: each part is read from this state of it, and an upload
    // goes on only while the file still is in it.
    API::FileIdentity file;
    API::BodyDigest digest = API::BodyDigest::None;  // what the store verifies of each part
};

// Lets an upload be kept track of and continued by a later run.
struct MultipartJournal {
    std::string run;  // the run's token, sent with the start request unless empty
    // The drive may hold a key for the run that no journal knows of (an earlier process of the
    // run stopped before it wrote it down): the start lets the drive hand it out again by the
    // file's name. Otherwise the start names no key, so that the drive never hands this file the
    // key of another file of the same name.
    bool byName = false;
    // On failure the upload stays on the drive for the run that continues it; when false it is
    // aborted, as an upload without a journal is.
    bool kept = true;
    // Continue this upload instead of starting one: only the parts without an ETag are sent.
    // Only while the file is still the one those parts were read from (its whole identity);
    // otherwise a new upload starts.
    std::optional<StartedMultipart> resume;
    // Called once the drive has opened the upload, before any part is sent.
    std::function<void(const StartedMultipart&)> started;
    // Called as each part is stored (0-based index), from the worker that sent it.
    std::function<void(std::size_t part, const std::string& etag)> partStored;
};

namespace API {

// Ends a multipart upload on the drive, dropping its parts. Throws the request's APIError; with
// `control`, a cancel stops it as it stops every request (request.h).
void abortMultipart(const std::string& key, const std::string& uploadId,
                    TransferControl* control = nullptr);

// The message of the APIError (status 0) of an upload whose object, once completed, is not the
// parts that were sent: the store answered with another multipart ETag. The object is deleted.
inline constexpr const char* OBJECT_DAMAGED =
    "The drive stored other bytes than were sent; the file was deleted again";

// Sends a large file as a multipart upload and returns the object key the drive chose. Each part
// carries the digest the drive asks for; once completed, the object's ETag is checked against
// the parts' where the store gives the usual form of one (platform::multipartEtag).
std::string putMultipart(const std::filesystem::path& file, const std::string& prefix,
                         const std::string& relPath, const std::string& contentType,
                         const MultipartOptions& options = {},
                         const MultipartJournal* journal = nullptr);

}  // namespace API
