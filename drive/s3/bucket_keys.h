#pragma once

#include "drive/s3/name_claims.h"
#include "drive/s3/s3_client.h"
#include "drive/store/key_hold.h"
#include "drive/store/key_room.h"
#include "drive/store/storage.h"
#include "platform/clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace drive {

// Keys for new files in a bucket that several drives may serve. A key is free only when the
// store has no object under it and no address handed out for it, by any drive on the bucket,
// can still be used. Keys are handed out by the rule of KeyRoom, which asks one listing of each
// folder what is stored (keys the listing did not reach are asked about one by one), and then
// claimed in the bucket (NameClaims), so that a restart forgets nothing.
//
// The listing and the claim's write go to the store at once, the keys taken as if nothing were
// stored; the claim is then confirmed, while the caller may already start on the keys the
// listing shows free (whileClaiming). So a request costs two round trips when its names are
// free, and more only for a name found taken, which is given up and another claimed in turn.
// Claiming before the listing is seen keeps the rule: an object stored under the key after the
// listing began came through an address another drive signed under its claim, which is either
// newer than this one (and then that drive gave the key up) or older, and then still live when
// this one is confirmed (a claim outlives every address signed under it by a day), so seen.
//
// A key is held for its session until the drive sees its object stored or its addresses expire;
// its claim in the bucket lapses in its time, so that no other drive hands the key out from a
// listing made before the PUT. Guards itself.
class BucketKeys {
  public:
    BucketKeys(const s3::S3Config& config, const platform::Clock& clock, std::int64_t listPage,
               SessionShare share);

    // Told the keys found free while their claims are confirmed, on a thread of its own; a key
    // it was told may still be given up. What it throws fails the request.
    using WhileClaiming = std::function<void(const std::vector<std::string>& keys)>;

    // Free keys for the files, in order, held for `seconds` and claimed; all or none. Lists what
    // each folder holds while claiming a key for each file, then confirms the claims, taking
    // another key for those found taken or claimed first by another drive. Throws DriveError.
    std::vector<std::string> reserve(const std::vector<Storage::WantedPut>& files, double seconds,
                                     const std::string& run, const std::string& session,
                                     const WhileClaiming& whileClaiming = {});
    // The key's hold, while the drive holds it.
    std::optional<KeyHold> find(const std::string& key) const { return room_.find(key); }
    // An object is stored under the key: the store keeps it taken from now on, and its claim
    // lapses in its time.
    void stored(const std::string& key) { room_.release(key); }
    // Ends the hold on a key whose upload ended, and its claim in the bucket.
    void release(const std::string& key);
    // When the claim that holds the key now was written, by any drive, if at or after `since`
    // (see NameClaims::heldSince). Throws s3::S3Error.
    std::optional<double> heldSince(const std::string& key, double since) const {
        return claims_.heldSince(key, since);
    }
    // Drops lapsed holds and counts, and the claims of every drive past their lifetime.
    void sweep();

  private:
    // What one listing of a folder found taken.
    struct FolderNames;
    using Listed = std::map<std::string, FolderNames>;

    // One listing per folder of the files, from the lowest wanted name to past the highest.
    Listed listFolders(const std::vector<Storage::WantedPut>& files) const;
    FolderNames listTaken(const std::string& folder, const std::string& lowest,
                          const std::string& highest) const;
    // Whether an object is stored under the key, as the listing of its folder says; keys past
    // the listed stretch are asked about one by one.
    bool storedAt(const Listed& listed, const std::string& key) const;
    // Claims the keys taken at `unclaimed`; a key another drive claimed first is given up and
    // another key taken for its file and claimed in turn.
    void claimKeys(std::vector<KeyRoom::Taken>& taken, std::vector<std::size_t> unclaimed,
                   const std::vector<Storage::WantedPut>& files, double seconds,
                   const std::string& run, const std::string& session,
                   const KeyRoom::Stored& stored);
    // Gives up the keys taken at `lost` and takes another for each of their files, passing over
    // `unavailable`, which the new keys join.
    void takeAgain(std::vector<KeyRoom::Taken>& taken, const std::vector<std::size_t>& lost,
                   const std::vector<Storage::WantedPut>& files, double seconds,
                   const std::string& run, const std::string& session,
                   std::set<std::string>& unavailable, const KeyRoom::Stored& stored);
    // Counts `writes` claim records written for the session; DriveError 429 when it may write no
    // more within a claim's lifetime.
    void countClaimWrites(const std::string& session, std::size_t writes);

    s3::S3Client client_;
    const platform::Clock& clock_;
    const std::int64_t listPage_;
    const SessionShare share_;
    NameClaims claims_;
    KeyRoom room_;

    std::mutex mutex_;
    // When each session wrote its claim records, within a claim's lifetime.
    std::map<std::string, std::deque<double>> claimWrites_;
};

}  // namespace drive
