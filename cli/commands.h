#pragma once

#include "cli/arguments.h"

#include <istream>
#include <ostream>

namespace cli {

// Where a command talks to the user. Links and lists go to `out`; everything else to `err`.
struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool inIsTerminal;
    bool errIsTerminal;
};

// Each returns the process's exit status (texts.h). The settings must be fixed, curl set up and
// the interrupt handler installed before.
int uploadCommand(const Command& command, Console& console);
int loginCommand(const Command& command, Console& console);
int logoutCommand(Console& console);
int recentCommand(const Command& command, Console& console);
int renewCommand(const Command& command, Console& console);
int statusCommand(const Command& command, Console& console);

}  // namespace cli
