#pragma once

#include "drive/http/router.h"

namespace drive {

struct DriveContext;
class LocalStorage;

// The JSON API under "api/": sign-in, signing uploads, multipart uploads and links.
void installApiRoutes(Router& server, DriveContext& drive);
// What the web page needs beyond that: listing files, deleting one, opening one, ending its
// links.
void installFileRoutes(Router& server, DriveContext& drive);
// The web page itself.
void installWebRoutes(Router& server, const DriveContext& drive);
// The local store's signed PUT addresses, for whole objects and for parts.
void installTransferRoutes(Router& server, LocalStorage& storage);
// The local store's share links, served to anyone who holds one.
void installLinkRoutes(Router& server, LocalStorage& storage);

}  // namespace drive
