/*
 * Keeps two maps under one lock: objects seen lately, and when keys were deleted. The caller must
 * give remember() the time its look at the store began, not ended, so that a delete made during
 * the look wins over its result.
 */
#include "drive/s3/recent_objects.h"

namespace drive {

void RecentObjects::remember(const ObjectInfo& object, double seen) {
    std::lock_guard lock(mutex_);
    const auto deleted = deletedAt_.find(object.key);
    // A delete at 100 beats a listing begun at 98 or at 100 itself; one begun at 101 is kept.
    if (deleted != deletedAt_.end() && deleted->second >= seen) return;
    objects_[object.key] = {object, seen};
}

std::optional<ObjectInfo> RecentObjects::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(key);
    if (found == objects_.end() || found->second.at + KEEP_SECONDS <= clock_.now()) {
        return std::nullopt;
    }
    return found->second.object;
}

void RecentObjects::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    objects_.erase(key);
}

void RecentObjects::deleted(const std::string& key) {
    const double now = clock_.now();
    std::lock_guard lock(mutex_);
    objects_.erase(key);
    deletedAt_[key] = now;
}

void RecentObjects::sweep() {
    const double now = clock_.now();
    std::lock_guard lock(mutex_);
    std::erase_if(objects_,
                  [&](const auto& entry) { return entry.second.at + KEEP_SECONDS <= now; });
    std::erase_if(deletedAt_,
                  [&](const auto& entry) { return entry.second + KEEP_SECONDS <= now; });
}

}  // namespace drive
