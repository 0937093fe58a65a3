#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

// Signed addresses: a PUT of one object or of one part, and a share link. Each address carries
// its expiry and an HMAC-SHA256 over what it allows, made with a secret only the drive knows, so
// the drive can check an address without keeping any record of it.
namespace drive {

enum class SignatureCheck { Valid, Invalid, Expired };

class Signer {
  public:
    // `secret` is 32 random bytes.
    explicit Signer(std::string secret);

    // base64url of the MAC over the fields. Each field enters with its length, so no two lists
    // of fields sign the same bytes.
    std::string sign(std::initializer_list<std::string_view> fields) const;
    // Checked in constant time.
    bool matches(std::initializer_list<std::string_view> fields, std::string_view signature) const;

  private:
    std::string secret_;
};

// Reads the signing secret, or makes one on first start (mode 0600). Throws
// std::filesystem::filesystem_error, or std::runtime_error for a damaged file.
std::string loadOrCreateSecret(const std::filesystem::path& file);

// `base` is the drive's public address ending in "/"; `expires` is in Unix seconds. The query
// holds "e" (expiry) and "s" (signature); a whole-file address also "n" (a random nonce, so that
// each address is distinct), a link "v" (the object's version) and "d" ("inline" or
// "attachment").
std::string putAddress(const Signer& signer, std::string_view base, std::string_view key,
                       std::string_view contentType, std::int64_t expires);
std::string partAddress(const Signer& signer, std::string_view base, std::string_view uploadId,
                        std::int64_t part, std::int64_t expires);
std::string linkAddress(const Signer& signer, std::string_view base, std::string_view key,
                        std::string_view version, bool inlineDisposition, std::int64_t expires);

// `expires` and `signature` are the address's "e" and "s" exactly as received; `now` is in
// Unix seconds. A wrong signature is Invalid whatever the expiry says.
SignatureCheck checkPut(const Signer& signer, std::string_view key, std::string_view contentType,
                        std::string_view expires, std::string_view nonce,
                        std::string_view signature, double now);
SignatureCheck checkPart(const Signer& signer, std::string_view uploadId, std::string_view part,
                         std::string_view expires, std::string_view signature, double now);
SignatureCheck checkLink(const Signer& signer, std::string_view key, std::string_view version,
                         std::string_view disposition, std::string_view expires,
                         std::string_view signature, double now);

}  // namespace drive
