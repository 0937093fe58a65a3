#pragma once

#include "drive/auth/signing.h"
#include "drive/auth/upload_addresses.h"
#include "drive/local/object_store.h"
#include "drive/store/storage.h"
#include "platform/clock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace drive {

// Objects in the drive's own data folder, with signed addresses and links served by the drive
// itself.
class LocalStorage final : public Storage {
  public:
    // Throws std::filesystem::filesystem_error or std::runtime_error when the folder cannot be
    // used.
    LocalStorage(const std::filesystem::path& dataDir, const platform::Clock& clock,
                 SessionShare share = {});

    // Where clients reach the drive, ending in "/". Set once, before the first request.
    void setPublicUrl(std::string url) { publicUrl_ = std::move(url); }

    using Storage::signPut;
    // Refuses the whole request when the session may not hold that many keys more.
    std::vector<SignedPut> signPuts(const std::vector<WantedPut>& files,
                                    const std::string& run = "",
                                    const std::string& session = "") override;
    SignedUpload startUpload(const WantedPut& file, std::int64_t parts, const std::string& run = "",
                             const std::string& session = "") override;
    ObjectInfo completeUpload(const std::string& uploadId, const std::string& key,
                              const std::vector<PartEtag>& parts) override;
    void abortUpload(const std::string& uploadId, const std::string& key) override;
    std::optional<ObjectInfo> find(const std::string& key) override;
    std::string link(const ObjectInfo& object, bool inlineDisposition, std::int64_t days) override;
    ObjectPage list(const std::string& prefix, bool folders, const std::string& after,
                    std::size_t limit) override;
    void remove(const std::string& key) override;
    void stopSharing(const std::string& key) override;
    bool knowsSharing() const override { return true; }
    // The cheapest digest to compute on both sides: CRC-32C has an instruction of its own.
    std::string bodyDigest() const override { return "crc32c"; }
    void noteShared(const std::string& key, double until) override;
    void endUploadAddresses() override { uploads_.endAll(); }
    void sweep() override;

    ObjectStore& store() { return store_; }
    // Signs links.
    const Signer& signer() const { return signer_; }
    UploadAddresses& uploads() { return uploads_; }
    const platform::Clock& clock() const { return clock_; }

  private:
    std::int64_t expiry(double seconds) const;

    const platform::Clock& clock_;
    ObjectStore store_;
    Signer signer_;
    UploadAddresses uploads_;
    std::string publicUrl_;
};

// What a link names of its object: the stored bytes' id, and the link generation once sharing
// has been stopped. A link serves only while its object still answers to it.
std::string linkVersion(const ObjectInfo& object);

// What a link that names `version` finds at its key, where `object` is stored now (none when
// nothing is): the object it was made for, that object after its sharing was stopped, or
// nothing of it.
enum class LinkFinds { Object, Unshared, Nothing };
LinkFinds linkFinds(const std::optional<ObjectInfo>& object, std::string_view version);

}  // namespace drive
