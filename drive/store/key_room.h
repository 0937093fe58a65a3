#pragma once

#include "drive/store/held_keys.h"
#include "drive/store/key_hold.h"
#include "drive/store/storage.h"
#include "platform/clock.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace drive {

// The keys a store holds for files not stored yet, and the one rule by which both stores hand
// them out. They differ only in how they answer "is an object stored under this key".
//
// A key handed out is held for a while (as long as the address made for it can be used), so
// that no one else gets it. A file gets, by its KeyRequest:
//   HeldKey   the key it names, while held for the same run and name and nothing is stored
//             under it;
//   ByName    a key held for the same run and name (the lowest first), while nothing is stored
//             under it;
//   otherwise the wanted name when it is free, else its first free numbered form: "a (2).txt",
//             "a (3).txt" … up to NUMBERED_NAMES_MAX.
// A key is free when no object is stored under it, no other file of the same request has it,
// and no live hold keeps it (keepsOff). Numbering goes on from the number that last served the
// name rather than from 2 again, so that n files of one name cost about n questions, not n²/2;
// numbers below it come back once lapsed holds are swept.
//
// Threads: every method may be called from any thread. The room never asks the store under its
// own lock, so a store may call it while holding its own lock, and answer the question by taking
// that lock.
class KeyRoom {
  public:
    // Whether an object is stored under the key. May ask over the network; what it throws passes
    // through.
    using Stored = std::function<bool(const std::string& key)>;

    // A key taken for a file; `fresh` when it was not held for the file's run before.
    struct Taken {
        std::string key;
        bool fresh = true;
    };

    // A session holds at most `keysPerSession` keys at once.
    KeyRoom(const platform::Clock& clock, std::size_t keysPerSession);

    // Holds a key for the file for `seconds`, for `run` (the client's token, empty for none) and
    // `session` (a sessionId, empty for the drive's own). Keys in `unavailable` are passed over.
    // The session's share is checked by takeAll, not here.
    // Throws DriveError: 400 when the name or its numbered form is not usable, 409 when no
    // numbered form is free, 429 when the session holds as many keys as it may.
    Taken take(const Storage::WantedPut& file, double seconds, const std::string& run,
               const std::string& session, const std::set<std::string>& unavailable,
               const Stored& stored);
    // A key for each file of a request, in order, each a key of its own; all or none: when one
    // fails, the keys taken for the others are given back. Refuses the whole request (429) when
    // the session may not hold that many keys more.
    std::vector<Taken> takeAll(const std::vector<Storage::WantedPut>& files, double seconds,
                               const std::string& run, const std::string& session,
                               const Stored& stored);
    // Ends the holds taken fresh; keys held for the run before keep their holds.
    void giveBack(const std::vector<Taken>& keys);

    // Throws DriveError 429 when the session may not hold `keys` keys more.
    void requireRoom(const std::string& session, std::size_t keys);
    // Holds the key, in place of any earlier hold on it.
    void put(const std::string& key, KeyHold hold);
    // The key's hold, lapsed or not.
    std::optional<KeyHold> find(const std::string& key) const;
    // Notes the claim that holds the key in a shared bucket, while the key is held. Whether it is.
    bool setClaim(const std::string& key, const std::string& claim);
    // Ends the hold on the key: its object is stored or its upload ended.
    void release(const std::string& key);
    // Lets lapsed holds go; numbering may then start low again.
    void sweep();

  private:
    // Per wanted name, the last key held for the run that a request tried to hand out by name.
    // A key tried once stays unfit for the rest of the request (taken by one of its files, not
    // held, or stored), so the next file of the name goes on after it.
    using TriedByName = std::map<std::string, std::string>;

    // As take; with `tried`, held keys a file of the same request tried already are passed over.
    Taken takeKey(const Storage::WantedPut& file, double seconds, const std::string& run,
                  const std::string& session, const std::set<std::string>& unavailable,
                  const Stored& stored, TriedByName* tried);
    // Holds `key` like `hold` for `seconds` unless it is unavailable, kept off or stored;
    // `again`: only when it is held for the same run and name already.
    std::optional<Taken> tryKey(const std::string& key, bool again, double seconds,
                                const KeyHold& hold, const std::set<std::string>& unavailable,
                                const Stored& stored);

    const platform::Clock& clock_;
    const std::size_t keysPerSession_;
    mutable std::mutex mutex_;
    HeldKeys<KeyHold> held_;
    // For each name that was numbered, the number to try first next time.
    std::map<std::string, int> nextNumber_;
};

}  // namespace drive
