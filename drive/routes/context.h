#pragma once

#include "drive/auth/device_marks.h"
#include "drive/auth/sessions.h"
#include "drive/auth/throttle.h"
#include "drive/store/storage.h"
#include "platform/clock.h"

#include <memory>
#include <string>

namespace drive {

// Everything the API's handlers share. Its parts guard themselves; the strings are fixed before
// the first request arrives.
struct DriveContext {
    const platform::Clock& clock;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Sessions> sessions;
    LoginThrottle throttle;
    std::string passwordHash;
    // The scheme, host and port clients reach the drive at: the only origin a browser may send
    // changes from.
    std::string publicOrigin;
    // How the session cookie is named and scoped; fixed with the public address.
    CookieRules cookie;
    // The marks of devices that signed in, under the password hash.
    DeviceMarks devices;
};

}  // namespace drive
