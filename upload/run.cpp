#include "upload/run.h"

#include "api/api_error.h"
#include "api/request.h"
#include "api/share_link.h"
#include "api/shown_text.h"
#include "api/transfer_control.h"
#include "api/transfers.h"
#include "platform/dispatch.h"
#include "platform/error_text.h"
#include "platform/utf8.h"
#include "upload/address_life.h"
#include "upload/file_info.h"
#include "upload/run_journal.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <span>

namespace Uploader {
namespace {

// One answer entry of the signing request. Without an address or a content type the file
// cannot be sent (the drive may say why in `refusal`); without a key it is sent but gets no link.
// Not yet sent by `resignAt` (the run's clock), it is signed again first.
struct SignedEntry {
    std::optional<std::string> url;
    std::optional<std::string> contentType;
    std::optional<std::string> key;
    std::optional<std::string> refusal;
    double resignAt = 0;
};

// Signs one batch of the direct files (their indexes into `items`, at most BATCH_MAX, as much as
// the drive takes in one request and the program reads in one answer) and tells the journal the
// keys the drive gave. Each file names the key the journal has planned for it, or none (null): the
// drive then hands a file the key it holds for the run only when the file names it, never to
// another file of the same name. A run that goes on from an earlier one names no key for files
// without one, so that the drive hands them by name what the earlier run got and did not write
// down.
std::vector<SignedEntry> sign(const std::vector<Item>& items, std::span<const std::size_t> batch,
                              const std::string& into, RunJournal& journal,
                              const platform::Clock& clock) {
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i : batch) {
        const std::optional<std::string> planned = journal.key(i);
        files.push_back({{"name", items[i].relPath}, {"contentType", mime(items[i].file)}});
        if (planned) {
            files.back()["key"] = *planned;
        } else if (!journal.continues()) {
            files.back()["key"] = nullptr;
        }
    }
    nlohmann::json request = {{"prefix", into}, {"files", std::move(files)}};
    if (!journal.run().empty()) request["run"] = journal.run();
    const double signedAt = clock.now();
    const API::Answer answer =
        API::call("api/upload-urls", request, API::answerMaxFor(batch.size()));
    const auto entries = answer.objects("files");
    const double resign = resignAt(signedAt, answer.number("expiresIn"));
    if (!entries || entries->size() != batch.size()) {
        throw APIError("The server did not sign the upload", 0);
    }
    std::vector<SignedEntry> signedEntries;
    signedEntries.reserve(entries->size());
    std::vector<std::pair<std::size_t, std::string>> keys;
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const API::Answer& entry = (*entries)[k];
        signedEntries.push_back({entry.string("url"), entry.string("contentType"),
                                 entry.string("key"), entry.string("error"), resign});
        if (signedEntries.back().key) keys.emplace_back(batch[k], *signedEntries.back().key);
    }
    journal.planned(keys);
    return signedEntries;
}

// What a file's task ends with: the object key it was stored under (none when the drive named
// none), or the text of its failure and whether the drive or its store could not be reached.
struct Outcome {
    std::optional<std::string> key;
    std::optional<std::string> failure;
    bool unreachable = false;
};

template <typename Send>
Outcome attempt(TransferControl* control, Send&& send) {
    // A file that has not started when the run is cancelled is not started at all: a multipart
    // upload opened now would only be aborted again.
    if (control && control->cancelled()) return {std::nullopt, TRANSFER_CANCELLED};
    try {
        return {send(), std::nullopt};
    } catch (const API::Unreachable& error) {
        return {std::nullopt, error.message, true};
    } catch (...) {
        return {std::nullopt, platform::errorText(std::current_exception())};
    }
}

// The counters and lists the file tasks share. `mutex` is held only inside complete(), never
// while sending or while calling out.
class RunState {
  public:
    RunState(std::int64_t total, const Progress& progress) : total_(total), progress_(progress) {}

    void complete(const Item& item, const Outcome& outcome) {
        std::int64_t done;
        {
            std::lock_guard lock(mutex_);
            if (outcome.key) keys_.push_back(*outcome.key);
            if (outcome.failure) failures_.push_back(item.relPath + ": " + *outcome.failure);
            if (outcome.failure && !outcome.unreachable) ++reachedFailures_;
            done = ++done_;
        }
        if (progress_) progress_(done, total_);
    }

