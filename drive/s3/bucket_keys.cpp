/*
 * Hands out keys for new files in a shared bucket. A request takes keys in the drive's own room,
 * then lists the folders while writing claims, then confirms the claims while the caller may start
 * on the free keys. Keys that turn out stored or claimed elsewhere are swapped for others, round
 * after round, until each file has one. The vector of taken keys runs through all these steps in
 * the order of the files, and other vectors refer to it by index. A failure gives the taken keys
 * back and leaves as an error of the drive. The mutex here guards only the counts of claim writes.
 */
#include "drive/s3/bucket_keys.h"

#include "drive/common/drive_error.h"
#include "drive/common/limits.h"
#include "drive/s3/name_listing.h"
#include "drive/s3/s3_storage.h"
#include "platform/dispatch.h"

#include <algorithm>
#include <set>

namespace drive {

namespace {

// How many folders the keys are in.
std::size_t foldersOf(const std::vector<std::string>& keys) {
    // Keys "a/x", "a/y" and "b/z" count as 2, and that is what a session is charged for claiming
    // them together.
    std::set<std::string> folders;
    for (const auto& key : keys) folders.insert(folderOf(key));
    return folders.size();
}

}  // namespace

// The clock is kept by reference and must outlive this object.
BucketKeys::BucketKeys(const s3::S3Config& config, const platform::Clock& clock,
                       std::int64_t listPage, SessionShare share)
    : client_(config, clock),
      clock_(clock),
      listPage_(listPage),
      share_(share),
      claims_(config, clock, listPage),
      room_(clock, share.keys) {}

// A key absent from `taken` is known to be free only inside `stretch`; outside it the absence says
// nothing.
struct BucketKeys::FolderNames {
    ListedStretch stretch;
    std::set<std::string> taken;
};

// Pages through one folder until a page reaches `highest` or the names end, so a large folder is
// not read whole for a few names.
BucketKeys::FolderNames BucketKeys::listTaken(const std::string& folder, const std::string& lowest,
                                              const std::string& highest) const {
    FolderNames names;
    // The store lists strictly after the key it is given, so the start lies below `lowest` for
    // `lowest` itself to be seen.
    names.stretch.after = justBelow(lowest);
    s3::ListQuery query{folder, names.stretch.after, "", true, listPage_};
    try {
        while (true) {
            const s3::Listing page = client_.listObjects(query);
            for (const auto& object : page.objects) {
                names.taken.insert(object.key);
                names.stretch.through = std::max(names.stretch.through, object.key);
            }
            // Subfolders move the listed stretch on, though they are no taken file keys; a page
            // may hold nothing else.
            for (const auto& sub : page.folders) {
                names.stretch.through = std::max(names.stretch.through, sub);
            }
            if (page.nextToken.empty()) {
                names.stretch.complete = true;
                break;
            }
            // Names come in key order: with `highest` at "a/m", a page that ends at "a/p" has
            // shown all the wanted range.
            if (names.stretch.through >= highest) break;
            query.continuationToken = page.nextToken;
        }
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
    return names;
}

// Files of one folder share one listing, which spans from the smallest stem among them to the
// largest wanted key.
BucketKeys::Listed BucketKeys::listFolders(const std::vector<Storage::WantedPut>& files) const {
    std::map<std::string, std::pair<std::string, std::string>> spans;
    for (const auto& file : files) {
        const std::string stem = stemOf(file.key);
        auto [entry, fresh] = spans.try_emplace(folderOf(file.key), stem, file.key);
        if (!fresh) {
            entry->second.first = std::min(entry->second.first, stem);
            entry->second.second = std::max(entry->second.second, file.key);
        }
    }
    std::map<std::string, FolderNames> listed;
    for (const auto& [folder, span] : spans) {
        listed.emplace(folder, listTaken(folder, span.first, span.second));
    }
    return listed;
}

// Asks the store about a single key only when the listing cannot answer, at the cost of one
// request for each such key.
bool BucketKeys::storedAt(const Listed& listed, const std::string& key) const {
    const auto names = listed.find(folderOf(key));
    if (names != listed.end() && names->second.stretch.covers(key)) {
        return names->second.taken.contains(key);
    }
    return client_.headObject(key).has_value();
}

// Each round claims the keys at `unclaimed`, keeps those won and swaps the rest, which make up the
// next round. `toClaim` runs parallel to `unclaimed`: claims[c] belongs to taken[unclaimed[c]].
// Keys lost in a round stay in `unavailable`, so later rounds of this call pass them over.
void BucketKeys::claimKeys(std::vector<KeyRoom::Taken>& taken, std::vector<std::size_t> unclaimed,
                           const std::vector<Storage::WantedPut>& files, double seconds,
                           const std::string& run, const std::string& session,
                           const KeyRoom::Stored& stored) {
    std::set<std::string> unavailable;
    for (const KeyRoom::Taken& key : taken) unavailable.insert(key.key);
    std::vector<std::string> toClaim;
    for (std::size_t i : unclaimed) toClaim.push_back(taken[i].key);
    while (!unclaimed.empty()) {
        // Charged before the write, so that a session over its share writes nothing.
        countClaimWrites(session, foldersOf(toClaim));
        const auto claims = claims_.claimAll(toClaim);
        std::vector<std::size_t> again;
        for (std::size_t c = 0; c < unclaimed.size(); ++c) {
            const std::size_t i = unclaimed[c];
            if (claims[c]) {
                room_.setClaim(taken[i].key, *claims[c]);
            } else {
                again.push_back(i);
            }
        }
        takeAgain(taken, again, files, seconds, run, session, unavailable, stored);
        toClaim.clear();
        for (std::size_t i : again) toClaim.push_back(taken[i].key);
        unclaimed = std::move(again);
    }
}

void BucketKeys::takeAgain(std::vector<KeyRoom::Taken>& taken, const std::vector<std::size_t>& lost,
                           const std::vector<Storage::WantedPut>& files, double seconds,
                           const std::string& run, const std::string& session,
                           std::set<std::string>& unavailable, const KeyRoom::Stored& stored) {
    for (std::size_t i : lost) {
        // Given up now: not the request's to give back any more.
        room_.release(taken[i].key);
        // Cleared before the loop below, whose take may throw: reserve then passes the whole
        // vector to giveBack, and a released key may by then be held by someone else.
        taken[i].fresh = false;
    }
    for (std::size_t i : lost) {
        taken[i] = room_.take(files[i], seconds, run, session, unavailable, stored);
        unavailable.insert(taken[i].key);
    }
}

// A sliding window of write times for each session; requests without a session are not counted.
// With a share of 10, 8 writes in the window and 3 more wanted, 11 exceeds 10 and the call throws.
// The check comes before the insert, so a refused request uses up nothing.
void BucketKeys::countClaimWrites(const std::string& session, std::size_t writes) {
    if (session.empty()) return;
    const double now = clock_.now();
    std::lock_guard lock(mutex_);
    std::deque<double>& times = claimWrites_[session];
    while (!times.empty() && times.front() + STALE_UPLOAD_SECONDS <= now) times.pop_front();
    if (times.size() + writes > share_.claimWrites) throw tooManyClaims(share_.claimWrites);
    times.insert(times.end(), writes, now);
}

std::vector<std::string> BucketKeys::reserve(const std::vector<Storage::WantedPut>& files,
                                             double seconds, const std::string& run,
                                             const std::string& session,
                                             const WhileClaiming& whileClaiming) {
    room_.requireRoom(session, files.size());
    for (const auto& file : files) requireFileKey(file.key);
    std::vector<KeyRoom::Taken> taken;
    try {
        // Keys are taken as if nothing were stored under them, and claimed while the folders are
        // listed; a key the listing then shows taken is given up and another claimed in turn.
        taken =
            room_.takeAll(files, seconds, run, session, [](const std::string&) { return false; });
        std::vector<std::size_t> unclaimed;
        std::vector<std::string> toClaim;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            // A hold that already carries a claim needs no second one; its index stays out of
            // `unclaimed`.
            const auto hold = room_.find(taken[i].key);
            if (hold && !hold->claim.empty()) continue;
            unclaimed.push_back(i);
            toClaim.push_back(taken[i].key);
        }
        // Must precede the parallel work, as a refusal after it would come too late to stop the
        // write.
        countClaimWrites(session, foldersOf(toClaim));
        Listed listed;
        NameClaims::Written written;
        platform::allAtOnce({[&] { listed = listFolders(files); },
                             [&] {
                                 if (!toClaim.empty()) written = claims_.write(toClaim);
                             }});
        // Refers to `listed`, so it is made only once the listing is filled in, and both must
        // outlive its uses below.
        const KeyRoom::Stored stored = [&](const std::string& key) {
            return storedAt(listed, key);
        };
        std::vector<bool> free(taken.size());
        std::vector<std::string> freeKeys;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            free[i] = !stored(taken[i].key);
            if (free[i]) freeKeys.push_back(taken[i].key);
        }
        std::vector<std::optional<std::string>> claims;
        // Confirming needs the finished write from the step before, so only the caller's work can
        // run beside it.
        platform::allAtOnce({[&] {
                                 if (!toClaim.empty()) claims = claims_.confirm(written);
                             },
                             [&] {
                                 if (whileClaiming && !freeKeys.empty()) whileClaiming(freeKeys);
                             }});
        std::vector<std::size_t> again;
        // A claim won on a key that proved stored is not recorded, as that key is given up below.
        for (std::size_t c = 0; c < unclaimed.size(); ++c) {
            const std::size_t i = unclaimed[c];
            if (free[i] && claims[c]) room_.setClaim(taken[i].key, *claims[c]);
        }
        // `unclaimed` is in ascending order, so `next` walks it in step with `c`. With 3 keys
        // taken and `unclaimed` {0, 2}, key 1 counts as won without a look at `claims`, and key 2
        // reads claims[1]. A key that had its claim already is still swapped if the listing shows
        // it stored.
        for (std::size_t c = 0, next = 0; c < taken.size(); ++c) {
            const bool claimed = next < unclaimed.size() && unclaimed[next] == c;
            const bool won = !claimed || claims[next];
            if (claimed) ++next;
            if (!free[c] || !won) again.push_back(c);
        }
        std::set<std::string> unavailable;
        for (const KeyRoom::Taken& key : taken) unavailable.insert(key.key);
        // From here keys are chosen with the real `stored`, unlike the first round, and the
        // replacements still need claims of their own.
        takeAgain(taken, again, files, seconds, run, session, unavailable, stored);
        if (!again.empty()) claimKeys(taken, again, files, seconds, run, session, stored);
    } catch (...) {
        // A claim made for a key given back lapses on its own.
        room_.giveBack(taken);
        // Rethrown inside the handler so that only store errors are translated; others, such as a
        // refused share, leave as they are.
        try {
            throw;
        } catch (const s3::S3Error& error) {
            throw storeError(error);
        }
    }
    std::vector<std::string> keys;
    keys.reserve(taken.size());
    for (const KeyRoom::Taken& key : taken) keys.push_back(key.key);
    return keys;
}

// Does nothing for a key the drive does not hold. `hold` is a copy, so its claim can still be read
// after the room lets the key go, and the local hold ends even when the store fails.
void BucketKeys::release(const std::string& key) {
    const auto hold = room_.find(key);
    if (!hold) return;
    room_.release(key);
    const std::string& claim = hold->claim;
    if (claim.empty()) return;
    try {
        claims_.release(key, claim);
    } catch (const s3::S3Error&) {
        // The claim lapses on its own.
    }
}

void BucketKeys::sweep() {
    const double now = clock_.now();
    room_.sweep();
    {
        std::lock_guard lock(mutex_);
        for (auto it = claimWrites_.begin(); it != claimWrites_.end();) {
            std::deque<double>& times = it->second;
            while (!times.empty() && times.front() + STALE_UPLOAD_SECONDS <= now) times.pop_front();
            // Sessions with no writes left in the window lose their entry, or the map would grow
            // with each session ever seen.
            it = times.empty() ? claimWrites_.erase(it) : std::next(it);
        }
    }
    // Runs after the lock is dropped, so requests that count their writes do not wait for it.
    claims_.sweep();
}

}  // namespace drive
