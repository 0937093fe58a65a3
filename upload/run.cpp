#include "upload/run.h"

#include "api/api_error.h"
#include "api/request.h"
#include "api/shown_text.h"
#include "api/transfer_control.h"
#include "api/transfers.h"
#include "platform/dispatch.h"
#include "platform/error_text.h"
#include "platform/utf8.h"
#include "upload/file_info.h"
#include "upload/run_journal.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace Uploader {
namespace {

// One answer entry of the signing request. Without an address or a content type the file
// cannot be sent (the drive may say why in `refusal`); without a key it is sent but gets no link.
struct SignedEntry {
    std::optional<std::string> url;
    std::optional<std::string> contentType;
    std::optional<std::string> key;
    std::optional<std::string> refusal;
};

std::vector<SignedEntry> sign(const std::vector<const Item*>& direct, const std::string& into,
                              const RunJournal* journal) {
    nlohmann::json files = nlohmann::json::array();
    for (const Item* item : direct) {
        files.push_back({{"name", item->relPath}, {"contentType", mime(item->file)}});
    }
    nlohmann::json request = {{"prefix", into}, {"files", files}};
    if (journal) request["run"] = journal->run();
    const API::Answer answer = API::call("api/upload-urls", request);
    const auto entries = answer.objects("files");
    if (!entries || entries->size() != direct.size()) {
        throw APIError("The server did not sign the upload", 0);
    }
    std::vector<SignedEntry> signedEntries;
    signedEntries.reserve(entries->size());
    for (const API::Answer& entry : *entries) {
        signedEntries.push_back({entry.string("url"), entry.string("contentType"),
                                 entry.string("key"), entry.string("error")});
    }
    return signedEntries;
}

// What a file's task ends with: the object key it was stored under (none when the drive named
// none), or the text of its failure.
struct Outcome {
    std::optional<std::string> key;
    std::optional<std::string> failure;
};

template <typename Send>
Outcome attempt(TransferControl* control, Send&& send) {
    // A file that has not started when the run is cancelled is not started at all: a multipart
    // upload opened now would only be aborted again.
    if (control && control->cancelled()) return {std::nullopt, TRANSFER_CANCELLED};
    try {
        return {send(), std::nullopt};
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
            done = ++done_;
        }
        if (progress_) progress_(done, total_);
    }

    // Read only after every task has ended.
    std::vector<std::string>& keys() { return keys_; }
    const std::vector<std::string>& failures() const { return failures_; }

  private:
    const std::int64_t total_;
    const Progress& progress_;
    std::mutex mutex_;
    std::int64_t done_ = 0;
    std::vector<std::string> keys_;
    std::vector<std::string> failures_;
};

}  // namespace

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

API::Query linkQuery(const std::string& key) {
    return {{"key", key}, {"inline", "1"}, {"days", std::to_string(LINK_DAYS)}};
}

// Whether the drive holds an object under the key: a file whose transfer or completion ended
// just as the run before this one stopped.
bool storedOnDrive(const std::string& key) {
    try {
        API::get("api/link", linkQuery(key));
        return true;
    } catch (const APIError& error) {
        if (error.status == 404) return false;
        throw;
    }
}

// What the journal says of each item, once the drive has been asked about files that may have
// arrived. Without a journal every item is sent afresh.
std::vector<Resume> resumePlan(const std::vector<Item>& items, RunJournal* journal, double now) {
    std::vector<Resume> plan(items.size(), Resume::Afresh);
    if (!journal) return plan;
    const JournalData data = journal->data();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const JournalFile& entry = data.files.at(i);
        plan[i] = resumeOf(entry, stampOf(items[i].file), now);
        if (plan[i] == Resume::Afresh && (entry.key || entry.upload)) journal->restart(i);
        if ((plan[i] == Resume::Check || plan[i] == Resume::Continue) &&
            storedOnDrive(*entry.key)) {
            journal->stored(i, *entry.key);
            plan[i] = Resume::Stored;
        }
    }
    return plan;
}

// How a multipart file of the run is kept in the journal, and the upload it continues.
MultipartJournal multipartJournal(RunJournal& journal, std::size_t index, Resume resume,
                                  const platform::Clock& clock) {
    MultipartJournal out;
    out.run = journal.run();
    const JournalFile entry = journal.data().files.at(index);
    if (resume == Resume::Continue && entry.key && entry.upload) {
        out.resume = StartedMultipart{*entry.key, entry.upload->uploadId, entry.upload->urls,
                                      entry.upload->etags};
    }
    out.started = [&journal, index, &clock](const StartedMultipart& started) {
        journal.uploadStarted(index, started.key,
                              {started.uploadId, started.urls,
                               std::vector<std::string>(started.urls.size()), clock.now()});
    };
    out.partStored = [&journal, index](std::size_t part, const std::string& etag) {
        journal.partStored(index, part, etag);
    };
    return out;
}

