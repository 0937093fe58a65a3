#pragma once

#include "cli/arguments.h"
#include "main/drive_address.h"

#include <istream>
#include <ostream>

namespace platform {
class PreferenceStore;
}

namespace cli {

// Where a command talks to the user. Links and lists go to `out`; everything else to `err`.
struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool inIsTerminal;
    bool errIsTerminal;
    // A person reads the output: lists are laid out as tables.
    bool outIsTerminal = false;
};

// The drive a command talks to: its --drive (or login's address) as a person types it, then
// DRIVE_URL, the user's setting, the machine's default and the built-in one. Throws
// SettingsError when the one chosen cannot be used.
DriveAddress commandAddress(const Command& command, const platform::PreferenceStore& preferences);

// Each returns the process's exit status (texts.h). The settings must be fixed, curl set up and
// the interrupt handler installed before.
int uploadCommand(const Command& command, Console& console);
int loginCommand(const Command& command, Console& console);
int logoutCommand(Console& console);
int recentCommand(const Command& command, Console& console);
int renewCommand(const Command& command, Console& console);
int statusCommand(const Command& command, Console& console);

}  // namespace cli
