#pragma once

#include "cli/commands.h"
#include "cli/texts.h"

#include <exception>

class TransferControl;

namespace cli {

// True for a drive request that got no answer at all (connection refused, no such host, no
// secure connection, timed out): the transport's APIError, of status 0. Only for errors of one
// drive request: an upload run's summary of failed files also has status 0.
bool isUnreachable(const std::exception& error);

// Asks the drive ("api/me") whether the session is signed in; an unreachable drive is said on
// `console.err` with its address. Other failures read as signed out. A cancel through `control`
// stops the request and throws its APIError (TRANSFER_CANCELLED), and nothing is said.
DriveState checkSession(Console& console, TransferControl* control = nullptr);

// Shows the failure of one drive request and returns the exit status it gives.
int requestFailed(const std::exception& error, Console& console);

}  // namespace cli