std::string sendMultipart(const Item& item, const std::string& into, const RunOptions& options,
                          std::size_t index, Resume resume) {
    if (!options.journal) {
        return API::putMultipart(item.file, into, item.relPath, mime(item.file), options.multipart);
    }
    MultipartJournal journal =
        multipartJournal(*options.journal, index, resume, *options.multipart.clock);
    std::string key;
    try {
        key = API::putMultipart(item.file, into, item.relPath, mime(item.file), options.multipart,
                                &journal);
    } catch (const APIError& error) {
        // The drive no longer knows the upload, or no longer takes its addresses: the file
        // starts afresh, and an upload it still knows is given up so it holds neither its name
        // nor its parts.
        if (!journal.resume || (error.status != 404 && error.status != 403)) throw;
        if (error.status == 403) {
            try {
                API::abortMultipart(journal.resume->key, journal.resume->uploadId);
            } catch (const std::exception&) {
                // Swept in time by the drive.
            }
        }
        options.journal->restart(index);
        journal.resume.reset();
        key = API::putMultipart(item.file, into, item.relPath, mime(item.file), options.multipart,
                                &journal);
    }
    options.journal->stored(index, key);
    return key;
}

RunOutcome runFiles(const std::vector<Item>& items, const std::string& into,
                    const Progress& progress, const RunOptions& options, bool keepLinks) {
    RunJournal* journal = options.journal;
    const std::vector<Resume> plan = resumePlan(items, journal, options.multipart.clock->now());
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
    std::vector<SignedEntry> entries;
    if (!direct.empty()) {
        std::vector<const Item*> signing;
        for (std::size_t i : direct) signing.push_back(&items[i]);
        entries = sign(signing, into, journal);
        if (journal) {
            std::vector<std::pair<std::size_t, std::string>> keys;
            for (std::size_t k = 0; k < direct.size(); ++k) {
                if (entries[k].key) keys.emplace_back(direct[k], *entries[k].key);
            }
            journal->planned(keys, options.multipart.clock->now());
        }
    }

    TransferControl* control = options.multipart.control;
    platform::Semaphore slots(std::max<std::int64_t>(options.parallel, 1));
    platform::Group tasks;
    RunState state(static_cast<std::int64_t>(items.size()), progress);

    const JournalData known = journal ? journal->data() : JournalData{};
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
        submit(items[i], [&item = items[i], &into, &options, control, i, resume = plan[i]] {
            return attempt(control, [&]() -> std::optional<std::string> {
                return sendMultipart(item, into, options, i, resume);
            });
        });
    }
    for (std::size_t k = 0; k < direct.size(); ++k) {
        const std::size_t i = direct[k];
        submit(items[i], [&item = items[i], &entry = entries[k], control, journal, i] {
            return attempt(control, [&]() -> std::optional<std::string> {
                if (!entry.url || !entry.contentType) {
                    throw APIError(entry.refusal ? API::shownText(*entry.refusal) : NOT_SIGNED, 0);
                }
                API::put(item.file, *entry.url, *entry.contentType, control);
                if (journal && entry.key) journal->stored(i, *entry.key);
                return entry.key;
            });
        });
    }
    tasks.wait();

    RunOutcome outcome;
    const auto& failures = state.failures();
    if (!failures.empty()) {
        outcome.failure.emplace(std::to_string(failures.size()) + " of " +
                                    std::to_string(items.size()) +
                                    " failed. First: " + failures.front(),
                                0);
        if (!keepLinks) throw *outcome.failure;
    }

    std::vector<std::string>& keys = state.keys();
    sortKeys(keys);
    outcome.links.reserve(keys.size());
    for (const std::string& key : keys) {
        if (control && control->cancelled()) throw APIError(TRANSFER_CANCELLED, 0);
        const API::Answer answer = API::get("api/link", linkQuery(key));
        auto url = answer.string("url");
        if (!url) throw APIError(std::string(NO_LINK) + " for " + key, 0);
        outcome.links.push_back(
            {key, std::move(*url), options.multipart.clock->now() - REFERENCE_DATE_OFFSET});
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
