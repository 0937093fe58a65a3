/*
 * Converts bytes to unpadded base64url and back with libsodium, which each function starts before
 * use.
 */
#include "drive/common/encoding.h"

#include "drive/common/sodium_init.h"

#include <sodium.h>

namespace drive {

std::string base64url(std::string_view bytes) {
    ensureSodium();
    constexpr int VARIANT = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), VARIANT), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), VARIANT);
    // The buffer has room for a closing NUL: one byte takes 3 places and is cut to 2 characters.
    out.resize(out.find('\0'));
    return out;
}

std::optional<std::string> fromBase64url(std::string_view text) {
    ensureSodium();
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium also succeeds when it stops early at a foreign character,
    // hence the second test.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace drive
