/*
 * Hands out keys for files about to be uploaded and remembers who holds them until when. take and
 * takeAll both go through takeKey, which proposes one key after another, and tryKey, which alone
 * decides whether a proposed key can be held and then holds it. The holds and the next numbers are
 * shared state under one mutex, which is let go whenever the store is asked what it has. The mutex
 * is not recursive, so no method here may call another that locks while it holds it.
 */
#include "drive/store/key_room.h"

#include "drive/common/drive_error.h"
#include "drive/common/limits.h"
#include "drive/store/keys.h"

#include <algorithm>

namespace drive {

KeyRoom::KeyRoom(const platform::Clock& clock, std::size_t keysPerSession)
    : clock_(clock), keysPerSession_(keysPerSession) {}

std::optional<KeyRoom::Taken> KeyRoom::tryKey(const std::string& key, bool again, double seconds,
                                              const KeyHold& hold,
                                              const std::set<std::string>& unavailable,
                                              const Stored& stored) {
    if (unavailable.contains(key)) return std::nullopt;
    // Whether the hold on the key, if any, lets the file have it: a key held for the run and
    // name goes to the file only when asked for again, a free one only when not.
    const auto admits = [&](const KeyHold* earlier, double now) {
        // Asking again needs a live hold: a missing or lapsed one gives no claim to the key, and
        // the file must then get it as a free one.
        if (again)
            return earlier && earlier->until > now &&
                   !keepsOff(*earlier, now, hold.run, hold.wanted);
        // The empty run makes every live hold keep the key off, even one of this same run. Two
        // files of one name in a run thus never share a key by way of the free path.
        return !earlier || !keepsOff(*earlier, now, "", hold.wanted);
    };
    {
        std::lock_guard lock(mutex_);
        if (!admits(held_.find(key), clock_.now())) return std::nullopt;
    }
    // Asked without the lock: the store may have to ask over the network, or take its own lock.
    if (stored(key)) return std::nullopt;
    // The hold may have changed while the store was asked, so it is looked up and judged afresh
    // with a new time. This check and the put below stay under one lock, or two requests could
    // both take the key.
    std::lock_guard lock(mutex_);
    const double now = clock_.now();
    const KeyHold* earlier = held_.find(key);
    // Taken meanwhile by another request.
    if (!admits(earlier, now)) return std::nullopt;
    KeyHold fresh = hold;
    fresh.until = now + seconds;
    // A key held for the same run keeps the claim the store has on it already.
    if (again) fresh.claim = earlier->claim;
    // put erases the earlier hold, so `earlier` must not be used after this; its claim had to be
    // copied before.
    held_.put(key, std::move(fresh));
    return Taken{key, !again};
}

KeyRoom::Taken KeyRoom::take(const Storage::WantedPut& file, double seconds, const std::string& run,
                             const std::string& session, const std::set<std::string>& unavailable,
                             const Stored& stored) {
    return takeKey(file, seconds, run, session, unavailable, stored, nullptr);
}

KeyRoom::Taken KeyRoom::takeKey(const Storage::WantedPut& file, double seconds,
                                const std::string& run, const std::string& session,
                                const std::set<std::string>& unavailable, const Stored& stored,
                                TriedByName* tried) {
    requireUsableKey(file.key);
    // The time is a placeholder that tryKey replaces. The wanted name stays file.key even when a
    // numbered key is taken, so that a later request by name finds the hold.
    const KeyHold hold{0, run, file.key, session, file.contentType, ""};
    const KeyRequest& request = file.request;
    // A named key that cannot be had again is no error: the file goes on to the wanted name and
    // its numbered forms.
    if (request.kind == KeyRequest::Kind::HeldKey && !request.held.empty()) {
        if (auto taken = tryKey(request.held, true, seconds, hold, unavailable, stored)) {
            return *taken;
        }
    }
    if (request.kind == KeyRequest::Kind::ByName && !run.empty()) {
        std::optional<std::string> key;
        if (tried) {
            const auto last = tried->find(file.key);
            if (last != tried->end()) key = last->second;
        }
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // `key` is both the place to go on from and the result. The lock ends with this
                // block because tryKey takes it itself.
                key = held_.nextHeldFor(run, file.key, key);
            }
            if (!key) break;
            // Noted before the try, so that a key that fails is passed over by the request's next
            // file too.
            if (tried) (*tried)[file.key] = *key;
            if (auto taken = tryKey(*key, true, seconds, hold, unavailable, stored)) return *taken;
        }
    }
    if (auto taken = tryKey(file.key, false, seconds, hold, unavailable, stored)) return *taken;
    int first = 2;
    {
        std::lock_guard lock(mutex_);
        const auto next = nextNumber_.find(file.key);
        if (next != nextNumber_.end()) first = std::max(first, next->second);
    }
    // If "a (4).txt" was the last taken, the search starts at 5 and does not ask the store about 2
    // to 4.
    for (int n = first; n <= NUMBERED_NAMES_MAX; ++n) {
        const std::string key = candidateKey(file.key, n);
        requireUsableKey(key);
        if (auto taken = tryKey(key, false, seconds, hold, unavailable, stored)) {
            std::lock_guard lock(mutex_);
            int& next = nextNumber_[file.key];
            // Another thread may have got further meanwhile, so the number only moves up.
            next = std::max(next, n + 1);
            return *taken;
        }
    }
    throw DriveError(409, "Too many files are named " + quotedKey(file.key));
}

