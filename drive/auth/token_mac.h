#pragma once

#include <optional>
#include <string>
#include <string_view>

// Tokens the drive can tell from made-up ones without looking anything up: a body and its MAC,
// "body.mac" in base64url, under a key drawn from the password's hash and a label of their
// own. Every drive sharing the password makes and honours the same tokens, across restarts,
// and all of them end when the password changes.
namespace drive {

class TokenMac {
  public:
    TokenMac(std::string_view label, std::string_view passwordHash);

    // The body with its MAC. The body holds no '.' of its own at the end.
    std::string sign(std::string_view body) const;
    // The body of a token sign() made under the same label and hash; nullopt for anything else.
    std::optional<std::string> bodyOf(std::string_view token) const;

  private:
    std::string mac(std::string_view body) const;

    std::string key_;
};

}  // namespace drive
