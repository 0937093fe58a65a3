#include "drive/auth/upload_addresses.h"

#include "drive/common/sodium_init.h"
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace drive {
namespace {

std::string newSecret() {
    ensureSodium();
    std::string secret(crypto_auth_hmacsha256_KEYBYTES, '\0');
    randombytes_buf(secret.data(), secret.size());
    return secret;
}

std::string usedLine(const std::string& signature, std::int64_t expires) {
    return std::to_string(expires) + " " + signature + "\n";
}

void appendDurably(const std::filesystem::path& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bool ok = fd >= 0 &&
              ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
              ::fdatasync(fd) == 0;
    int error = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        throw std::filesystem::filesystem_error("cannot keep a used upload address", file,
                                                std::error_code(error, std::generic_category()));
    }
}

}  // namespace

UploadAddresses::UploadAddresses(std::filesystem::path dataDir, const platform::Clock& clock)
    : dir_(std::move(dataDir)),
      clock_(clock),
      signer_(std::make_shared<Signer>(loadOrCreateSecret(dir_ / UPLOAD_SECRET_FILE))) {
    std::ifstream in(dir_ / USED_ADDRESSES_FILE);
    std::string line;
    double now = clock_.now();
    // A line cut short by a crash is no signature of ours, and is dropped at the next rewrite.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::int64_t expires = 0;
        std::string signature;
        if (fields >> expires >> signature && expires >= now) used_[signature] = expires;
    }
}

std::shared_ptr<const Signer> UploadAddresses::signer() const {
    std::lock_guard lock(mutex_);
    return signer_;
}

void UploadAddresses::endAll() {
    std::string secret = newSecret();
    std::lock_guard lock(mutex_);
    platform::writeFileAtomically(dir_ / UPLOAD_SECRET_FILE, secret);
    signer_ = std::make_shared<Signer>(secret);
    used_.clear();
    rewrite();
}

bool UploadAddresses::claim(const std::string& signature) {
    std::lock_guard lock(mutex_);
    if (used_.contains(signature)) return false;
    return inFlight_.insert(signature).second;
}

void UploadAddresses::release(const std::string& signature) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(signature);
}

void UploadAddresses::used(const std::string& signature, std::int64_t expires) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(signature);
    used_[signature] = expires;
    appendDurably(dir_ / USED_ADDRESSES_FILE, usedLine(signature, expires));
}

void UploadAddresses::sweep() {
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    if (std::erase_if(used_, [&](const auto& entry) { return entry.second < now; }) > 0) rewrite();
}

void UploadAddresses::rewrite() const {
    std::string text;
    for (const auto& [signature, expires] : used_) text += usedLine(signature, expires);
    platform::writeFileAtomically(dir_ / USED_ADDRESSES_FILE, text);
}

void endUploadAddresses(const std::filesystem::path& dataDir) {
    platform::writeFileAtomically(dataDir / UPLOAD_SECRET_FILE, newSecret());
    platform::writeFileAtomically(dataDir / USED_ADDRESSES_FILE, "");
}

}  // namespace drive
