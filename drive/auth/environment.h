#pragma once

#include <optional>
#include <string>

namespace drive {

// Takes a secret out of the environment: returns its value (nullopt when unset or empty), then
// overwrites the value's bytes where they lie and removes the variable. The kernel shows a
// process's first environment (in /proc/PID/environ) from that memory, so removing the variable
// alone would leave the secret readable there.
std::optional<std::string> takeSecretFromEnvironment(const char* name);

}  // namespace drive
