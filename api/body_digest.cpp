/*
 * Turns the bytes of an upload body into the single header line that a store checks them against.
 * Both digestHeader overloads feed a Digester, which keeps either an MD5 state or a running
 * CRC32C, and then ask it for the line. digestNamed and digestName translate between text names
 * and the enum.
 */
#include "api/body_digest.h"

#include "platform/base64.h"
#include "platform/crc32c.h"
#include "platform/md5.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace API {
namespace {

// Read in pieces that stay in the processor's cache while they are digested; the bytes come
// from the page cache, where the send reads them again.
constexpr std::size_t CHUNK = 256 * 1024;

// Feeds bytes to the digest the store verifies, and gives its header line.
class Digester {
  public:
    explicit Digester(BodyDigest digest) : digest_(digest) {
        // The MD5 state exists only for Md5; header() dereferences it in that case alone, so the
        // two conditions must stay in step.
        if (digest_ == BodyDigest::Md5) md5_.emplace();
    }
    void add(const char* data, std::size_t size) {
        if (md5_) md5_->add(data, size);
        if (digest_ == BodyDigest::Crc32c) crc_ = platform::crc32c(crc_, data, size);
    }
    std::string header() {
        switch (digest_) {
            case BodyDigest::Md5:
                return "Content-MD5: " + platform::base64(md5_->finish());
            case BodyDigest::Crc32c:
                return "x-amz-checksum-crc32c: " + platform::crc32cBase64(crc_);
            case BodyDigest::None:
                break;
        }
        return "";
    }

  private:
    const BodyDigest digest_;
    std::optional<platform::Md5> md5_;
    std::uint32_t crc_ = 0;
};

}  // namespace

BodyDigest digestNamed(std::string_view name) {
    if (name == "crc32c") return BodyDigest::Crc32c;
    if (name == "md5") return BodyDigest::Md5;
    return BodyDigest::None;
}

std::string digestName(BodyDigest digest) {
    switch (digest) {
        case BodyDigest::Crc32c:
            return "crc32c";
        case BodyDigest::Md5:
            return "md5";
        case BodyDigest::None:
            break;
    }
    return "";
}

std::optional<std::string> digestHeader(BodyDigest digest, int fd, std::int64_t offset,
                                        std::int64_t length) {
    // Returning before any read means None gives an empty line even for a descriptor that cannot
    // be read.
    if (digest == BodyDigest::None) return std::string();
    Digester digester(digest);
    std::vector<char> buffer(CHUNK);
    // A short read just moves the offset on and loops. 600 KiB read without short reads goes as
    // 256, 256 and 88 KiB.
    while (length > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(length, CHUNK));
        const ssize_t got = ::pread(fd, buffer.data(), wanted, offset);
        if (got < 0 && errno == EINTR) continue;
        // End of file before `length` bytes counts as failure too, so a shortened file never gets
        // a digest of fewer bytes.
        if (got <= 0) return std::nullopt;
        digester.add(buffer.data(), static_cast<std::size_t>(got));
        offset += got;
        length -= got;
    }
    return digester.header();
}

std::string digestHeader(BodyDigest digest, std::string_view bytes) {
    Digester digester(digest);
    digester.add(bytes.data(), bytes.size());
    return digester.header();
}

}  // namespace API
