#pragma once

#include "drive/http/router.h"

namespace drive {

struct DriveContext;

// The JSON API under "api/": sign-in, signing uploads, multipart uploads and links.
void installApiRoutes(Router& server, DriveContext& drive);
// What the web page needs beyond that: listing files, deleting one, opening one, ending its
// links.
void installFileRoutes(Router& server, DriveContext& drive);

}  // namespace drive
