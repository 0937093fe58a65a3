/*
 * Decodes the digest headers sent with a body into binary values in expectedDigest, whose result
 * checkDigest then compares with digests computed from the bytes, both refusing with a DriveError
 * 400.
 */
#include "drive/local/body_check.h"

#include "drive/common/drive_error.h"
#include "platform/base64.h"
#include "platform/header_text.h"

namespace drive {
namespace {

std::optional<std::string> digestValue(std::optional<std::string_view> header, std::size_t bytes,
                                       const std::string& name) {
    // An absent header sets no expectation, while an empty one is refused, because it cannot
    // decode to the 4 or 16 bytes asked for.
    if (!header) return std::nullopt;
    auto value = platform::fromBase64(platform::trim(*header));
    if (!value || value->size() != bytes) {
        throw DriveError(400, "The " + name + " header is not a digest of " +
                                  std::to_string(bytes) + " bytes in base64");
    }
    return value;
}

}  // namespace

ExpectedDigest expectedDigest(std::optional<std::string_view> crc32c,
                              std::optional<std::string_view> contentMd5) {
    ExpectedDigest expected;
    if (auto crc = digestValue(crc32c, 4, "x-amz-checksum-crc32c")) {
        std::uint32_t value = 0;
        // The bytes are taken most significant first: 01 02 03 04 become 0x01020304.
        for (unsigned char byte : *crc) value = value << 8 | byte;
        expected.crc32c = value;
    }
    expected.md5 = digestValue(contentMd5, 16, "Content-MD5");
    return expected;
}

void checkDigest(const ExpectedDigest& expected, std::uint32_t crc32c, std::string_view md5) {
    const auto refuse = [](const std::string& name) {
        throw DriveError(400, "The body does not match its " + name + "; it was not kept",
                         "BadDigest");
    };
    // A digest that was not sent is skipped. When both differ, the error names the CRC, since
    // refuse throws at once.
    if (expected.crc32c && *expected.crc32c != crc32c) refuse("x-amz-checksum-crc32c");
    if (expected.md5 && *expected.md5 != md5) refuse("Content-MD5");
}

}  // namespace drive
