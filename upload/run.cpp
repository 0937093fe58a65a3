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
#include "upload/run_plan.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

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
    API::BodyDigest digest = API::BodyDigest::None;
};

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

// An object key as two pieces: the run's prefix and a file's relative path, as most keys are, so
// that a run need not hold them a second time; or a key of its own and nothing.
struct KeyText {
    std::string_view head;
    std::string_view tail;

    std::string joined() const { return std::string(head).append(tail); }
};

// Compares the keys' texts byte by byte, as unsigned, as std::string compares them.
int compareKeys(const KeyText& a, const KeyText& b) {
    const auto piece = [](const KeyText& key, std::size_t at) {
        return at < key.head.size() ? key.head.substr(at) : key.tail.substr(at - key.head.size());
    };
    const std::size_t aSize = a.head.size() + a.tail.size();
    const std::size_t bSize = b.head.size() + b.tail.size();
    for (std::size_t at = 0; at < std::min(aSize, bSize);) {
        const std::string_view x = piece(a, at);
        const std::string_view y = piece(b, at);
        const std::size_t length = std::min(x.size(), y.size());
        if (const int order = x.substr(0, length).compare(y.substr(0, length)); order != 0) {
            return order;
        }
        at += length;
    }
    return aSize < bSize ? -1 : aSize > bSize ? 1 : 0;
}

// The order of `count` keys, each as keyAt(i) gives it, as Unicode text (sortKeys): their
// indexes, sorted. Only the keys that are not their own NFC form (never an ASCII one) get a copy
// in it: a run of a hundred thousand files would otherwise hold every key twice more while it
// sorts.
template <typename KeyAt>
std::vector<std::uint32_t> keyOrder(std::size_t count, const KeyAt& keyAt) {
    std::unordered_map<std::size_t, std::string> normalized;
    for (std::size_t i = 0; i < count; ++i) {
        const KeyText key = keyAt(i);
        if (platform::isAscii(key.head) && platform::isAscii(key.tail)) continue;
        if (auto form = platform::otherNfc(key.joined())) normalized.emplace(i, std::move(*form));
    }
    const auto formAt = [&](std::size_t i) {
        if (normalized.empty()) return keyAt(i);
        const auto form = normalized.find(i);
        return form == normalized.end() ? keyAt(i) : KeyText{form->second, {}};
    };
    // Indexes of 32 bits: a run's files are far fewer, and a hundred thousand of them would
    // otherwise hold twice the room.
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    // UTF-8 byte order is code point order; keys that normalize alike go by their own bytes.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int byForm = compareKeys(formAt(a), formAt(b));
        return byForm != 0 ? byForm < 0 : compareKeys(keyAt(a), keyAt(b)) < 0;
    });
    return order;
}

// The counters and lists the file tasks share. `mutex` is held only inside complete(), never
// while sending or while calling out.
class RunState {
  public:
    RunState(const std::vector<Item>& items, const std::string& into, const Progress& progress)
        : items_(items), into_(into), progress_(progress) {
        // Grown by doubling, the list of a large run would hold up to twice its room.
        linked_.reserve(items.size());
    }

    void complete(std::size_t i, const Outcome& outcome) {
        std::int64_t done;
        {
            std::lock_guard lock(mutex_);
            if (outcome.key) {
                linked_.push_back(static_cast<std::uint32_t>(i));
                const std::string_view relPath = items_[i].relPath();
                const std::string& key = *outcome.key;
                const bool usual = key.size() == into_.size() + relPath.size() &&
                                   key.starts_with(into_) && key.ends_with(relPath);
                if (!usual) ownKeys_.emplace(i, key);
            }
            if (outcome.failure) {
                failures_.push_back(std::string(items_[i].relPath()) + ": " + *outcome.failure);
            }
            if (outcome.failure && !outcome.unreachable) ++reachedFailures_;
            done = ++done_;
        }
        if (progress_) progress_(done, static_cast<std::int64_t>(items_.size()));
    }

    // Read only after every task has ended. The keys of the stored files, `k` in the order
    // they were stored; they point into the items, the prefix and the state.
    std::size_t keyCount() const { return linked_.size(); }
    KeyText key(std::size_t k) const {
        const std::size_t i = linked_[k];
        if (!ownKeys_.empty()) {
            const auto own = ownKeys_.find(i);
            if (own != ownKeys_.end()) return {own->second, {}};
        }
        return {into_, items_[i].relPath()};
    }
    const std::vector<std::string>& failures() const { return failures_; }
    // Whether every failure came from a drive or store that could not be reached.
    bool allUnreachable() const { return !failures_.empty() && reachedFailures_ == 0; }

