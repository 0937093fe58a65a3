#include "api/multipart.h"

#include "api/api_error.h"
#include "api/request.h"
#include "api/transfer_control.h"
#include "api/transfers.h"
#include "api/transport_error.h"
#include "platform/dispatch.h"
#include "platform/header_text.h"
#include "platform/md5.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr double MIB = 1'048'576.0;
constexpr double MAX_PARTS = 1000.0;

bool changed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const APIError& failure) {
        return failure.message == API::FILE_CHANGED;
    } catch (...) {
        return false;
    }
}

// The state one putMultipart shares with its part workers. `mutex` guards the next-part counter,
// the first error and the ETag table, and is never held while reading, sending or sleeping.
class PartUpload {
  public:
    PartUpload(const std::filesystem::path& file, const std::string& relPath,
               const API::FileIdentity& identity, PartPlan plan, StartedMultipart started,
               const MultipartOptions& options, const MultipartJournal* journal, bool resumed)
        : file_(file),
          relPath_(relPath),
          identity_(identity),
          plan_(plan),
          urls_(std::move(started.urls)),
          options_(options),
          journal_(journal),
          resumed_(resumed),
          digest_(started.digest),
          etags_(std::move(started.etags)) {
        etags_.resize(static_cast<std::size_t>(plan.partCount));
    }

    // One worker: sends parts until none is left or a failure has been recorded.
    void work() noexcept {
        try {
            sendParts();
        } catch (...) {
            record(std::current_exception());
        }
    }

    // The first failure recorded is the one the upload ends with.
    void record(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (!firstError_) firstError_ = std::move(error);
    }

    // Read after every worker has ended.
    std::exception_ptr firstError() const { return firstError_; }
    const std::vector<std::string>& etags() const { return etags_; }

  private:
    std::exception_ptr fail(const std::string& message) const {
        return std::make_exception_ptr(APIError(message, 0));
    }

    void sendParts() {
        for (;;) {
            std::int64_t index;
            {
                std::lock_guard lock(mutex_);
                // Parts a run before this one stored are not sent again.
                while (next_ < plan_.partCount && !etags_[static_cast<std::size_t>(next_)].empty())
                    ++next_;
                if (firstError_ || next_ >= plan_.partCount) return;
                index = next_++;
            }
            std::int64_t offset = index * plan_.partSize;
            API::FileRange range{offset, std::min(plan_.partSize, identity_.size - offset),
                                 identity_};
            std::string etag;
            if (!sendPart(range, urls_[static_cast<std::size_t>(index)], etag)) return;
            if (journal_ && journal_->partStored) {
                journal_->partStored(static_cast<std::size_t>(index), etag);
            }
            std::lock_guard lock(mutex_);
            etags_[static_cast<std::size_t>(index)] = std::move(etag);
        }
    }

    // Up to partRetries attempts, each failed one followed by a wait of 0.8 s times its number.
    // Each attempt reads its stretch of the file afresh; a file that cannot be read or has changed
    // fails the part at once, since sending it again would not help.
    bool sendPart(const API::FileRange& range, const std::string& url, std::string& etag) {
        for (std::int64_t attempt = 1;; ++attempt) {
            try {
                etag = API::putPart(file_, range, url, options_.control, resumed_, digest_);
                return true;
            } catch (const APIError& error) {
                if (error.message == API::FILE_UNREADABLE) {
                    record(fail("Could not read " + relPath_));
                    return false;
                }
                if (error.message == API::FILE_CHANGED) {
                    record(std::current_exception());
                    return false;
                }
                if (!mayRetry(attempt)) return false;
            } catch (...) {
                if (!mayRetry(attempt)) return false;
            }
        }
    }

    // Called inside the handler of a failed attempt: waits before the next one, or records the
    // failure when there is to be none.
    bool mayRetry(std::int64_t attempt) {
        TransferControl* control = options_.control;
        bool cancelled = control && control->cancelled();
        if (!cancelled) options_.clock->sleep(0.8 * static_cast<double>(attempt));
        if (cancelled || attempt >= options_.partRetries) {
            record(std::current_exception());
            return false;
        }
        return true;
    }

    const std::filesystem::path& file_;
    const std::string& relPath_;
    // The file as it was before its first byte was read: every part is read from that state.
    const API::FileIdentity identity_;
    const PartPlan plan_;
    const std::vector<std::string> urls_;
    const MultipartOptions& options_;
    const MultipartJournal* const journal_;
    // Continues an earlier run's upload, whose addresses the drive may no longer take.
    const bool resumed_;
    const API::BodyDigest digest_;

    std::mutex mutex_;
    std::int64_t next_ = 0;
    std::exception_ptr firstError_;
    std::vector<std::string> etags_;
};

// A control for a request that a cancel cuts off only CANCEL_GRACE_SECONDS later; none without
// a control of the upload.
std::optional<TransferControl> withGrace(const MultipartOptions& options) {
    if (!options.control) return std::nullopt;
    return std::optional<TransferControl>(std::in_place, *options.control, CANCEL_GRACE_SECONDS,
                                          *options.clock);
}

