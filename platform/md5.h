#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// MD5, fed in pieces: what object stores keep of a body (its ETag) and verify as Content-MD5.
// Throws std::runtime_error when the crypto library offers no MD5.
class Md5 {
  public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void add(const void* data, std::size_t size);
    // The 16 bytes of the digest of everything added; once.
    std::string finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The 16 bytes of the MD5 of `bytes`.
std::string md5(std::string_view bytes);

// The ETag object stores give an object made of parts: the hexadecimal MD5 of the parts' MD5s
// one after the other, "-" and the number of parts. The parts' ETags may carry quotes; nullopt
// when one is not a hexadecimal MD5 (a store that keeps another kind of ETag).
std::optional<std::string> multipartEtag(const std::vector<std::string>& partEtags);

}  // namespace platform