  private:
    const std::vector<Item>& items_;
    const std::string& into_;
    const Progress& progress_;
    std::mutex mutex_;
    std::int64_t done_ = 0;
    // The files stored under a key, by index; the key is the prefix and the file's relative
    // path, or the one ownKeys_ holds when the drive gave another.
    std::vector<std::uint32_t> linked_;  // of 32 bits, as keyOrder() has them
    std::unordered_map<std::size_t, std::string> ownKeys_;
    std::vector<std::string> failures_;
    std::size_t reachedFailures_ = 0;
};

// Whether a drive's answer of this status to a continued upload means that the upload as the
// journal holds it cannot be completed: a refusal of the request itself, not a session that
// ended, a store that is full or a drive that failed.
bool refusesJournal(std::int64_t status) {
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

// Ends an upload of an earlier run that cannot go on, so that it holds neither its name nor its
// parts. One the drive no longer knows is swept in time by the drive. A cancel stops the request
// and passes on (APIError TRANSFER_CANCELLED), so that the journal still knows the upload.
void giveUp(const std::string& key, const std::string& uploadId, TransferControl* control) {
    try {
        API::abortMultipart(key, uploadId, control);
    } catch (const std::exception&) {
        if (control && control->cancelled()) throw;
        // Swept in time by the drive.
    }
}

// Carries out a run: takes each file's facts once, asks the drive about the files an earlier run
// may have stored, plans (run_plan.h), then signs, sends and links as the plan says. Every step
// tells the journal what it did, so that a run stopped at any point can go on.
class Executor {
  public:
    Executor(const std::vector<Item>& items, const std::string& into, const RunOptions& options,
             RunJournal& journal)
        : items_(items),
          into_(into),
          options_(options),
          journal_(journal),
          clock_(*options.multipart.clock),
          control_(options.multipart.control) {}

    RunOutcome carryOut(const Progress& progress, bool keepLinks) {
        const RunPlan plan = planRun(takeFacts(), options_.multipartMin, API::BATCH_MAX);
        byName_ = plan.byName;
        // The first batch is signed before anything is sent: a drive that will not sign ends the
        // run with nothing sent, large files included.
        std::vector<SignedEntry> first;
        if (!plan.batches.empty()) first = sign(plan.batches.front());

        RunState state(items_, into_, progress);
        for (std::size_t i : plan.stored) state.complete(i, {journal_.key(i), std::nullopt});
        transfer(plan, std::move(first), state);

        RunOutcome outcome;
        if (auto summary = failureSummary(state.failures(), items_.size())) {
            outcome.failure.emplace(std::move(*summary), 0);
            outcome.unreachable = state.allUnreachable();
            if (!keepLinks && outcome.unreachable) {
                // The drive or its store went away: not a refusal, and a password would not help.
                throw API::Unreachable(outcome.failure->message);
            }
            if (!keepLinks) throw *outcome.failure;
        }
        outcome.links = links(state, keepLinks ? options_.linksOut : nullptr);
        return outcome;
    }

  private:
    bool cancelled() const { return control_ && control_->cancelled(); }

    // Sends the plan's files, at most `parallel` at once, multipart files first; `entries` are
    // the signed first batch. Returns once every file has ended; a later batch that the drive
    // does not sign then fails the run. After a cancel no further batch is signed.
    void transfer(const RunPlan& plan, std::vector<SignedEntry> entries, RunState& state) {
        platform::Semaphore slots(std::max<std::int64_t>(options_.parallel, 1));
        platform::Group tasks;
        // The task signals its slot, then leaves the group, as its last two acts: once wait()
        // returns nothing of the run's state is touched any more.
        const auto submit = [&](std::size_t i, std::function<std::optional<std::string>()> send) {
            slots.wait();
            tasks.enter();
            platform::async([this, &state, &slots, &tasks, i, send = std::move(send)] {
                state.complete(i, attempt(control_, send));
                slots.signal();
                tasks.leave();
            });
        };
        for (std::size_t i : plan.multipart) {
            submit(i, [this, i, resume = resumes_[i]] { return sendMultipart(i, resume); });
        }
        std::exception_ptr signingFailure;
        for (std::size_t b = 0; b < plan.batches.size(); ++b) {
            const std::vector<std::size_t>& batch = plan.batches[b];
            for (std::size_t k = 0; k < batch.size(); ++k) {
                submit(batch[k],
                       [this, i = batch[k], entry = entries[k]] { return sendDirect(i, entry); });
            }
            if (b + 1 == plan.batches.size() || cancelled()) break;
            try {
                entries = sign(plan.batches[b + 1]);
            } catch (...) {
                signingFailure = std::current_exception();
                break;
            }
        }
        tasks.wait();
        if (signingFailure) std::rethrow_exception(signingFailure);
    }

    // Each file as the run finds it: what the journal says of it, with the drive asked, in one
    // batched pass, about the files that may have arrived as the run before stopped. A cancel
    // stops each drive request it makes, and none is made after one: it throws the cancel.
    std::vector<FileFacts> takeFacts() {
        const double now = clock_.now();
        std::vector<FileFacts> facts;
        facts.reserve(items_.size());
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const JournalFile entry = journal_.entry(i);
            const FileStamp stamp = stampOf(items_[i].file());
            const Resume resume = resumeOf(entry, stamp, now);
            if (resume == Resume::Afresh && (entry.key || entry.upload)) {
                // Its parts may be of another file, or of the file as it was.
                if (entry.key && entry.upload) {
                    giveUp(*entry.key, entry.upload->uploadId, control_);
                }
                journal_.restart(i);
            }
            facts.push_back(
                {items_[i].relPath(), std::max<std::int64_t>(stamp.file.size, 0), resume});
            resumes_.push_back(resume);
        }
        const std::vector<std::size_t> asked = filesToAsk(resumes_);
        std::vector<std::string> keys;
        for (std::size_t i : asked) keys.push_back(*journal_.key(i));
        const std::vector<bool> onDrive = API::storedKeys(keys, control_);
        for (std::size_t k = 0; k < asked.size(); ++k) {
            const std::size_t i = asked[k];
            if (onDrive[k]) journal_.stored(i, keys[k]);
            resumes_[i] = facts[i].resume = afterCheck(resumes_[i], onDrive[k]);
        }
        return facts;
    }

    // Signs one batch of the direct files (at most BATCH_MAX, as much as the drive takes in one
    // request and the program reads in one answer) and tells the journal the keys the drive
    // gave. Each file names the key the journal has planned for it, or none (null): the drive
    // then hands a file the key it holds for the run only when the file names it, never to
    // another file of the same name. Where the journal allows it, a file without a key names
    // none at all, so that the drive hands it by name what an earlier run of the token got and
    // did not write down.
    std::vector<SignedEntry> sign(std::span<const std::size_t> batch) {
        nlohmann::json files = nlohmann::json::array();
        for (std::size_t i : batch) {
            const std::optional<std::string> planned = journal_.key(i);
            files.push_back(
                {{"name", items_[i].relPath()}, {"contentType", mime(items_[i].file())}});
            if (planned) {
                files.back()["key"] = *planned;
            } else if (!mayTakeByName(i)) {
                files.back()["key"] = nullptr;
            }
        }
        nlohmann::json request = {{"prefix", into_}, {"files", std::move(files)}};
        if (!journal_.run().empty()) request["run"] = journal_.run();
        const double signedAt = clock_.now();
        const API::Answer answer =
            API::call("api/upload-urls", request, API::answerMaxFor(batch.size()), control_);
        const auto entries = answer.objects("files");
        const double resign = resignAt(signedAt, answer.number("expiresIn"));
        const API::BodyDigest digest = API::digestNamed(answer.string("digest").value_or(""));
        if (!entries || entries->size() != batch.size()) {
            throw APIError("The server did not sign the upload", 0);
        }
        std::vector<SignedEntry> signedEntries;
        signedEntries.reserve(entries->size());
        std::vector<std::pair<std::size_t, std::string>> keys;
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const API::Answer& entry = (*entries)[k];
            signedEntries.push_back({entry.string("url"), entry.string("contentType"),
                                     entry.string("key"), entry.string("error"), resign, digest});
            if (signedEntries.back().key) keys.emplace_back(batch[k], *signedEntries.back().key);
        }
        journal_.planned(keys);
        return signedEntries;
    }

    bool mayTakeByName(std::size_t i) const { return journal_.byName() && byName_.at(i); }

    std::optional<std::string> sendDirect(std::size_t i, const SignedEntry& entry) {
        // A file that waited past its address's time (behind large files, or paused) gets a
        // fresh one, under the same key while the drive holds it for the run.
        const SignedEntry current =
            clock_.now() < entry.resignAt ? entry : sign(std::span<const std::size_t>(&i, 1)).at(0);
        if (!current.url || !current.contentType) {
            throw APIError(current.refusal ? API::shownText(*current.refusal) : NOT_SIGNED, 0);
        }
        sendVerified(items_[i].file(), current);
        if (current.key) journal_.stored(i, *current.key);
        return current.key;
    }

    // A body the store refused as damaged on the way is sent again, up to as many times as a
    // part is; a file whose bytes never arrive whole fails with the store's word for it.
    void sendVerified(const std::filesystem::path& file, const SignedEntry& entry) {
        for (std::int64_t attempt = 1;; ++attempt) {
            try {
                API::put(file, *entry.url, *entry.contentType, control_, entry.digest);
                return;
            } catch (const APIError& error) {
                if (error.message != API::BODY_DAMAGED ||
                    attempt >= options_.multipart.partRetries) {
                    throw;
                }
            }
        }
    }

    std::optional<std::string> sendMultipart(std::size_t i, Resume resume) {
        const Item& item = items_[i];
        MultipartJournal journal = journal_.multipart(i, resume);
        journal.byName = mayTakeByName(i);
        const auto send = [&] {
            return API::putMultipart(item.file(), into_, std::string(item.relPath()),
                                     mime(item.file()), options_.multipart, &journal);
        };
        std::string key;
        try {
            key = send();
        } catch (const APIError& error) {
            // The drive no longer knows the upload, no longer takes its addresses, or refuses
            // what the journal holds of it (ETags of parts it lacks, a key of another upload):
            // the file starts afresh, and an upload it still knows is given up.
            if (!journal.resume || !refusesJournal(error.status)) throw;
            if (error.status != 404) {
                giveUp(journal.resume->key, journal.resume->uploadId, control_);
            }
            journal_.restart(i);
            journal.resume.reset();
            key = send();
        }
        journal_.stored(i, key);
        return key;
    }

    // The links of the stored files, in key order, asked for a batch at a time; with `out`, each
    // batch is handed on as it arrives and none is kept. Each key's text is made only for its
    // record: the run never holds every key twice, nor a second list of every link.
    std::vector<Recent> links(const RunState& state,
                              const std::function<void(std::vector<Recent>&)>& out) {
        const auto keyAt = [&state](std::size_t k) { return state.key(k); };
        const std::vector<std::uint32_t> order = keyOrder(state.keyCount(), keyAt);
        std::vector<Recent> links;
        if (out) {
            for (std::size_t at = 0; at < order.size(); at += API::BATCH_MAX) {
                const std::size_t end = std::min(order.size(), at + API::BATCH_MAX);
                links.clear();
                for (std::size_t k = at; k < end; ++k) {
                    links.push_back({state.key(order[k]).joined(), {}, 0});
                }
                fetchLinks(links, 0, links.size());
                out(links);
            }
            return {};
        }
        links.reserve(order.size());
        for (std::size_t k : order) links.push_back({state.key(k).joined(), {}, 0});
        for (std::size_t at = 0; at < links.size(); at += API::BATCH_MAX) {
            fetchLinks(links, at, std::min(links.size(), at + API::BATCH_MAX));
        }
        return links;
    }

    // Fills in the links of links[at, end), at most BATCH_MAX, by their names.
    void fetchLinks(std::vector<Recent>& links, std::size_t at, std::size_t end) {
        std::vector<std::string> batch;
        batch.reserve(end - at);
        for (std::size_t k = at; k < end; ++k) batch.push_back(links[k].name);
        std::vector<std::string> urls = API::shareLinks(batch, LINK_DAYS, control_);
        const double now = clock_.now() - REFERENCE_DATE_OFFSET;
        for (std::size_t k = at; k < end; ++k) {
            links[k].url = std::move(urls[k - at]);
            links[k].when = now;
        }
    }

    const std::vector<Item>& items_;
    const std::string& into_;
    const RunOptions& options_;
    RunJournal& journal_;
    const platform::Clock& clock_;
    TransferControl* const control_;
    // Per file, set by takeFacts() and the plan before any task starts, read only after.
    std::vector<Resume> resumes_;
    std::vector<bool> byName_;
};

