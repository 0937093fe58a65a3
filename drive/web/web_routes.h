#pragma once

#include "drive/http/router.h"

namespace drive {

struct DriveContext;

// The web page itself.
void installWebRoutes(Router& server, const DriveContext& drive);

}  // namespace drive
