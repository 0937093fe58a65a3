#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// CRC-32C (Castagnoli), the checksum object stores verify as x-amz-checksum-crc32c. Feed a body
// in pieces: start from 0 and pass each result on as `crc`. Uses the processor's CRC instruction
// where it has one (several GB/s), a table otherwise.
std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace platform