std::vector<KeyRoom::Taken> KeyRoom::takeAll(const std::vector<Storage::WantedPut>& files,
                                             double seconds, const std::string& run,
                                             const std::string& session, const Stored& stored) {
    requireRoom(session, files.size());
    std::vector<Taken> taken;
    taken.reserve(files.size());
    // Two files of one request may want one name (dropped from two folders): each gets a key.
    std::set<std::string> picked;
    TriedByName tried;
    try {
        for (const Storage::WantedPut& file : files) {
            taken.push_back(takeKey(file, seconds, run, session, picked, stored, &tried));
            picked.insert(taken.back().key);
        }
    } catch (...) {
        // `taken` has only the files that succeeded; the one that threw holds nothing.
        giveBack(taken);
        throw;
    }
    return taken;
}

void KeyRoom::giveBack(const std::vector<Taken>& keys) {
    std::lock_guard lock(mutex_);
    for (const Taken& taken : keys) {
        if (taken.fresh) held_.erase(taken.key);
    }
}

void KeyRoom::requireRoom(const std::string& session, std::size_t keys) {
    const double now = clock_.now();
    std::lock_guard lock(mutex_);
    held_.requireRoom(session, keys, keysPerSession_, now);
}

void KeyRoom::put(const std::string& key, KeyHold hold) {
    std::lock_guard lock(mutex_);
    held_.put(key, std::move(hold));
}

std::optional<KeyHold> KeyRoom::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const KeyHold* hold = held_.find(key);
    if (!hold) return std::nullopt;
    // A copy, since a pointer into the map could dangle once the lock is released.
    return *hold;
}

bool KeyRoom::setClaim(const std::string& key, const std::string& claim) {
    std::lock_guard lock(mutex_);
    KeyHold* hold = held_.find(key);
    if (!hold) return false;
    hold->claim = claim;
    return true;
}

void KeyRoom::release(const std::string& key) {
    std::lock_guard lock(mutex_);
    held_.erase(key);
}

void KeyRoom::sweep() {
    const double now = clock_.now();
    std::lock_guard lock(mutex_);
    held_.eraseLapsed(now);
    // All numbers go, not just those of lapsed holds; the next search merely starts at 2 again and
    // passes over keys still in use.
    nextNumber_.clear();
}

}  // namespace drive
