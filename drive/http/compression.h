#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Answers sent gzipped where it pays: text the client accepts gzipped, large enough that the
// saved bytes outweigh the work, at a fast level.
namespace drive {

// Answers smaller than this go as they are.
inline constexpr std::size_t COMPRESS_FROM_BYTES = 1024;

// Whether a client that sent this Accept-Encoding takes gzip.
bool acceptsGzip(std::string_view acceptEncoding);
// Whether an answer of this type and size goes out gzipped to that client.
bool worthCompressing(std::string_view acceptEncoding, std::string_view contentType,
                      std::size_t size);
// The bytes gzipped at a fast level.
std::string gzip(std::string_view bytes);

}  // namespace drive