RunOutcome runFiles(const std::vector<Item>& items, const std::string& into,
                    const Progress& progress, const RunOptions& options, bool keepLinks) {
    std::optional<RunJournal> keptNowhere;
    RunJournal& journal = options.journal
                              ? *options.journal
                              : keptNowhere.emplace(RunJournal::Start(items, into, newRunToken()),
                                                    *options.multipart.clock);
    return Executor(items, into, options, journal).carryOut(progress, keepLinks);
}

}  // namespace

std::vector<bool> storedOnDrive(const std::vector<std::string>& keys) {
    return API::storedKeys(keys);
}

void sortKeys(std::vector<std::string>& keys) {
    const auto keyAt = [&keys](std::size_t i) { return KeyText{keys[i], {}}; };
    std::vector<std::string> sorted;
    sorted.reserve(keys.size());
    for (std::uint32_t i : keyOrder(keys.size(), keyAt)) sorted.push_back(std::move(keys[i]));
    keys = std::move(sorted);
}

std::int64_t totalBytes(const std::vector<Item>& items) {
    std::int64_t total = 0;
    // Uploader's, not std::size, which would give the length of the file's name.
    for (const Item& item : items) total += Uploader::size(item.file());
    return total;
}

std::vector<Recent> run(const std::vector<Item>& items, const std::string& into,
                        const Progress& progress, const RunOptions& options) {
    return runFiles(items, into, progress, options, false).links;
}

RunOutcome runKeepingLinks(const std::vector<Item>& items, const std::string& into,
                           const Progress& progress, const RunOptions& options) {
    return runFiles(items, into, progress, options, true);
}

}  // namespace Uploader
