#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// CRC-32C (Castagnoli), the checksum object stores verify as x-amz-checksum-crc32c. Feed a body
// in pieces: start from 0 and pass each result on as `crc`. Uses the processor's CRC instruction
// where it has one (several GB/s), a table otherwise.
std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size);

// The CRC-32C of two runs of bytes one after the other, from the CRC of each and the length of
// the second: the CRC of an object made of parts, without reading them again.
std::uint32_t crc32cCombine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

// The form HTTP fields carry a CRC-32C in (x-amz-checksum-crc32c, Repr-Digest): its four bytes,
// most significant first, in base64.
std::string crc32cBase64(std::uint32_t crc);

}  // namespace platform
