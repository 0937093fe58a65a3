#pragma once

#include <optional>
#include <string>
#include <string_view>

// Marks of the devices that signed in. A device that gave the right password gets a long-lived
// mark (a cookie): a random id with a MAC under a key drawn from the password's hash, so that no
// one can make one up, every drive sharing the password honours it, and all end when the
// password changes. Sign-in attempts that carry a mark are judged against that device's own
// budget, so a flood of guesses from elsewhere does not lock its owner out.
namespace drive {

class DeviceMarks {
  public:
    explicit DeviceMarks(std::string_view passwordHash);

    // A new mark, "id.mac" in base64url.
    std::string issue() const;
    // The id of a mark made by issue() under the same password hash; nullopt for anything else.
    std::optional<std::string> deviceOf(std::string_view mark) const;

  private:
    std::string mac(std::string_view id) const;

    std::string key_;
};

}  // namespace drive