    // Read only after every task has ended.
    std::vector<std::string>& keys() { return keys_; }
    const std::vector<std::string>& failures() const { return failures_; }
    // Whether every failure came from a drive or store that could not be reached.
    bool allUnreachable() const { return !failures_.empty() && reachedFailures_ == 0; }

  private:
    const std::int64_t total_;
    const Progress& progress_;
    std::mutex mutex_;
    std::int64_t done_ = 0;
    std::vector<std::string> keys_;
    std::vector<std::string> failures_;
    std::size_t reachedFailures_ = 0;
};

}  // namespace

bool storedOnDrive(const std::string& key) {
    try {
        API::get("api/link", API::linkQuery(key, LINK_DAYS));
        return true;
    } catch (const APIError& error) {
        if (error.status == 404) return false;
        throw;
    }
}

void sortKeys(std::vector<std::string>& keys) {
    std::vector<std::pair<std::string, std::string>> forms;
    forms.reserve(keys.size());
    // The text keys are ordered by: NFC when the key is valid UTF-8, else its own bytes.
    for (std::string& key : keys) forms.emplace_back(platform::nfc(key), std::move(key));
    // UTF-8 byte order is code point order, and std::string compares bytes as unsigned.
    std::sort(forms.begin(), forms.end());
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = std::move(forms[i].second);
}

std::int64_t totalBytes(const std::vector<Item>& items) {
    std::int64_t total = 0;
    for (const Item& item : items) total += size(item.file);
    return total;
}

namespace {

// What the journal says of each item, once the drive has been asked about files that may have
// arrived. A journal kept nowhere has every item sent afresh.
std::vector<Resume> resumePlan(const std::vector<Item>& items, RunJournal& journal, double now) {
    std::vector<Resume> plan(items.size(), Resume::Afresh);
    const JournalData data = journal.data();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const JournalFile& entry = data.files.at(i);
        plan[i] = resumeOf(entry, stampOf(items[i].file), now);
        if (plan[i] == Resume::Afresh && (entry.key || entry.upload)) journal.restart(i);
        if ((plan[i] == Resume::Check || plan[i] == Resume::Continue) &&
            storedOnDrive(*entry.key)) {
            journal.stored(i, *entry.key);
            plan[i] = Resume::Stored;
        }
    }
    return plan;
}

