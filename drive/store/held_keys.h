#pragma once

#include "drive/store/key_hold.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace drive {

// The keys a store holds, each with its hold, and how many of them each session holds, so that
// a session's share is known without counting. `Hold` is a KeyHold or derives from one.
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
        return byKey_.insert_or_assign(key, std::move(hold)).first->second;
    }
    void erase(const std::string& key) {
        const auto it = byKey_.find(key);
        if (it == byKey_.end()) return;
        uncount(it->second.session);
        byKey_.erase(it);
    }
    void eraseLapsed(double now) {
        for (auto it = byKey_.begin(); it != byKey_.end();) {
            if (it->second.until > now) {
                ++it;
                continue;
            }
            uncount(it->second.session);
            it = byKey_.erase(it);
        }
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
    void uncount(const std::string& session) {
        if (session.empty()) return;
        const auto it = bySession_.find(session);
        if (--it->second == 0) bySession_.erase(it);
    }

    std::map<std::string, Hold> byKey_;
    std::map<std::string, std::size_t> bySession_;
};

}  // namespace drive
