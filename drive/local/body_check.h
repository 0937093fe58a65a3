#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The digests a client may send with a body for the store to verify before it keeps the bytes:
// x-amz-checksum-crc32c (the one the drive asks for) and Content-MD5, each the binary digest in
// base64. A body without either is kept as it comes.
namespace drive {

struct ExpectedDigest {
    std::optional<std::uint32_t> crc32c;
    std::optional<std::string> md5;  // 16 bytes
};

// From the values of the two headers, absent when not sent. Throws DriveError 400 for a value
// that is not a digest of its kind in base64.
ExpectedDigest expectedDigest(std::optional<std::string_view> crc32c,
                              std::optional<std::string_view> contentMd5);

// Throws DriveError 400 with the code "BadDigest" when the body's CRC-32C or MD5 (its 16 bytes)
// differs from what was expected of it.
void checkDigest(const ExpectedDigest& expected, std::uint32_t crc32c, std::string_view md5);

}  // namespace drive
