#pragma once

#include "drive/store/key_hold.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace drive {

// The keys a store holds, each with its hold, how many of them each session holds, and which
// keys are held for each run and name, so that neither is found by counting or numbering.
// `Hold` is a KeyHold or derives from one.
template <class Hold>
class HeldKeys {
  public:
    Hold* find(const std::string& key) {
        const auto it = byKey_.find(key);
        return it == byKey_.end() ? nullptr : &it->second;
    }
    const Hold* find(const std::string& key) const {
        const auto it = byKey_.find(key);
        return it == byKey_.end() ? nullptr : &it->second;
    }
    bool contains(const std::string& key) const { return byKey_.contains(key); }

    // Holds the key, in place of any earlier hold on it.
    Hold& put(const std::string& key, Hold hold) {
        erase(key);
        if (!hold.session.empty()) ++bySession_[hold.session];
        if (!hold.run.empty()) byRunName_[{hold.run, hold.wanted}].insert(key);
        return byKey_.insert_or_assign(key, std::move(hold)).first->second;
    }
    void erase(const std::string& key) {
        const auto it = byKey_.find(key);
        if (it == byKey_.end()) return;
        uncount(key, it->second);
        byKey_.erase(it);
    }
    void eraseLapsed(double now) {
        for (auto it = byKey_.begin(); it != byKey_.end();) {
            if (it->second.until > now) {
                ++it;
                continue;
            }
            uncount(it->first, it->second);
            it = byKey_.erase(it);
        }
    }

    // The first key held for the run (not empty) and the wanted name that comes after `after`
    // (from the first when none), lapsed ones included until they are erased; in the order
    // shortest first, then by bytes, so that "a (2).txt" comes before "a (10).txt". One step
    // costs the logarithm of the keys held, so that a request of n files of one name, each
    // going on from where the one before stopped, costs n steps, not n².
    std::optional<std::string> nextHeldFor(const std::string& run, const std::string& wanted,
                                           const std::optional<std::string>& after) const {
        const auto it = byRunName_.find({run, wanted});
        if (it == byRunName_.end()) return std::nullopt;
        const auto next = after ? it->second.upper_bound(*after) : it->second.begin();
        if (next == it->second.end()) return std::nullopt;
        return *next;
    }

    // The keys the session holds, lapsed ones included until they are erased.
    std::size_t heldBy(const std::string& session) const {
        const auto it = bySession_.find(session);
        return it == bySession_.end() ? 0 : it->second;
    }

    // Throws DriveError 429 when the session may not hold `more` keys besides those it holds:
    // a session holds at most `max`. Holds that lapsed are let go first. A request of no session
    // (the drive's own) is not counted.
    void requireRoom(const std::string& session, std::size_t more, std::size_t max, double now) {
        if (session.empty() || heldBy(session) + more <= max) return;
        eraseLapsed(now);
        if (heldBy(session) + more > max) throw tooManyHeld(max);
    }

  private:
    void uncount(const std::string& key, const Hold& hold) {
        if (!hold.session.empty()) {
            const auto it = bySession_.find(hold.session);
            if (--it->second == 0) bySession_.erase(it);
        }
        if (!hold.run.empty()) {
            const auto it = byRunName_.find({hold.run, hold.wanted});
            it->second.erase(key);
            if (it->second.empty()) byRunName_.erase(it);
        }
    }

    std::map<std::string, Hold> byKey_;
    std::map<std::string, std::size_t> bySession_;
    struct ShortestFirst {
        bool operator()(const std::string& a, const std::string& b) const {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        }
    };
    std::map<std::pair<std::string, std::string>, std::set<std::string, ShortestFirst>> byRunName_;
};

}  // namespace drive