// Opens the upload on the drive.
StartedMultipart start(const std::string& prefix, const std::string& relPath,
                       const std::string& contentType, PartPlan plan, const std::string& run,
                       bool byName, const MultipartOptions& options) {
    nlohmann::json request = {{"prefix", prefix},
                              {"name", relPath},
                              {"parts", plan.partCount},
                              {"contentType", contentType}};
    if (!run.empty()) request["run"] = run;
    if (!byName) request["key"] = nullptr;
    // Once sent, a cancel does not cut it off at once: an upload the drive opened must be known
    // to be aborted. A drive that has not answered CANCEL_GRACE_SECONDS after the cancel keeps
    // the upload unknown, to sweep in its time, rather than keep the run from stopping.
    if (options.control && options.control->cancelled()) throw APIError(TRANSFER_CANCELLED, 0);
    auto control = withGrace(options);
    API::Answer started =
        API::call("api/multipart/start", request, API::ANSWER_MAX, control ? &*control : nullptr);
    auto key = started.string("key");
    auto uploadId = started.string("uploadId");
    auto urls = started.strings("urls");
    if (!key || !uploadId || !urls || static_cast<std::int64_t>(urls->size()) != plan.partCount) {
        throw APIError("The server did not start the multipart upload", 0);
    }
    return {*key, *uploadId, std::move(*urls),
            {},   {},        API::digestNamed(started.string("digest").value_or(""))};
}

// The object a completed upload made must be the parts that were sent, in their order: where
// the store gives its ETag in the usual form, it is the one their ETags make. Otherwise the
// object goes, and no link is made for it.
void checkCompleted(const std::string& key, const std::optional<std::string>& etag,
                    const std::vector<std::string>& partEtags) {
    const auto expected = platform::multipartEtag(partEtags);
    if (!etag || !expected || platform::unquotedEtag(*etag) == *expected) return;
    try {
        API::call("api/delete", nlohmann::json{{"key", key}});
    } catch (...) {
        // The failure to report is the damaged object's.
    }
    throw APIError(API::OBJECT_DAMAGED, 0);
}

}  // namespace

PartPlan planParts(std::int64_t fileSize, std::int64_t partMin) {
    double size = static_cast<double>(std::max<std::int64_t>(fileSize, 0));
    auto fitting = static_cast<std::int64_t>(std::ceil(size / MAX_PARTS / MIB) * MIB);
    std::int64_t partSize = std::max(partMin, fitting);
    auto partCount = static_cast<std::int64_t>(std::ceil(size / static_cast<double>(partSize)));
    return {partSize, std::max<std::int64_t>(1, partCount)};
}

namespace API {

void abortMultipart(const std::string& key, const std::string& uploadId, TransferControl* control) {
    call("api/multipart/abort", nlohmann::json{{"key", key}, {"uploadId", uploadId}}, ANSWER_MAX,
         control);
}

std::string putMultipart(const std::filesystem::path& file, const std::string& prefix,
                         const std::string& relPath, const std::string& contentType,
                         const MultipartOptions& options, const MultipartJournal* journal) {
    if (options.partMin < 1 || options.partParallel < 1 || options.partRetries < 1 ||
        !options.clock) {
        throw std::invalid_argument("putMultipart: part size, workers and attempts must be >= 1");
    }
    // A file that cannot be read plans one empty part, which then fails as unreadable.
    const FileIdentity identity = identityOf(file).value_or(FileIdentity{});
    PartPlan plan = planParts(identity.size, options.partMin);

    // The parts an earlier run stored were read from the file as its journal knew it.
    const bool resuming =
        journal && journal->resume &&
        static_cast<std::int64_t>(journal->resume->urls.size()) == plan.partCount &&
        journal->resume->file == identity;
    StartedMultipart started =
        resuming ? *journal->resume
                 : start(prefix, relPath, contentType, plan, journal ? journal->run : "",
                         journal && journal->byName, options);
    started.file = identity;
    if (journal && journal->started && !resuming) journal->started(started);
    const std::string key = started.key;
    const std::string uploadId = started.uploadId;

    PartUpload upload(file, relPath, identity, plan, std::move(started), options, journal,
                      resuming);
    platform::Group workers;
    std::int64_t workerCount = std::min(plan.partCount, options.partParallel);
    for (std::int64_t i = 0; i < workerCount; ++i) {
        workers.enter();
        try {
            platform::async([&upload, &workers] {
                upload.work();
                workers.leave();
            });
        } catch (...) {
            upload.record(std::current_exception());
            workers.leave();
        }
    }
    workers.wait();

    if (auto error = upload.firstError()) {
        // Kept for the run that continues it, unless its parts are of a file that has changed.
        if (journal && journal->kept && !changed(error)) std::rethrow_exception(error);
        try {
            // After a cancel, for a moment only: the drive sweeps an upload left unaborted.
            auto control = withGrace(options);
            abortMultipart(key, uploadId, control ? &*control : nullptr);
        } catch (...) {
            // The stored failure is what the caller needs to hear about.
        }
        std::rethrow_exception(error);
    }

    nlohmann::json parts = nlohmann::json::array();
    for (std::size_t i = 0; i < upload.etags().size(); ++i) {
        parts.push_back({{"partNumber", i + 1}, {"etag", upload.etags()[i]}});
    }
    // Every part is stored: a cancel now leaves the drive a moment to join them.
    auto control = withGrace(options);
    const Answer completed =
        call("api/multipart/complete",
             nlohmann::json{{"key", key}, {"uploadId", uploadId}, {"parts", parts}}, ANSWER_MAX,
             control ? &*control : nullptr);
    checkCompleted(key, completed.string("etag"), upload.etags());
    return key;
}

}  // namespace API
