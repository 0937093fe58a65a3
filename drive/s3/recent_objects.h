#pragma once

#include "drive/store/store.h"
#include "platform/clock.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace drive {

// Objects this drive stored or listed moments ago, answered without asking the store, and keys
// deleted moments ago, which no listing begun before the delete answers for. An object is
// answered from here for KEEP_SECONDS: its link names its version, so an object deleted
// meanwhile through another drive gets a link that does not work, never one that serves other
// bytes. Guards itself.
class RecentObjects {
  public:
    static constexpr double KEEP_SECONDS = 60;

    explicit RecentObjects(const platform::Clock& clock) : clock_(clock) {}

    // Keeps the object as found by a look that began at `seen`, unless its key was deleted since.
    void remember(const ObjectInfo& object, double seen);
    // The object under the key, when seen within KEEP_SECONDS.
    std::optional<ObjectInfo> find(const std::string& key) const;
    // Forgets the object: it is about to change.
    void forget(const std::string& key);
    // Forgets the object, and answers for its key from no look begun before now.
    void deleted(const std::string& key);
    // Lets go what is older than KEEP_SECONDS.
    void sweep();

  private:
    struct Seen {
        ObjectInfo object;
        double at = 0;
    };

    const platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Seen> objects_;
    std::map<std::string, double> deletedAt_;
};

}  // namespace drive