// Whether a drive's answer of this status to a continued upload means that the upload as the
// journal holds it cannot be completed: a refusal of the request itself, not a session that
// ended, a store that is full or a drive that failed.
bool refusesJournal(std::int64_t status) {
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

std::string sendMultipart(const Item& item, const std::string& into, const RunOptions& options,
                          RunJournal& runJournal, std::size_t index, Resume resume) {
    MultipartJournal journal = runJournal.multipart(index, resume);
    std::string key;
    try {
        key = API::putMultipart(item.file, into, item.relPath, mime(item.file), options.multipart,
                                &journal);
    } catch (const APIError& error) {
        // The drive no longer knows the upload, no longer takes its addresses, or refuses what
        // the journal holds of it (ETags of parts it lacks, a key of another upload): the file
        // starts afresh, and an upload it still knows is given up so it holds neither its name
        // nor its parts.
        if (!journal.resume || !refusesJournal(error.status)) throw;
        if (error.status != 404) {
            try {
                API::abortMultipart(journal.resume->key, journal.resume->uploadId);
            } catch (const std::exception&) {
                // Swept in time by the drive.
            }
        }
        runJournal.restart(index);
        journal.resume.reset();
        key = API::putMultipart(item.file, into, item.relPath, mime(item.file), options.multipart,
                                &journal);
    }
    runJournal.stored(index, key);
    return key;
}

RunOutcome runFiles(const std::vector<Item>& items, const std::string& into,
                    const Progress& progress, const RunOptions& options, bool keepLinks) {
    const platform::Clock& clock = *options.multipart.clock;
    std::optional<RunJournal> keptNowhere;
    RunJournal& journal =
        options.journal ? *options.journal
                        : keptNowhere.emplace(freshJournal(items, into, newRunToken()), clock);
    const std::vector<Resume> plan = resumePlan(items, journal, clock.now());
    std::vector<std::size_t> direct;
    std::vector<std::size_t> multipart;
    std::vector<std::size_t> stored;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (plan[i] == Resume::Stored) {
            stored.push_back(i);
        } else {
            (size(items[i].file) < options.multipartMin ? direct : multipart).push_back(i);
        }
    }
    // Direct files are signed a batch at a time: the first before anything is sent, each next
    // one once the files of the one before are on their way, so that the signed addresses held
    // at once stay few however large the drop.
    const std::span<const std::size_t> directFiles(direct);
    const auto batchAt = [&](std::size_t first) {
        return directFiles.subspan(first, std::min(API::BATCH_MAX, direct.size() - first));
    };
    std::vector<SignedEntry> entries;
    if (!direct.empty()) entries = sign(items, batchAt(0), into, journal, clock);

    TransferControl* control = options.multipart.control;
    platform::Semaphore slots(std::max<std::int64_t>(options.parallel, 1));
    platform::Group tasks;
    RunState state(static_cast<std::int64_t>(items.size()), progress);

    const JournalData known = journal.data();
    for (std::size_t i : stored) state.complete(items[i], {known.files.at(i).key, std::nullopt});

    // The task signals its slot, then leaves the group, as its last two acts: once wait()
    // returns nothing of the run's state is touched any more.
    const auto submit = [&](const Item& item, std::function<Outcome()> send) {
        slots.wait();
        tasks.enter();
        platform::async([&state, &slots, &tasks, &item, send = std::move(send)] {
            state.complete(item, send());
            slots.signal();
            tasks.leave();
        });
    };

    // Multipart files first: they are the longest, and each holds one slot however many parts
    // it sends at once.
    for (std::size_t i : multipart) {
        submit(items[i],
               [&item = items[i], &into, &options, &journal, control, i, resume = plan[i]] {
                   return attempt(control, [&]() -> std::optional<std::string> {
                       return sendMultipart(item, into, options, journal, i, resume);
                   });
               });
    }
    // A later batch that the drive does not sign ends the run once the files on their way are.
    std::exception_ptr signingFailure;
    for (std::size_t first = 0; first < direct.size(); first += API::BATCH_MAX) {
        const std::vector<SignedEntry> batch = std::move(entries);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const std::size_t i = direct[first + k];
            submit(items[i], [&items, &into, &journal, &clock, control, entry = batch[k], i] {
                return attempt(control, [&]() -> std::optional<std::string> {
                    // A file that waited past its address's time (behind large files, or paused)
                    // gets a fresh one, under the same key while the drive holds it for the run.
                    const SignedEntry current =
                        clock.now() < entry.resignAt
                            ? entry
                            : sign(items, std::span<const std::size_t>(&i, 1), into, journal, clock)
                                  .at(0);
                    const Item& item = items[i];
                    if (!current.url || !current.contentType) {
                        throw APIError(
                            current.refusal ? API::shownText(*current.refusal) : NOT_SIGNED, 0);
                    }
                    API::put(item.file, *current.url, *current.contentType, control);
                    if (current.key) journal.stored(i, *current.key);
                    return current.key;
                });
            });
        }
        const std::size_t next = first + API::BATCH_MAX;
        if (next >= direct.size()) break;
        try {
            entries = sign(items, batchAt(next), into, journal, clock);
        } catch (...) {
            signingFailure = std::current_exception();
            break;
        }
    }
    tasks.wait();
    if (signingFailure) std::rethrow_exception(signingFailure);

    RunOutcome outcome;
    const auto& failures = state.failures();
    if (!failures.empty()) {
        outcome.failure.emplace(std::to_string(failures.size()) + " of " +
                                    std::to_string(items.size()) +
                                    " failed. First: " + failures.front(),
                                0);
        outcome.unreachable = state.allUnreachable();
        if (!keepLinks) throw *outcome.failure;
    }

    std::vector<std::string>& keys = state.keys();
    sortKeys(keys);
    std::vector<std::string> urls = API::shareLinks(keys, LINK_DAYS, control);
    const double now = clock.now() - REFERENCE_DATE_OFFSET;
    outcome.links.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        outcome.links.push_back({std::move(keys[i]), std::move(urls[i]), now});
    }
    return outcome;
}

}  // namespace

std::vector<Recent> run(const std::vector<Item>& items, const std::string& into,
                        const Progress& progress, const RunOptions& options) {
    return runFiles(items, into, progress, options, false).links;
}

RunOutcome runKeepingLinks(const std::vector<Item>& items, const std::string& into,
                           const Progress& progress, const RunOptions& options) {
    return runFiles(items, into, progress, options, true);
}

}  // namespace Uploader
