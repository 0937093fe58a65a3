#include "drive/s3/bucket_keys.h"

#include "drive/common/drive_error.h"
#include "drive/common/limits.h"
#include "drive/s3/name_listing.h"
#include "drive/s3/s3_storage.h"

#include <algorithm>
#include <set>

namespace drive {

BucketKeys::BucketKeys(const s3::S3Config& config, const platform::Clock& clock,
                       std::int64_t listPage, SessionShare share)
    : client_(config, clock),
      clock_(clock),
      listPage_(listPage),
      share_(share),
      claims_(config, clock, listPage),
      room_(clock, share.keys) {}

struct BucketKeys::FolderNames {
    ListedStretch stretch;
    std::set<std::string> taken;
};

BucketKeys::FolderNames BucketKeys::listTaken(const std::string& folder, const std::string& lowest,
                                              const std::string& highest) const {
    FolderNames names;
    names.stretch.after = justBelow(lowest);
    s3::ListQuery query{folder, names.stretch.after, "", true, listPage_};
    try {
        while (true) {
            const s3::Listing page = client_.listObjects(query);
            for (const auto& object : page.objects) {
                names.taken.insert(object.key);
                names.stretch.through = std::max(names.stretch.through, object.key);
            }
            for (const auto& sub : page.folders) {
                names.stretch.through = std::max(names.stretch.through, sub);
            }
            if (page.nextToken.empty()) {
                names.stretch.complete = true;
                break;
            }
            if (names.stretch.through >= highest) break;
            query.continuationToken = page.nextToken;
        }
    } catch (const s3::S3Error& error) {
        throw storeError(error);
    }
    return names;
}

BucketKeys::Listed BucketKeys::listFolders(const std::vector<Storage::WantedPut>& files) const {
    std::map<std::string, std::pair<std::string, std::string>> spans;
    for (const auto& file : files) {
        requireFileKey(file.key);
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

bool BucketKeys::storedAt(const Listed& listed, const std::string& key) const {
    const auto names = listed.find(folderOf(key));
    if (names != listed.end() && names->second.stretch.covers(key)) {
        return names->second.taken.contains(key);
    }
    return client_.headObject(key).has_value();
}

void BucketKeys::claimKeys(std::vector<KeyRoom::Taken>& taken,
                           const std::vector<Storage::WantedPut>& files, double seconds,
                           const std::string& run, const std::string& session,
                           const KeyRoom::Stored& stored) {
    std::vector<std::size_t> unclaimed;
    std::vector<std::string> toClaim;
    std::set<std::string> unavailable;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        unavailable.insert(taken[i].key);
        const auto hold = room_.find(taken[i].key);
        if (hold && !hold->claim.empty()) continue;
        unclaimed.push_back(i);
        toClaim.push_back(taken[i].key);
    }
    while (!unclaimed.empty()) {
        std::set<std::string> folders;
        for (const auto& key : toClaim) folders.insert(folderOf(key));
        countClaimWrites(session, folders.size());
        const auto claims = claims_.claimAll(toClaim);
        std::vector<std::size_t> again;
        toClaim.clear();
        for (std::size_t c = 0; c < unclaimed.size(); ++c) {
            const std::size_t i = unclaimed[c];
            if (claims[c]) {
                room_.setClaim(taken[i].key, *claims[c]);
            } else {
                // Given up now: not the request's to give back any more.
                room_.release(taken[i].key);
                taken[i].fresh = false;
                again.push_back(i);
            }
        }
        for (std::size_t i : again) {
            taken[i] = room_.take(files[i], seconds, run, session, unavailable, stored);
            unavailable.insert(taken[i].key);
            toClaim.push_back(taken[i].key);
        }
        unclaimed = std::move(again);
    }
}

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
                                             const std::string& session) {
    room_.requireRoom(session, files.size());
    std::vector<KeyRoom::Taken> taken;
    try {
        const Listed listed = listFolders(files);
        const KeyRoom::Stored stored = [&](const std::string& key) {
            return storedAt(listed, key);
        };
        taken = room_.takeAll(files, seconds, run, session, stored);
        claimKeys(taken, files, seconds, run, session, stored);
    } catch (...) {
        // A claim made for a key given back lapses on its own.
        room_.giveBack(taken);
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
            it = times.empty() ? claimWrites_.erase(it) : std::next(it);
        }
    }
    claims_.sweep();
}

}  // namespace drive
