#include "upload/run.h"

#include "api/api_error.h"
#include "api/request.h"
#include "api/transfer_control.h"
#include "api/transfers.h"
#include "platform/dispatch.h"
#include "upload/file_info.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace Uploader {
namespace {

// One answer entry of the signing request. Without an address or a content type the file
// cannot be sent; without a key it is sent but gets no link.
struct SignedEntry {
    std::optional<std::string> url;
    std::optional<std::string> contentType;
    std::optional<std::string> key;
};

std::vector<SignedEntry> sign(const std::vector<const Item*>& direct, const std::string& into) {
    nlohmann::json files = nlohmann::json::array();
    for (const Item* item : direct) {
        files.push_back({{"name", item->relPath}, {"contentType", mime(item->file)}});
    }
    const API::Answer answer =
        API::call("api/upload-urls", nlohmann::json{{"prefix", into}, {"files", files}});
    const auto entries = answer.objects("files");
    if (!entries || entries->size() != direct.size()) {
        throw APIError("The server did not sign the upload", 0);
    }
    std::vector<SignedEntry> signedEntries;
    signedEntries.reserve(entries->size());
    for (const API::Answer& entry : *entries) {
        signedEntries.push_back(
            {entry.string("url"), entry.string("contentType"), entry.string("key")});
    }
    return signedEntries;
}

std::string errorText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const APIError*>(&error)) return api->description();
    return error.what();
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
    } catch (const std::exception& error) {
        return {std::nullopt, errorText(error)};
    } catch (...) {
        return {std::nullopt, "Unknown error"};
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

// The text keys are ordered by: NFC when the key is valid UTF-8, else its own bytes.
std::string sortForm(const std::string& key) {
    utf8proc_uint8_t* normalized = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(key.data()),
                     static_cast<utf8proc_ssize_t>(key.size()), &normalized,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length < 0) return key;
    std::string form(reinterpret_cast<const char*>(normalized), static_cast<std::size_t>(length));
    std::free(normalized);
    return form;
}

}  // namespace

void sortKeys(std::vector<std::string>& keys) {
    std::vector<std::pair<std::string, std::string>> forms;
    forms.reserve(keys.size());
    for (std::string& key : keys) forms.emplace_back(sortForm(key), std::move(key));
    // UTF-8 byte order is code point order, and std::string compares bytes as unsigned.
    std::sort(forms.begin(), forms.end());
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = std::move(forms[i].second);
}

std::int64_t totalBytes(const std::vector<Item>& items) {
    std::int64_t total = 0;
    for (const Item& item : items) total += size(item.file);
    return total;
}

std::vector<Recent> run(const std::vector<Item>& items, const std::string& into,
                        const Progress& progress, const RunOptions& options) {
    std::vector<const Item*> direct;
    std::vector<const Item*> multipart;
    for (const Item& item : items) {
        (size(item.file) < options.multipartMin ? direct : multipart).push_back(&item);
    }
    std::vector<SignedEntry> entries;
    if (!direct.empty()) entries = sign(direct, into);

    TransferControl* control = options.multipart.control;
    platform::Semaphore slots(std::max<std::int64_t>(options.parallel, 1));
    platform::Group tasks;
    RunState state(static_cast<std::int64_t>(items.size()), progress);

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
    for (const Item* item : multipart) {
        submit(*item, [item, &into, &options, control] {
            return attempt(control, [&]() -> std::optional<std::string> {
                return API::putMultipart(item->file, into, item->relPath, mime(item->file),
                                         options.multipart);
            });
        });
    }
    for (std::size_t i = 0; i < direct.size(); ++i) {
        submit(*direct[i], [item = direct[i], &entry = entries[i], control] {
            return attempt(control, [&]() -> std::optional<std::string> {
                if (!entry.url || !entry.contentType) throw APIError(NOT_SIGNED, 0);
                API::put(item->file, *entry.url, *entry.contentType, control);
                return entry.key;
            });
        });
    }
    tasks.wait();

    const auto& failures = state.failures();
    if (!failures.empty()) {
        throw APIError(std::to_string(failures.size()) + " of " + std::to_string(items.size()) +
                           " failed. First: " + failures.front(),
                       0);
    }

    std::vector<std::string>& keys = state.keys();
    sortKeys(keys);
    std::vector<Recent> links;
    links.reserve(keys.size());
    for (const std::string& key : keys) {
        if (control && control->cancelled()) throw APIError(TRANSFER_CANCELLED, 0);
        const API::Answer answer = API::get(
            "api/link", {{"key", key}, {"inline", "1"}, {"days", std::to_string(LINK_DAYS)}});
        auto url = answer.string("url");
        if (!url) throw APIError(std::string(NO_LINK) + " for " + key, 0);
        links.push_back(
            {key, std::move(*url), options.multipart.clock->now() - REFERENCE_DATE_OFFSET});
    }
    return links;
}

}  // namespace Uploader
