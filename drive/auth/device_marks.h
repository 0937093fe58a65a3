#pragma once

#include "drive/auth/token_mac.h"

#include <optional>
#include <string>
#include <string_view>

// Marks of the devices that signed in. A device that gave the right password gets a long-lived
// mark (a cookie): a random id and the time it was issued, under a MAC (TokenMac), so that no
// one can make one up, every drive sharing the password honours it, and all end when the
// password changes. A mark ends on the drive's side too: DEVICE_MARK_SECONDS after it was
// issued, and with "sign out everywhere" (the caller holds the issue time against it). Sign-in
// attempts that carry a mark are judged against that device's own budget, so a flood of guesses
// from elsewhere does not lock its owner out.
namespace drive {

struct DeviceMark {
    std::string id;
    double issued = 0;  // Unix seconds
};

class DeviceMarks {
  public:
    explicit DeviceMarks(std::string_view passwordHash);

    // A new mark, issued now: "id.issued.mac", the id and MAC in base64url, the time in
    // milliseconds.
    std::string issue(double now) const;
    // The device of a mark made by issue() under the same password hash, while it lasts;
    // nullopt for anything else.
    std::optional<DeviceMark> deviceOf(std::string_view mark, double now) const;

  private:
    TokenMac mac_;
};

}  // namespace drive
