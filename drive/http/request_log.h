#pragma once

#include <string>
#include <string_view>

namespace drive {

// One line for the log: "127.0.0.1 PUT /part/3f…/2 200 12ms", or "… aborted 12ms" for status
// 0, a request whose client went away before it was answered. The path goes without its query,
// which holds the signatures of signed addresses and links. Control characters (C0 and C1),
// bidirectional controls, line separators and bytes that are not well-formed UTF-8 are escaped
// ("\x0a"), so a request can neither forge lines nor disguise the ones it is on.
std::string requestLogLine(std::string_view address, std::string_view method, std::string_view path,
                           int status, long long milliseconds);

}  // namespace drive
