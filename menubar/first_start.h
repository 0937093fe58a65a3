#pragma once

#include "main/drive_address.h"
#include "menubar/desktop.h"

#include <string>

namespace platform {
class PreferenceStore;
}

// At the first start, when nothing names the drive (no DRIVE_URL, no setting, no machine-wide
// default): asks for the drive's address with `builtIn` filled in, again while the typed one is
// unusable. A confirmed address is kept as the user's setting, so the question comes once.
// Cancelling keeps `builtIn` for this run only. Returns the address to use. Main thread, before
// the drive is asked anything.
DriveAddress askForDriveAddress(Desktop& desktop, platform::PreferenceStore& preferences,
                                const std::string& builtIn);
