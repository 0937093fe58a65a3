#pragma once

#include "drive/http/router.h"

namespace drive {

class LocalStorage;

// The local store's signed PUT addresses, for whole objects and for parts.
void installTransferRoutes(Router& server, LocalStorage& storage);
// The local store's share links, served to anyone who holds one.
void installLinkRoutes(Router& server, LocalStorage& storage);

}  // namespace drive
