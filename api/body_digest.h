#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace API {

// The digest of its body that a store verifies before it keeps the bytes, as the drive names it
// when it signs an upload: "crc32c" (the drive's own store, x-amz-checksum-crc32c), "md5" (S3
// stores, Content-MD5). A drive that names none, or one this program does not know, gets none.
enum class BodyDigest { None, Crc32c, Md5 };

BodyDigest digestNamed(std::string_view name);
std::string digestName(BodyDigest digest);

// The header line ("Name: value") carrying the digest of `length` bytes of the open file `fd`
// from `offset`; nullopt when they cannot all be read. Empty for BodyDigest::None.
std::optional<std::string> digestHeader(BodyDigest digest, int fd, std::int64_t offset,
                                        std::int64_t length);
// The same for bytes in memory.
std::string digestHeader(BodyDigest digest, std::string_view bytes);

}  // namespace API
