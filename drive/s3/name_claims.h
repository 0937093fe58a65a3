#pragma once

#include "drive/s3/s3_client.h"
#include "platform/clock.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace drive {

// Names held across every drive on one bucket. To hold a key, a drive writes a claim record for
// it under the drive's records folder and then lists the record's versions: the oldest claim
// still within its lifetime holds the key, and a drive that finds an older one withdraws its
// own. The store orders the versions of one record, so two drives never both hold a key. (The
// bucket keeps versions, and a store may not honour a conditional create there.) Many keys are
// claimed together: their records are written several at a time, then one listing of each
// folder of records decides them all.
class NameClaims {
  public:
    // A claim lasts as long as any address handed out for the key can still be used.
    NameClaims(const s3::S3Config& config, const platform::Clock& clock, std::int64_t listPage);

    // The claim's version when this drive now holds the key, else nothing. Throws s3::S3Error.
    std::optional<std::string> claim(const std::string& key) const;
    // claim() for each key (all different); in the order of the keys.
    std::vector<std::optional<std::string>> claimAll(const std::vector<std::string>& keys) const;
    // Gives the key up before its time (its upload ended). Throws s3::S3Error.
    void release(const std::string& key, const std::string& version) const;
    // Deletes the claims of every drive past their lifetime. Safe to run from all at once.
    void sweep() const;

  private:
    std::string recordOf(const std::string& key) const;
    // The versions of each record that has any, newest first. Throws s3::S3Error.
    std::map<std::string, std::vector<s3::ObjectVersion>> versionsOfRecords(
        const std::set<std::string>& records) const;

    s3::S3Client client_;
    const platform::Clock& clock_;
    std::int64_t listPage_;
};

// The version of the claim that holds its key, from a claim record's versions (newest first):
// the oldest one within its lifetime; nothing when there is none.
std::optional<std::string> claimHolder(const std::vector<s3::ObjectVersion>& versions, double now);

}  // namespace drive
