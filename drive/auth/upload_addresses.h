#pragma once

#include "drive/auth/signing.h"
#include "platform/clock.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// What ends the drive's own upload addresses before they expire. They are signed with a secret
// of their own, which "sign out everywhere" replaces, so every address signed before it stops
// matching; and each whole-file address that stored its object is remembered until it expires,
// so it stores nothing again, not even after that object was deleted.
namespace drive {

inline constexpr const char* UPLOAD_SECRET_FILE = "upload-secret";
inline constexpr const char* USED_ADDRESSES_FILE = "used-addresses";

class UploadAddresses {
  public:
    // Reads (or makes) the secret and the addresses used so far. Throws
    // std::filesystem::filesystem_error, or std::runtime_error for a damaged secret or a list of
    // used addresses that cannot be read or appended to (a folder in its place).
    UploadAddresses(std::filesystem::path dataDir, const platform::Clock& clock);

    // The signer of upload addresses at this moment.
    std::shared_ptr<const Signer> signer() const;
    // Ends every address signed so far. Throws std::filesystem::filesystem_error.
    void endAll();

    // Takes the address (by its signature) for one upload; false when it stored an object
    // before or another upload is using it now. Each claim ends with release() or used().
    bool claim(const std::string& signature);
    void release(const std::string& signature);
    // The address is about to store its object: it is kept as used, durably, until `expires`
    // (Unix seconds), before the object may be seen. Throws std::filesystem::filesystem_error
    // when it cannot be kept; the claim still holds then, and must be released.
    void used(const std::string& signature, std::int64_t expires);
    // Forgets addresses that have expired. Throws std::filesystem::filesystem_error when the
    // list cannot be rewritten; the next sweep tries again.
    void sweep();

  private:
    void rewrite();  // the lock is held

    const std::filesystem::path dir_;
    const platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Signer> signer_;
    std::map<std::string, std::int64_t> used_;  // signature -> expiry
    std::set<std::string> inFlight_;
    // The file's last line has no end: a record was cut short, or an append failed midway.
    bool lineOpen_ = false;
    // The file keeps expired addresses a failed rewrite should have dropped.
    bool rewriteOwed_ = false;
};

// Ends every upload address of the data folder's drive, while no drive runs on it.
void endUploadAddresses(const std::filesystem::path& dataDir);

}  // namespace drive
