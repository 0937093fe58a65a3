#pragma once

#include "drive/drive_error.h"
#include "drive/options.h"
#include "drive/s3/s3_client.h"
#include "drive/store/storage.h"
#include "platform/clock.h"

#include <map>
#include <mutex>
#include <string>

namespace drive {

// Objects in a bucket of an S3-compatible store. Clients send their bytes straight to the
// store's own presigned addresses and links are presigned downloads, so the drive carries no
// file data and serves no routes of its own for it.
//
// A stored object is never overwritten: a key is free only when the store has no object under
// it (HEAD) and no address handed out for it is still valid (reservations, kept in memory). A
// restart forgets the reservations; addresses handed out before it stay valid, so a key signed
// just before a restart can be handed out again while its first upload has not yet arrived.
class S3Storage final : public Storage {
  public:
    S3Storage(s3::S3Config config, const platform::Clock& clock);

    SignedPut signPut(const std::string& wantedKey, const std::string& contentType,
                      const std::string& run = "") override;
    SignedUpload startUpload(const std::string& wantedKey, const std::string& contentType,
                             std::int64_t parts, const std::string& run = "") override;
    ObjectInfo completeUpload(const std::string& uploadId, const std::string& key,
                              const std::vector<PartEtag>& parts) override;
    void abortUpload(const std::string& uploadId, const std::string& key) override;
    std::optional<ObjectInfo> find(const std::string& key) override;
    std::string link(const ObjectInfo& object, bool inlineDisposition, std::int64_t days) override;
    // The store's listing carries no content type: the objects of a page have none.
    ObjectPage list(const std::string& prefix, bool folders, const std::string& after,
                    std::size_t limit) override;
    void remove(const std::string& key) override;
    // Drops lapsed reservations and aborts multipart uploads older than any of their part
    // addresses. A store that cannot be reached is left alone until the next sweep.
    void sweep() override;
    void installRoutes(httplib::Server&) override {}

    const s3::S3Client& client() const { return client_; }

  private:
    struct Upload {
        std::string key;
        std::int64_t parts = 0;
    };

    std::string reserveKey(const std::string& wanted, double seconds, const std::string& run);
    bool uploadStillOpen(const std::string& key, const std::string& uploadId) const;
    // HEAD through the drive's error type.
    std::optional<s3::ObjectHead> head(const std::string& key) const;

    s3::S3Client client_;
    const platform::Clock& clock_;

    std::mutex mutex_;
    struct Reservation {
        double until = 0;
        std::string run;
    };
    std::map<std::string, Reservation> reservedUntil_;
    // Uploads started since this process began: their part count, so a completion cannot leave
    // parts out (the store itself accepts gaps).
    std::map<std::string, Upload> uploads_;
};

inline constexpr const char* ACCESS_KEY_VARIABLE = "AWS_ACCESS_KEY_ID";
inline constexpr const char* SECRET_KEY_VARIABLE = "AWS_SECRET_ACCESS_KEY";

// The store's settings from the command line, with the credentials from the values of the two
// variables above (nullptr when unset). Throws OptionsError when either is missing.
s3::S3Config s3Settings(const Options& options, const char* accessKeyId,
                        const char* secretAccessKey);

// The drive's answer for a failed call to the store: the store's refusals of what the client
// sent keep their meaning (404, 400), everything else is the store's fault (502).
DriveError storeError(const s3::S3Error& error);

}  // namespace drive
