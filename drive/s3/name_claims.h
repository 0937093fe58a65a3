#pragma once

#include "drive/s3/s3_client.h"
#include "platform/clock.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace drive {

// Names held across every drive on one bucket. To hold keys of one folder, a drive writes a new
// version of that folder's claim record, listing the keys, and then lists the record's versions:
// a key is held by the oldest version still within its lifetime that lists it, so a drive gives
// up the keys an older version lists. The store orders the versions of one record, so two
// drives never both hold a key. (The bucket keeps versions, and a store may not honour a
// conditional create there.) A batch of keys costs one write and one listing per folder; what
// another drive's versions list is read once and remembered, since a version never changes.
class NameClaims {
  public:
    // A claim lasts as long as any address handed out for the key can still be used.
    NameClaims(const s3::S3Config& config, const platform::Clock& clock, std::int64_t listPage);

    // Claims written and not yet confirmed: one version of each folder's record.
    struct Written {
        struct Folder {
            std::string record;
            std::string version;
            std::vector<std::size_t> indices;  // of the keys it lists
        };
        std::vector<std::string> keys;
        std::vector<Folder> folders;
    };

    // For each key (all different), the version of this drive's claim when it now holds the
    // key, else nothing: write() and then confirm(). Throws s3::S3Error.
    std::vector<std::optional<std::string>> claimAll(const std::vector<std::string>& keys) const {
        return confirm(write(keys));
    }
    // Writes the claim of each folder of the keys (all different), all folders at once: one
    // round trip. The keys are held by nothing yet. Throws s3::S3Error.
    Written write(const std::vector<std::string>& keys) const;
    // For each key written, the version of this drive's claim when it now holds the key, else
    // nothing: one listing of each folder's record, all at once. Throws s3::S3Error.
    std::vector<std::optional<std::string>> confirm(const Written& written) const;
    // Gives the key up before its time (its upload ended), when the claim was made for it alone;
    // a claim of several keys lapses instead. Throws s3::S3Error.
    void release(const std::string& key, const std::string& version) const;
    // Deletes the claims of every drive past their lifetime. Safe to run from all at once.
    void sweep() const;
    // When the claim that holds the key now was written, by any drive, if that was at or after
    // `since` (the store's time); nothing when no claim holds it or an older one does. Throws
    // s3::S3Error.
    std::optional<double> heldSince(const std::string& key, double since) const;

  private:
    // For the keys of one folder's claim, whether no older live claim lists them.
    std::vector<bool> wonInFolder(const std::string& record, const std::string& version,
                                  const std::vector<std::string>& keys) const;
    // The keys a version of the record lists, read once.
    std::vector<std::string> keysOf(const std::string& record, const std::string& version) const;
    void remember(const std::string& version, std::vector<std::string> keys) const;

    s3::S3Client client_;
    const platform::Clock& clock_;
    std::int64_t listPage_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::vector<std::string>> keysByVersion_;
};

// The versions of a claim record older than `mine` and still within their lifetime, from the
// record's versions (newest first). Throws std::runtime_error when `mine` is not among them.
std::vector<std::string> olderLiveClaims(const std::vector<s3::ObjectVersion>& versions,
                                         const std::string& mine, double now);

}  // namespace drive
