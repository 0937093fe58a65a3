#pragma once

#include "api/api_error.h"
#include "api/multipart.h"
#include "main/settings.h"
#include "recents/recent.h"
#include "upload/item.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TransferControl;

namespace Uploader {

class RunJournal;

// Called once per finished file (failed ones included) with the count so far and the total,
// from the worker thread that finished it, outside any lock: calls may overlap and arrive out of
// order. Must not throw.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

struct RunOptions {
    std::int64_t parallel = PARALLEL;
    std::int64_t multipartMin = MULTIPART_MIN;
    // Its control, when set, also governs the direct transfers: their bytes count in sent(), and
    // cancel() stops them. After a cancel no further file starts and no link is requested.
    MultipartOptions multipart;
    // The run keeps its journal there and goes on from what the journal holds: files stored
    // before are not sent again, multipart uploads continue from their stored parts, and every
    // key is asked for again under the journal's run token. The multipart uploads of a journal
    // kept on disk are never aborted. The journal's files are the items, in the same order.
    // When null, the run keeps a journal of its own that is kept nowhere.
    RunJournal* journal = nullptr;
    // When set, runKeepingLinks hands the links here a batch at a time, in key order, as they
    // arrive, and returns none itself: a run of many files then never holds every record at
    // once. The batch may be taken from. A batch handed on stays handed on when a later link
    // request fails or the run is cancelled.
    std::function<void(std::vector<Recent>& batch)> linksOut;
};

// What a run that keeps its links ends with: one link per stored object, sorted by key, and the
// summary of the files that failed, if any did.
struct RunOutcome {
    std::vector<Recent> links;
    std::optional<APIError> failure;
    // Every file that failed did so because the drive or its store could not be reached or
    // stopped answering (API::Unreachable).
    bool unreachable = false;
};

// The message of a file whose signed entry lacks its address or content type.
inline constexpr const char* NOT_SIGNED = "The server did not sign this file";

// Uploads the items under the key prefix `into` and returns one share link per stored object,
// sorted by key as Unicode text. Blocks until done; every progress call has been made by then.
// Throws APIError (or a file-system error) on failure; a failed file fails the whole run with a
// summary, after every other file has gone on to its end. The summary is an API::Unreachable when
// every file that failed did so because the drive or its store could not be reached.
std::vector<Recent> run(const std::vector<Item>& items, const std::string& into,
                        const Progress& progress, const RunOptions& options = {});

// As run, except that files that failed do not cost the stored ones their links: those are
// fetched all the same and returned beside the summary. A cancelled run, a failed signing or a
// failed link request still throws.
RunOutcome runKeepingLinks(const std::vector<Item>& items, const std::string& into,
                           const Progress& progress, const RunOptions& options = {});

// The bytes a run of these items sends: the sum of their sizes, which TransferControl::sent()
// reaches at the end of a run where every file was stored.
std::int64_t totalBytes(const std::vector<Item>& items);

// Whether the drive holds an object under each key, in the same order: files whose transfer or
// completion ended just as the run before this one stopped. Asked in batches. Throws the
// request's APIError.
std::vector<bool> storedOnDrive(const std::vector<std::string>& keys);

// Orders object keys as Unicode text: code point by code point after canonical (NFC)
// normalization; keys that are not valid UTF-8 are compared by their bytes. Keys that normalize
// alike keep a fixed order by their bytes.
void sortKeys(std::vector<std::string>& keys);

}  // namespace Uploader
