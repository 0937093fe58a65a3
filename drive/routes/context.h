#pragma once

#include "drive/auth/device_marks.h"
#include "drive/auth/sessions.h"
#include "drive/auth/throttle.h"
#include "drive/store/storage.h"
#include "platform/clock.h"

#include <memory>
#include <string>
#include <vector>

namespace drive {

// Everything the API's handlers share. Its parts guard themselves; the strings are fixed before
// the first request arrives.
struct DriveContext {
    const platform::Clock& clock;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Sessions> sessions;
    LoginThrottle throttle;
    std::string passwordHash;
    // Where clients reach the drive.
    std::string publicUrl;
    // The origins (scheme, host and port) a browser may send changes from: the public address's
    // first, then the loopback names of a drive that listens on loopback.
    std::vector<std::string> ownOrigins;
    // How the session cookie is named and scoped; fixed with the public address.
    CookieRules cookie;
    // The marks of devices that signed in, under the password hash.
    DeviceMarks devices;
};

}  // namespace drive
