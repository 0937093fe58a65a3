#include "drive/auth/upload_addresses.h"

#include "drive/common/sodium_init.h"
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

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

// A record as usedLine() writes it: digits, one blank, a signature, and nothing else.
std::optional<std::pair<std::string, std::int64_t>> parseUsedLine(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos || blank > 18) return std::nullopt;
    const std::string_view digits = line.substr(0, blank);
    const std::string_view signature = line.substr(blank + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos || signature.empty() ||
        signature.find_first_of(" \t\r") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{std::string(signature), std::stoll(std::string(digits))};
}

void appendDurably(const std::filesystem::path& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bool ok = fd >= 0 &&
              ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
              ::fdatasync(fd) == 0;
    int error = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        throw std::filesystem::filesystem_error(
            "cannot keep a used upload address", file,
            std::error_code(error ? error : ENOSPC, std::generic_category()));
    }
}

// The used addresses kept so far, and whether the last of them is cut short (it has no end of
// line). Throws std::runtime_error when the file is there but cannot be read or appended to.
std::string readUsedAddresses(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw std::runtime_error("Cannot keep used upload addresses in " + file.string() +
                                 ": it is not a file; move it out of the way");
    }
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("Cannot keep used upload addresses in " + file.string() + ": " +
                                 std::strerror(errno));
    }
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            throw std::runtime_error("Cannot read " + file.string() + ": " + std::strerror(saved));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

UploadAddresses::UploadAddresses(std::filesystem::path dataDir, const platform::Clock& clock)
    : dir_(std::move(dataDir)),
      clock_(clock),
      signer_(std::make_shared<Signer>(loadOrCreateSecret(dir_ / UPLOAD_SECRET_FILE))) {
    const std::string text = readUsedAddresses(dir_ / USED_ADDRESSES_FILE);
    const double now = clock_.now();
    // A record cut short by a crash or a full disk is no signature of ours: it costs only
    // itself, and the next record starts on a line of its own.
    lineOpen_ = !text.empty() && text.back() != '\n';
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (auto record = parseUsedLine(line); record && record->second >= now) {
            used_[record->first] = record->second;
        }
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
    // After a cut record, or an append that may have written part of one, the record starts a
    // line of its own.
    const std::string line = (lineOpen_ ? "\n" : "") + usedLine(signature, expires);
    try {
        appendDurably(dir_ / USED_ADDRESSES_FILE, line);
    } catch (const std::filesystem::filesystem_error&) {
        lineOpen_ = true;
        throw;
    }
    lineOpen_ = false;
    inFlight_.erase(signature);
    used_[signature] = expires;
}

void UploadAddresses::sweep() {
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    if (std::erase_if(used_, [&](const auto& entry) { return entry.second < now; }) > 0 ||
        rewriteOwed_) {
        rewrite();
    }
}

void UploadAddresses::rewrite() {
    std::string text;
    for (const auto& [signature, expires] : used_) text += usedLine(signature, expires);
    // Until a rewrite succeeds the file keeps more than it must, which refuses nothing wrongly.
    rewriteOwed_ = true;
    platform::writeFileAtomically(dir_ / USED_ADDRESSES_FILE, text);
    rewriteOwed_ = false;
    lineOpen_ = false;
}

void endUploadAddresses(const std::filesystem::path& dataDir) {
    platform::writeFileAtomically(dataDir / UPLOAD_SECRET_FILE, newSecret());
    platform::writeFileAtomically(dataDir / USED_ADDRESSES_FILE, "");
}

}  // namespace drive
